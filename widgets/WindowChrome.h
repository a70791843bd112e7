#pragma once

#include <vector>

#include <QFont>
#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "widgets/TImage.h"

class QScreen;

namespace pellor {

// State of the resize grips, one set per window class: every window of that class shares it, so
// several account windows share one `ResizeActive` and one `ResizeLastPoint`.
struct GripState
{
    bool ResizeActive = false;
    QPoint ResizeLastPoint;
};

// The kinds of resize grip, with the values a grip carries in its Tag.
enum class GripKind
{
    Corner = 0,      // resizes both ways
    SideEdge = 10,   // resizes the width
    BottomEdge = 20, // resizes the height, from its lowest pixels only
};

// The borderless-window behaviour every window shares: dragging by the caption, hover pictures named
// after their buttons, minimise / maximise / close buttons, resize grips and the maximised size.
//
// A window creates one chrome, then registers its pieces:
//
//     m_chrome = new WindowChrome(this, {.activeOnly = true, .grips = &s_grips});
//     m_chrome->AddCaption(Image1);            // top 20 pixels drag the window
//     m_chrome->AddCaptionForwarder(lbAppName); // moves count as a move at (1, 1) of the caption
//     m_chrome->AddHoverButton(qzv_zxh);        // images/qzv_zxh.jpg while the pointer is over it
//     m_chrome->SetMinimizeButton(qzv_zxh);     // click minimises the whole application
//     m_chrome->SetMaximizeButton(qzv_zdh);     // its own pictures: qzv_zdh.jpg / 2 / 3
//     m_chrome->SetCloseButton(qzv_quit);       // click runs the window's ordinary close path
//     m_chrome->AddGrip(Image6, GripKind::Corner); // resizes both ways
//
// The minimise, maximise and close buttons are keyboard buttons too (TImage::MakeKeyboardButton);
// a window makes its own command pictures so.
//
// Each operation is also public, so a window's own handlers (and tests) can run it directly.
// Errors of the maximise-button pictures reach the application's error report; hover pictures that
// cannot be loaded are skipped silently.
class WindowChrome : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // Caption moves do nothing while the window is not the active window.
        bool activeOnly = true;
        // The login window drags even when maximised (it never is).
        bool dragWhenMaximized = false;
        // Caption moves also run SyncMaximizeButton (main window).
        bool syncMaximizeOnCaption = false;
        // Hover-button moves first run SyncMaximizeButton (main and account windows).
        bool syncMaximizeOnHover = false;
        // Shared grip state of the window's class; nullptr when the window has no grips.
        GripState* grips = nullptr;
    };

    WindowChrome(QWidget* window, Options options);

    void addCaption(TImage* area);
    // Any widget (the application-name label) whose pointer moves count as caption moves at (1, 1).
    void addCaptionForwarder(QWidget* widget);
    void addHoverButton(TImage* button);
    void setMinimizeButton(TImage* button);
    void setMaximizeButton(TImage* button);
    void setCloseButton(TImage* button);
    void addGrip(TImage* grip, GripKind kind);

    // --- operations -----------------------------------------------------------------------------
    // A pointer move over a caption area at `pos` (relative to the sender); `globalPos` is the
    // pointer's screen position.
    void CaptionDrag(QWidget* sender, QPoint pos, Qt::MouseButtons buttons, QPoint globalPos);
    // True while a caption drag moves the window by hand (no window manager to do it).
    bool manualDragActive() const { return m_manualDrag; }
    // Clears every picture control of the window whose Tag is HoverTag (and sets it to 0).
    void ResetHoverPictures();
    void ShowHoverPicture(TImage* button);
    // Resting picture of the maximise button: the restore glyph while maximised, else empty.
    void SyncMaximizeButton();
    // What the maximise button says (tooltip and the name a screen reader reads): what a press does
    // now, MaximizeCaption while the window is normal, RestoreCaption while it is maximised.
    QString maximizeCaption() const;
    void maximizeButtonHover();
    // Minimises every window of the application, not only this one.
    static void minimizeApplication();
    void maximizeRestore();
    void maximize();
    void restore();
    void Close();
    void gripPress(QPoint globalPos);
    void gripMove(TImage* grip, QPoint pos, QPoint globalPos);
    void gripRelease();

    bool isMaximized() const;
    QWidget* window() const { return m_window; }
    TImage* maximizeButton() const { return m_maximize; }

    // Screen width × work-area height: the maximised window leaves the taskbar free.
    static QRect maximizedGeometry(const QScreen* screen);

    static constexpr const char* MaximizeCaption = "最大化";
    static constexpr const char* RestoreCaption = "还原";

    // How many pixels from a caption's top edge drag the window.
    static constexpr int CaptionBand = 20;
    // Only the lowest pixels of a bottom-edge grip resize.
    static constexpr int BottomGripBand = 3;
    // The Tag of a picture control that shows its hover picture.
    static constexpr int HoverTag = 1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void captionPress(QWidget* sender, QPoint pos, Qt::MouseButton button, QPoint globalPos);
    // Every change of the state passes maximize() and restore(), whoever asks for it.
    void showMaximizeCaption();

    QWidget* m_window;
    Options m_options;
    TImage* m_maximize = nullptr;
    QRect m_normalGeometry;
    bool m_maximized = false;
    // Manual move where the window system offers none (no window manager, offscreen).
    bool m_systemMoveTried = false;
    bool m_manualDrag = false;
    QPoint m_dragOffset;
};

// Tab visits the widgets in this order (each after the one before it; the rest keep their places).
void SetTabOrder(const std::vector<QWidget*>& order);

// The application name in a window's title bar: bold white text of the window's font, on the
// title artwork behind it.
QLabel* NewAppNameLabel(QWidget* parent, const QFont& base);

} // namespace pellor
