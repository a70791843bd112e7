#pragma once

#include <cstdint>

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace pellor {

// F1 for the whole desktop: a key grab on the X11 root window, so F1 pressed while any application
// has the keyboard reaches this program. Where there is no X11 display (offscreen, Wayland without
// XWayland) or another program holds the grab, F1 works while one of this program's windows has
// the keyboard, the lock window included.
class GlobalHotKey : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit GlobalHotKey(QObject* parent = nullptr);
    ~GlobalHotKey() override;

    // The identifier of the key: the X11 atom of `name` where there is a display, else a number of
    // our own. Registers the key once; returns whether the grab covers the whole desktop.
    bool registerKey(const char* name);
    bool isSystemWide() const { return m_grabbed; }
    std::uintptr_t identifier() const { return m_identifier; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether an X11 key press (key code and modifier state) is the help key: F1 alone, with Caps
    // Lock or Num Lock on or not.
    static bool isHelpKeyPress(unsigned keycode, unsigned state, unsigned helpKeycode);

signals:
    void pressed(std::uintptr_t identifier);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool grabOnRoot();
    void ungrab();

    std::uintptr_t m_identifier = 0;
    bool m_registered = false;
    bool m_grabbed = false;
    unsigned m_keycode = 0;
    unsigned m_root = 0;
};

} // namespace pellor
