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

void WindowChrome::AddCaption(TImage* area)
{
    connect(area, &TImage::MouseDown, this, [this](TImage* sender, Qt::MouseButton button, QPoint pos) {
        captionPress(sender, pos, button, sender->LastGlobalPos());
    });
    connect(area, &TImage::MouseMove, this, [this](TImage* sender, Qt::MouseButtons buttons, QPoint pos) {
        CaptionDrag(sender, pos, buttons, sender->LastGlobalPos());
    });
    connect(area, &TImage::MouseUp, this, [this](TImage*, Qt::MouseButton, QPoint) {
        m_manualDrag = false;
        m_systemMoveTried = false;
    });
}

void WindowChrome::AddCaptionForwarder(QWidget* widget)
{
    widget->setMouseTracking(true);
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

void WindowChrome::AddHoverButton(TImage* button)
{
    connect(button, &TImage::MouseMove, this, [this](TImage* sender, Qt::MouseButtons, QPoint) {
        if (m_options.syncMaximizeOnHover)
            SyncMaximizeButton();
        ShowHoverPicture(sender);
    });
}

void WindowChrome::SetMinimizeButton(TImage* button)
{
    button->MakeKeyboardButton();
    connect(button, &TImage::Click, this, [] { MinimizeApplication(); });
}

void WindowChrome::SetMaximizeButton(TImage* button)
{
    m_maximize = button;
    button->MakeKeyboardButton();
    connect(button, &TImage::MouseMove, this, [this] { MaximizeButtonHover(); });
    connect(button, &TImage::Click, this, [this] { MaximizeRestore(); });
}

void WindowChrome::SetCloseButton(TImage* button)
{
    button->MakeKeyboardButton();
    connect(button, &TImage::Click, this, [this] { Close(); });
}

void WindowChrome::AddGrip(TImage* grip, GripKind kind)
{
    grip->Tag = static_cast<int>(kind);
    if (kind == GripKind::SideEdge)
        grip->setCursor(Qt::SizeHorCursor);
    else if (kind == GripKind::Corner)
        grip->setCursor(Qt::SizeFDiagCursor);
    connect(grip, &TImage::MouseDown, this,
            [this](TImage* sender, Qt::MouseButton, QPoint) { GripPress(sender->LastGlobalPos()); });
    connect(grip, &TImage::MouseMove, this, [this](TImage* sender, Qt::MouseButtons, QPoint pos) {
        GripMove(sender, pos, sender->LastGlobalPos());
    });
    connect(grip, &TImage::MouseUp, this, [this](TImage*, Qt::MouseButton, QPoint) { GripRelease(); });
}

void WindowChrome::captionPress(QWidget* sender, QPoint pos, Qt::MouseButton button, QPoint globalPos)
{
    m_manualDrag = false;
    m_systemMoveTried = false;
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
    } else if (pos.y() < CaptionBand && (m_options.dragWhenMaximized || !IsMaximized()) &&
               (buttons & Qt::LeftButton) && !m_systemMoveTried) {
        m_systemMoveTried = true;
        QWindow* handle = m_window->windowHandle();
        if (!handle || !handle->startSystemMove()) {
            m_manualDrag = true;
            m_dragOffset = globalPos - m_window->pos();
        }
    }
    ResetHoverPictures();
    if (m_options.syncMaximizeOnCaption)
        SyncMaximizeButton();
}

void WindowChrome::ResetHoverPictures()
{
    // Only plain picture controls carry the hover flag; a grip's Tag is its kind.
    const auto images = m_window->findChildren<TImage*>();
    for (TImage* image : images) {
        if (image->metaObject() == &TImage::staticMetaObject && image->window() == m_window &&
            image->Tag == HoverTag) {
            image->Tag = 0;
            image->ClearPicture();
        }
    }
}

void WindowChrome::ShowHoverPicture(TImage* button)
{
    if (button->Tag == HoverTag)
        return;
    ResetHoverPictures();
    try {
        button->LoadPicture(ImagePath(button->Name() + QStringLiteral(".jpg")));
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
        if (IsMaximized())
            m_maximize->LoadPicture(ImagePath(QStringLiteral("qzv_zdh2.jpg")));
        else
            m_maximize->ClearPicture();
    } catch (const ImageError& e) {
        ShowErrorReport(m_window, e);
    }
}

void WindowChrome::MaximizeButtonHover()
{
    if (!m_maximize)
        return;
    ResetHoverPictures();
    try {
        m_maximize->LoadPicture(ImagePath(
            m_maximize->Name() + (IsMaximized() ? QStringLiteral("3.jpg") : QStringLiteral(".jpg"))));
    } catch (const ImageError& e) {
        ShowErrorReport(m_window, e);
    }
}

void WindowChrome::MinimizeApplication()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->isVisible())
            window->showMinimized();
    }
}

void WindowChrome::MaximizeRestore()
{
    try {
        if (IsMaximized()) {
            Restore();
            if (m_maximize)
                m_maximize->ClearPicture();
        } else {
            Maximize();
            if (m_maximize)
                m_maximize->LoadPicture(ImagePath(m_maximize->Name() + QStringLiteral("2.jpg")));
        }
    } catch (const ImageError& e) {
        ShowErrorReport(m_window, e);
    }
}

void WindowChrome::Maximize()
{
    if (IsMaximized())
        return;
    m_normalGeometry = m_window->geometry();
    m_maximized = true;
    // The window is borderless and sizes itself: a window manager's idea of maximised (or its
    // absence under Xvfb) must not decide the size, so the state is ours, not the window system's.
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    m_window->setGeometry(MaximizedGeometry(screen));
}

void WindowChrome::Restore()
{
    if (!IsMaximized())
        return;
    m_maximized = false;
    if (m_normalGeometry.isValid())
        m_window->setGeometry(m_normalGeometry);
}

void WindowChrome::Close()
{
    m_window->close();
}

bool WindowChrome::IsMaximized() const
{
    return m_maximized;
}

QRect WindowChrome::MaximizedGeometry(const QScreen* screen)
{
    const QRect full = screen->geometry();
    const QRect work = screen->availableGeometry();
    return QRect(full.x(), work.y(), full.width(), work.height());
}

void WindowChrome::GripPress(QPoint globalPos)
{
    if (!m_options.grips)
        return;
    m_options.grips->ResizeLastPoint = globalPos;
    m_options.grips->ResizeActive = true;
}

void WindowChrome::GripRelease()
{
    if (m_options.grips)
        m_options.grips->ResizeActive = false;
}

void WindowChrome::GripMove(TImage* grip, QPoint pos, QPoint globalPos)
{
    if (!m_options.grips)
        return;
    GripState& state = *m_options.grips;
    const auto kind = static_cast<GripKind>(grip->Tag);
    if (kind == GripKind::BottomEdge) {
        if (pos.y() < grip->height() - BottomGripBand) {
            grip->setCursor(Qt::ArrowCursor);
            return;
        }
        grip->setCursor(Qt::SizeVerCursor);
    }
    if (IsMaximized() || !state.ResizeActive)
        return;
    // A step needs movement on both axes; until then the movement adds up.
    if (globalPos.x() == state.ResizeLastPoint.x() || globalPos.y() == state.ResizeLastPoint.y())
        return;
    QSize size = m_window->size();
    if (kind != GripKind::BottomEdge)
        size.setWidth(size.width() + globalPos.x() - state.ResizeLastPoint.x());
    if (kind != GripKind::SideEdge)
        size.setHeight(size.height() + globalPos.y() - state.ResizeLastPoint.y());
    m_window->resize(size);
    m_window->update();
    state.ResizeLastPoint = globalPos;
}

QLabel* NewAppNameLabel(QWidget* parent, const QFont& base)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("lbAppName"));
    QFont bold = base;
    bold.setBold(true);
    label->setFont(bold);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}

void SetTabOrder(const std::vector<QWidget*>& order)
{
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace pellor
