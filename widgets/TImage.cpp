#include "TImage.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "core/Session.h"
#include "core/image/TileImage.h"

namespace pellor {

QPixmap LoadJpegPixmap(const QString& path)
{
    const Bitmap bitmap = LoadJpeg(path.toStdString());
    QImage image(reinterpret_cast<const uchar*>(bitmap.pixels.data()), bitmap.width, bitmap.height,
                 bitmap.width * 4, QImage::Format_ARGB32);
    return QPixmap::fromImage(image.copy());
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
        resize(m_picture.size());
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
        resize(m_picture.size());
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

} // namespace pellor
