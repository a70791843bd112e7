/*
 * Wraps one QMovie that the player owns and repaints on every frame change; paintEvent draws the
 * placeholder only while no movie has been loaded. stop and play do nothing without a movie.
 */
#include "widgets/BannerPlayer.h"

#include <QMovie>
#include <QPainter>

#include "core/image/TileImage.h"

namespace pellor {

BannerPlayer::BannerPlayer(QWidget* parent) : QWidget(parent)
{
    // A picture with nothing to do from the keyboard: no tab stop.
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
}

BannerPlayer::~BannerPlayer() = default;

void BannerPlayer::stop()
{
    if (m_movie)
        m_movie->stop();
}

void BannerPlayer::loadMovie(int, const QString& path)
{
    // The new movie is checked before the old one is dropped, so a file that cannot be played
    // throws and leaves the current movie playing as before.
    auto* movie = new QMovie(path, QByteArray(), this);
    if (!movie->isValid()) {
        delete movie;
        throw ImageError("无法播放动画文件 " + path.toStdString(), path.toStdString());
    }
    delete m_movie;
    m_movie = movie;
    connect(m_movie, &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
    update();
}

void BannerPlayer::play()
{
    if (m_movie)
        m_movie->start();
}

void BannerPlayer::setScaleMode(int mode)
{
    m_scaleMode = mode;
    update();
}

void BannerPlayer::setPlaceholder(const QPixmap& picture)
{
    m_placeholder = picture;
    update();
}

bool BannerPlayer::isPlaying() const
{
    return m_movie && m_movie->state() == QMovie::Running;
}

void BannerPlayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap frame = m_movie ? m_movie->currentPixmap() : m_placeholder;
    if (frame.isNull())
        return;
    // Mode 0 fits and centres: a 200x100 frame in a 300x300 player scales to 300x150 and is drawn
    // at (0, 75). Any other mode stretches the frame over the whole widget.
    if (m_scaleMode == 0) {
        const QSize size = frame.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawPixmap(target, frame);
    } else {
        painter.drawPixmap(rect(), frame);
    }
}

} // namespace pellor
