/*
 * Gives a borderless window its title-bar behaviour by connecting to its TImage pieces' signals
 * and filtering events of other widgets. Caption presses and moves go through CaptionDrag, which
 * asks the window system to move the window once per press and otherwise moves it by hand, keeping
 * a fixed pointer offset. The maximised state lives here, not in the window system: maximize and
 * restore save and reapply the geometry and keep the maximise button's caption and pictures in
 * step. Grips share one GripState per window class, which a press arms, moves step and a release
 * disarms. Hover pictures are marked by HoverTag in the control's Tag and cleared together.
 */
#include "widgets/WindowChrome.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "core/image/TileImage.h"
#include "browser/ErrorReport.h"

namespace pellor {

WindowChrome::WindowChrome(QWidget* window, Options options)
    : QObject(window), m_window(window), m_options(options)
{
}

void WindowChrome::addCaption(TImage* area)
{
    connect(area, &TImage::mouseDown, this, [this](TImage* sender, Qt::MouseButton button, QPoint pos) {
        // The signal carries only the local position; the screen position comes from
        // lastGlobalPos, which TImage sets before emitting.
        captionPress(sender, pos, button, sender->lastGlobalPos());
    });
    connect(area, &TImage::mouseMove, this, [this](TImage* sender, Qt::MouseButtons buttons, QPoint pos) {
        CaptionDrag(sender, pos, buttons, sender->lastGlobalPos());
    });
    connect(area, &TImage::mouseUp, this, [this](TImage*, Qt::MouseButton, QPoint) {
        // A release ends the manual move and allows the next press one new system-move attempt.
        m_manualDrag = false;
        m_systemMoveTried = false;
    });
}

void WindowChrome::addCaptionForwarder(QWidget* widget)
{
    widget->setMouseTracking(true);
    // The filter returns false, so the widget still gets every event it watches.
    widget->installEventFilter(this);
}

bool WindowChrome::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    // The label always counts as inside the caption band.
    const QPoint inBand(1, 1);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        // The position (1,1) is above CaptionBand, so a press on the forwarder always qualifies
        // for a drag.
        captionPress(widget, inBand, me->button(), me->globalPosition().toPoint());
        break;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        CaptionDrag(widget, inBand, me->buttons(), me->globalPosition().toPoint());
        break;
    }
    case QEvent::MouseButtonRelease:
        m_manualDrag = false;
        m_systemMoveTried = false;
        break;
    default:
        break;
    }
    return false;
}

void WindowChrome::addHoverButton(TImage* button)
{
    connect(button, &TImage::mouseMove, this, [this](TImage* sender, Qt::MouseButtons, QPoint) {
        // The resting maximise picture is refreshed before this button's hover picture is loaded.
        if (m_options.syncMaximizeOnHover)
            SyncMaximizeButton();
        ShowHoverPicture(sender);
    });
}

void WindowChrome::setMinimizeButton(TImage* button)
{
    button->makeKeyboardButton();
    // Captures nothing because minimizeApplication is static and acts on every top-level window.
    connect(button, &TImage::click, this, [] { minimizeApplication(); });
}

void WindowChrome::setMaximizeButton(TImage* button)
{
    m_maximize = button;
    button->makeKeyboardButton();
    // Sets the first tooltip and accessible name before any maximise happens.
    showMaximizeCaption();
    // The maximise button loads its own hover pictures, which depend on the state, instead of
    // going through ShowHoverPicture.
    connect(button, &TImage::mouseMove, this, [this] { maximizeButtonHover(); });
    connect(button, &TImage::click, this, [this] { maximizeRestore(); });
}

void WindowChrome::setCloseButton(TImage* button)
{
    button->makeKeyboardButton();
    connect(button, &TImage::click, this, [this] { Close(); });
}

void WindowChrome::addGrip(TImage* grip, GripKind kind)
{
    // The kind is stored in Tag so gripMove can recover it; the bottom edge gets its cursor in
    // gripMove, depending on where the pointer is.
    grip->Tag = static_cast<int>(kind);
    if (kind == GripKind::SideEdge)
        grip->setCursor(Qt::SizeHorCursor);
    else if (kind == GripKind::Corner)
        grip->setCursor(Qt::SizeFDiagCursor);
    connect(grip, &TImage::mouseDown, this,
            [this](TImage* sender, Qt::MouseButton, QPoint) { gripPress(sender->lastGlobalPos()); });
    connect(grip, &TImage::mouseMove, this, [this](TImage* sender, Qt::MouseButtons, QPoint pos) {
        gripMove(sender, pos, sender->lastGlobalPos());
    });
    connect(grip, &TImage::mouseUp, this, [this](TImage*, Qt::MouseButton, QPoint) { gripRelease(); });
}

void WindowChrome::captionPress(QWidget* sender, QPoint pos, Qt::MouseButton button, QPoint globalPos)
{
    // Each press clears both flags, so every press gets exactly one system-move attempt.
    m_manualDrag = false;
    m_systemMoveTried = false;
    // The press runs the drag itself, so the system move starts without waiting for the first move
    // event.
    if (button == Qt::LeftButton)
        CaptionDrag(sender, pos, Qt::LeftButton, globalPos);
}

void WindowChrome::CaptionDrag(QWidget* sender, QPoint pos, Qt::MouseButtons buttons, QPoint globalPos)
{
    if (m_options.activeOnly && !m_window->isActiveWindow())
        return;
    if (m_manualDrag) {
        // The pointer keeps its place on the caption while the window follows it.
        if (buttons & Qt::LeftButton)
            m_window->move(globalPos - m_dragOffset);
        else
            m_manualDrag = false;
    } else if (pos.y() < CaptionBand && (m_options.dragWhenMaximized || !isMaximized()) &&
               (buttons & Qt::LeftButton) && !m_systemMoveTried) {
        // Set before trying, so a failed attempt is not repeated on every move of the same press.
        m_systemMoveTried = true;
        QWindow* handle = m_window->windowHandle();
        if (!handle || !handle->startSystemMove()) {
            m_manualDrag = true;
            // For a pointer at (300,210) and the window at (250,200) the offset is (50,10); a move
            // to (400,260) places the window at (350,250).
            m_dragOffset = globalPos - m_window->pos();
        }
    }
    // Caption activity clears hover pictures, since the pointer has left the buttons.
    ResetHoverPictures();
    if (m_options.syncMaximizeOnCaption)
        SyncMaximizeButton();
}

void WindowChrome::ResetHoverPictures()
{
    // Only plain picture controls carry the hover flag; a grip's Tag is its kind.
    const auto images = m_window->findChildren<TImage*>();
    for (TImage* image : images) {
        // Exact meta-object equality leaves out TImage subclasses, and the window test leaves out
        // pictures of other top-level windows among the children.
        if (image->metaObject() == &TImage::staticMetaObject && image->window() == m_window &&
            image->Tag == HoverTag) {
            image->Tag = 0;
            image->clearPicture();
        }
    }
}

void WindowChrome::ShowHoverPicture(TImage* button)
{
    // Skips reloading the file on every move while the hover picture already shows.
    if (button->Tag == HoverTag)
        return;
    ResetHoverPictures();
    try {
        // A button named "qzv_zxh" loads qzv_zxh.jpg; Tag is set only once the load succeeds, so a
        // failure leaves the button unmarked.
        button->loadPicture(ImagePath(button->Name() + QStringLiteral(".jpg")));
        button->Tag = HoverTag;
    } catch (const ImageError&) {
        // A missing hover picture leaves the resting face; the next move tries again.
    }
}

void WindowChrome::SyncMaximizeButton()
{
    if (!m_maximize)
        return;
    try {
        if (isMaximized())
            m_maximize->loadPicture(ImagePath(QStringLiteral("qzv_zdh2.jpg")));
        else
            m_maximize->clearPicture();
    } catch (const ImageError& e) {
        ShowErrorReport(m_window, e);
    }
}

QString WindowChrome::maximizeCaption() const
{
    // The caption names what a press will do, so it flips with the state.
    return QString::fromUtf8(isMaximized() ? RestoreCaption : MaximizeCaption);
}

void WindowChrome::showMaximizeCaption()
{
    if (!m_maximize)
        return;
    // The accessible name comes before the tooltip in what a screen reader says, and setting it
    // tells the reader that the name changed.
    m_maximize->setToolTip(maximizeCaption());
    m_maximize->setAccessibleName(maximizeCaption());
}

void WindowChrome::maximizeButtonHover()
{
    if (!m_maximize)
        return;
    ResetHoverPictures();
    try {
        // While maximised "qzv_zdh" loads qzv_zdh3.jpg, otherwise qzv_zdh.jpg; Tag is not set
        // here, so ResetHoverPictures leaves this picture alone.
        m_maximize->loadPicture(ImagePath(
            m_maximize->Name() + (isMaximized() ? QStringLiteral("3.jpg") : QStringLiteral(".jpg"))));
    } catch (const ImageError& e) {
        ShowErrorReport(m_window, e);
    }
}

void WindowChrome::minimizeApplication()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        // Hidden windows are skipped so minimising does not show them.
        if (window->isVisible())
            window->showMinimized();
    }
}

void WindowChrome::maximizeRestore()
{
    try {
        if (isMaximized()) {
            restore();
            if (m_maximize)
                m_maximize->clearPicture();
        } else {
            maximize();
            if (m_maximize)
                m_maximize->loadPicture(ImagePath(m_maximize->Name() + QStringLiteral("2.jpg")));
        }
    } catch (const ImageError& e) {
        ShowErrorReport(m_window, e);
    }
}

void WindowChrome::maximize()
{
    // The guard keeps a second call from saving the maximised geometry as the normal one.
    if (isMaximized())
        return;
    m_normalGeometry = m_window->geometry();
    m_maximized = true;
    // The window is borderless and sizes itself: a window manager's idea of maximised (or its
    // absence under Xvfb) must not decide the size, so the state is ours, not the window system's.
    showMaximizeCaption();
    // Falls back to the primary screen when the window has none yet.
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    m_window->setGeometry(maximizedGeometry(screen));
}

void WindowChrome::restore()
{
    if (!isMaximized())
        return;
    m_maximized = false;
    showMaximizeCaption();
    if (m_normalGeometry.isValid())
        m_window->setGeometry(m_normalGeometry);
}

void WindowChrome::Close()
{
    m_window->close();
}

bool WindowChrome::isMaximized() const
{
    return m_maximized;
}

QRect WindowChrome::maximizedGeometry(const QScreen* screen)
{
    const QRect full = screen->geometry();
    const QRect work = screen->availableGeometry();
    // For a 1920×1080 screen with a 40-pixel taskbar along the bottom this gives (0,0,1920,1040);
    // x and width come from the full screen, so only top and bottom bars are left free.
    return QRect(full.x(), work.y(), full.width(), work.height());
}

void WindowChrome::gripPress(QPoint globalPos)
{
    if (!m_options.grips)
        return;
    // The state is shared by the class, so a press on one window's grip arms it for all of them.
    m_options.grips->ResizeLastPoint = globalPos;
    m_options.grips->ResizeActive = true;
}

void WindowChrome::gripRelease()
{
    if (m_options.grips)
        m_options.grips->ResizeActive = false;
}

void WindowChrome::gripMove(TImage* grip, QPoint pos, QPoint globalPos)
{
    if (!m_options.grips)
        return;
    GripState& state = *m_options.grips;
    const auto kind = static_cast<GripKind>(grip->Tag);
    if (kind == GripKind::BottomEdge) {
        // For a grip 10 pixels high, y 0 to 6 shows the arrow and y 7 to 9 resizes.
        if (pos.y() < grip->height() - BottomGripBand) {
            grip->setCursor(Qt::ArrowCursor);
            return;
        }
        grip->setCursor(Qt::SizeVerCursor);
    }
    // The cursor is still updated while maximised or while no grip is pressed.
    if (isMaximized() || !state.ResizeActive)
        return;
    // A step needs movement on both axes; until then the movement adds up.
    if (globalPos.x() == state.ResizeLastPoint.x() || globalPos.y() == state.ResizeLastPoint.y())
        return;
    QSize size = m_window->size();
    // A corner changes both sizes: from last point (100,100) to (110,95) the width grows by 10 and
    // the height shrinks by 5.
    if (kind != GripKind::BottomEdge)
        size.setWidth(size.width() + globalPos.x() - state.ResizeLastPoint.x());
    if (kind != GripKind::SideEdge)
        size.setHeight(size.height() + globalPos.y() - state.ResizeLastPoint.y());
    m_window->resize(size);
    m_window->update();
    // The last point moves only after a step, so skipped moves add up into the next one.
    state.ResizeLastPoint = globalPos;
}

QLabel* NewAppNameLabel(QWidget* parent, const QFont& base)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("lbAppName"));
    QFont bold = base;
    bold.setBold(true);
    label->setFont(bold);
    // The transparent background lets the title artwork show through the label.
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}

void SetTabOrder(const std::vector<QWidget*>& order)
{
    // Chains each neighbouring pair; with fewer than two widgets nothing changes.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace pellor
