#include "TImage.h"

#include <cstring>

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "core/Session.h"
#include "core/image/TileImage.h"

namespace pellor {

int ArtworkScale()
{
    // The desktop's scale (QT_SCALE_FACTOR, Xft.dpi) decides, not the screen a window ends up on:
    // artwork is loaded once per window.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    return ratio > 1.0 ? 2 : 1;
}

QString ScaledArtworkPath(const QString& path, int scale)
{
    if (scale == 1)
        return path;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    QString scaled = path;
    scaled.insert(dot < 0 ? path.size() : dot, QStringLiteral("@%1x").arg(scale));
    return QFileInfo::exists(scaled) ? scaled : path;
}

QPixmap LoadJpegPixmap(const QString& path)
{
    const QString file = ScaledArtworkPath(path, ArtworkScale());
    const Bitmap bitmap = LoadJpeg(file.toStdString());
    QImage image(reinterpret_cast<const uchar*>(bitmap.pixels.data()), bitmap.width, bitmap.height,
                 bitmap.width * 4, QImage::Format_ARGB32);
    QPixmap pixmap = QPixmap::fromImage(image.copy());
    if (file != path)
        pixmap.setDevicePixelRatio(ArtworkScale());
    return pixmap;
}

QString ImagePath(const QString& file)
{
    return QString::fromStdString(ArtworkDir()) + file;
}

TImage::TImage(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
    setMouseTracking(true);
}

void TImage::LoadPicture(const QString& path)
{
    SetPicture(LoadJpegPixmap(path));
}

void TImage::SetPicture(const QPixmap& picture)
{
    m_picture = picture;
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.deviceIndependentSize().toSize());
    update();
}

void TImage::ClearPicture()
{
    m_picture = QPixmap();
    update();
}

void TImage::SetAutoSize(bool on)
{
    m_autoSize = on;
    if (on && !m_picture.isNull())
        resize(m_picture.deviceIndependentSize().toSize());
}

void TImage::SetStretch(bool on)
{
    m_stretch = on;
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    if (m_stretch)
        painter.drawPixmap(rect(), m_picture);
    else
        painter.drawPixmap(0, 0, m_picture);
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    m_lastGlobal = event->globalPosition().toPoint();
    emit MouseDown(this, event->button(), event->position().toPoint());
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    m_lastGlobal = event->globalPosition().toPoint();
    emit MouseMove(this, event->buttons(), event->position().toPoint());
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    m_lastGlobal = event->globalPosition().toPoint();
    const QPoint pos = event->position().toPoint();
    QPointer<TImage> self(this);
    emit MouseUp(this, event->button(), pos);
    if (self && event->button() == Qt::LeftButton && rect().contains(pos) && isEnabled())
        emit Click(this);
}

TImage* NewPicture(QWidget* parent, const char* name, PictureFit fit)
{
    auto* picture = new TImage(QString::fromLatin1(name), parent);
    picture->SetStretch(fit == PictureFit::Stretch);
    return picture;
}

TImage* NewTitleButton(QWidget* parent, const char* name)
{
    static const struct
    {
        const char* name;
        const char* hint;
    } Buttons[] = {{"qzv_fzcd", "菜单"}, {"qzv_zxh", "最小化"}, {"qzv_zdh", "最大化"}, {"qzv_quit", "关闭"}};
    TImage* button = NewPicture(parent, name);
    for (const auto& known : Buttons)
        if (std::strcmp(known.name, name) == 0)
            button->setToolTip(QString::fromUtf8(known.hint));
    return button;
}

} // namespace pellor
