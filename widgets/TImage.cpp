/*
 * Provides a picture control that paints a pixmap at its natural size or stretched over the
 * control. It forwards mouse press, move and release as signals that carry the sender, and turns a
 * left release inside the control into a click. Pictures come from JPEG artwork that LoadJpeg
 * decodes into 32-bit pixels; at scale 2 an @2x file is used and given a device pixel ratio so it
 * lays out at the 1x size. A control made a keyboard button takes Tab focus, clicks on Space
 * release or Enter press, draws a focus frame and appears to assistive technology through a
 * factory that the first constructor installs. NewPicture and NewTitleButton build the chrome's
 * pictures.
 */
#include "widgets/TImage.h"

#include <cstring>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>

#include "core/Session.h"
#include "core/image/TileImage.h"

namespace pellor {

int ArtworkScale()
{
    // The desktop's scale (QT_SCALE_FACTOR, Xft.dpi) decides, not the screen a window ends up on:
    // artwork is loaded once per window.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Any ratio above 1 maps to 2, so 1.25 and 1.5 pick the @2x artwork just as 2.0 does; no
    // larger scale is ever returned.
    return ratio > 1.0 ? 2 : 1;
}

QString ScaledArtworkPath(const QString& path, int scale)
{
    if (scale == 1)
        return path;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    QString scaled = path;
    scaled.insert(dot < 0 ? path.size() : dot, QStringLiteral("@%1x").arg(scale));
    // Callers tell which file was chosen by comparing the result with the path they passed in.
    return QFileInfo::exists(scaled) ? scaled : path;
}

QPixmap LoadJpegPixmap(const QString& path)
{
    const QString file = ScaledArtworkPath(path, ArtworkScale());
    const Bitmap bitmap = LoadJpeg(file.toStdString());
    // Rows are width*4 bytes with no padding, and the QImage only borrows the bitmap's buffer, so
    // the copy below detaches the pixels before the bitmap goes out of scope.
    QImage image(reinterpret_cast<const uchar*>(bitmap.pixels.data()), bitmap.width, bitmap.height,
                 bitmap.width * 4, QImage::Format_ARGB32);
    QPixmap pixmap = QPixmap::fromImage(image.copy());
    // Only @2x artwork gets the ratio, so a 40×40 @2x file lays out as 20×20, the same as its 1x
    // file.
    if (file != path)
        pixmap.setDevicePixelRatio(ArtworkScale());
    return pixmap;
}

QString ImagePath(const QString& file)
{
    // No separator is inserted, so ArtworkDir() has to supply the trailing one.
    return QString::fromStdString(ArtworkDir()) + file;
}

namespace {

// A picture as assistive technology sees it: a button with a name and a press action once it is a
// keyboard button, else a plain graphic.
class PictureAccessible : public QAccessibleWidget
{
public:
    explicit PictureAccessible(TImage* picture) : QAccessibleWidget(picture, QAccessible::Graphic) {}

    QAccessible::Role role() const override
    {
        // The flag is read on every query, so calling makeKeyboardButton on a control that already
        // has an interface still changes the role it reports.
        return picture()->isKeyboardButton() ? QAccessible::Button : QAccessible::Graphic;
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && picture()->isKeyboardButton())
            return picture()->spokenName();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override
    {
        if (!picture()->isKeyboardButton())
            return QAccessibleWidget::actionNames();
        // The press action is appended to the widget's default actions, not substituted for them.
        return QAccessibleWidget::actionNames() << pressAction();
    }
    void doAction(const QString& action) override
    {
        // The press goes through press(), which drops it while the control is disabled.
        if (action == pressAction() && picture()->isKeyboardButton())
            picture()->press();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // The factory only creates this interface for TImage objects, so the cast matches widget().
    TImage* picture() const { return static_cast<TImage*>(widget()); }
};

QAccessibleInterface* PictureAccessibleFactory(const QString& className, QObject* object)
{
    // Returning nullptr lets Qt fall back to other factories and its default interface for
    // everything else.
    if (className == QLatin1String(TImage::staticMetaObject.className()) && object && object->isWidgetType())
        return new PictureAccessible(static_cast<TImage*>(object));
    return nullptr;
}

} // namespace

TImage::TImage(const QString& name, QWidget* parent) : QWidget(parent)
{
    // A function-local static ensures the factory is installed once, by the first TImage
    // constructed, before any interface for it can be requested.
    static const bool FactoryInstalled = [] {
        QAccessible::installFactory(PictureAccessibleFactory);
        return true;
    }();
    (void)FactoryInstalled;
    setObjectName(name);
    // Tracking delivers moves with no button held, which hover pictures and the maximise button's
    // hover rely on.
    setMouseTracking(true);
}

void TImage::makeKeyboardButton()
{
    m_keyboardButton = true;
    // TabFocus only, so a mouse click does not give focus and the focus frame appears only when
    // the keyboard reaches the control.
    setFocusPolicy(Qt::TabFocus);
}

QString TImage::spokenName() const
{
    if (!accessibleName().isEmpty())
        return accessibleName();
    if (!toolTip().isEmpty())
        return toolTip();
    // This is the last fallback, and it may itself be empty.
    return Hint;
}

void TImage::press()
{
    // Keyboard and accessibility presses are dropped while disabled; the mouse path checks
    // isEnabled on its own.
    if (isEnabled())
        emit click(this);
}

void TImage::keyPressEvent(QKeyEvent* event)
{
    // Any modifier except the keypad flag passes the key on, so Ctrl+Enter is not a click but
    // keypad Enter is.
    if (!m_keyboardButton || event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
        // As a push button does: the click comes with the release.
        if (!event->isAutoRepeat())
            m_spaceDown = true;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter clicks on the press itself, and repeats are ignored, so holding it gives one
        // click.
        if (!event->isAutoRepeat())
            press();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TImage::keyReleaseEvent(QKeyEvent* event)
{
    if (m_keyboardButton && event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        event->accept();
        // The exchange clears the flag and reports it, so a release without a press seen by this
        // control clicks nothing.
        if (std::exchange(m_spaceDown, false))
            press();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void TImage::focusInEvent(QFocusEvent* event)
{
    // The repaint draws the focus frame.
    update();
    QWidget::focusInEvent(event);
}

void TImage::focusOutEvent(QFocusEvent* event)
{
    // Losing focus while Space is held cancels the pending click.
    m_spaceDown = false;
    update();
    QWidget::focusOutEvent(event);
}

void TImage::loadPicture(const QString& path)
{
    setPicture(LoadJpegPixmap(path));
}

void TImage::setPicture(const QPixmap& picture)
{
    m_picture = picture;
    // The device-independent size keeps an @2x picture at its 1x size.
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.deviceIndependentSize().toSize());
    update();
}

void TImage::clearPicture()
{
    m_picture = QPixmap();
    update();
}

void TImage::setAutoSize(bool on)
{
    m_autoSize = on;
    // Turning auto-size off leaves the current size as it is.
    if (on && !m_picture.isNull())
        resize(m_picture.deviceIndependentSize().toSize());
}

void TImage::setStretch(bool on)
{
    m_stretch = on;
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_picture.isNull()) {
        // Stretch scales to the whole rect; otherwise the pixmap sits at the top-left and is
        // clipped if larger.
        if (m_stretch)
            painter.drawPixmap(rect(), m_picture);
        else
            painter.drawPixmap(0, 0, m_picture);
    }
    if (m_keyboardButton && hasFocus()) {
        // Dark dots over light ones: the mark shows on every part of the artwork.
        const QRect frame = rect().adjusted(1, 1, -2, -2);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawRect(frame);
        QPen dots(QColor(0x1d, 0x3f, 0x66), 1, Qt::DotLine);
        painter.setPen(dots);
        painter.drawRect(frame);
    }
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    // Recorded before emitting so slots that read lastGlobalPos see this event's position.
    m_lastGlobal = event->globalPosition().toPoint();
    emit mouseDown(this, event->button(), event->position().toPoint());
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    m_lastGlobal = event->globalPosition().toPoint();
    emit mouseMove(this, event->buttons(), event->position().toPoint());
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    m_lastGlobal = event->globalPosition().toPoint();
    const QPoint pos = event->position().toPoint();
    // A mouseUp slot may delete the control; the guard then turns null and the click is skipped.
    QPointer<TImage> self(this);
    emit mouseUp(this, event->button(), pos);
    // Only the release position is tested, so pressing outside and releasing inside also clicks.
    if (self && event->button() == Qt::LeftButton && rect().contains(pos) && isEnabled())
        emit click(this);
}

TImage* NewPicture(QWidget* parent, const char* name, PictureFit fit)
{
    auto* picture = new TImage(QString::fromLatin1(name), parent);
    picture->setStretch(fit == PictureFit::Stretch);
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
    // Unknown names get no tooltip; a known one sets the tooltip, which spokenName reads before
    // Hint.
    for (const auto& known : Buttons)
        if (std::strcmp(known.name, name) == 0)
            button->setToolTip(QString::fromUtf8(known.hint));
    return button;
}

} // namespace pellor
