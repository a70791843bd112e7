#include "shell/HotKey.h"

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

namespace pellor {

namespace {

xcb_connection_t* X11Connection()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

constexpr std::uint32_t KeysymF1 = 0xFFBE;

// The keycode that carries F1 in the server's keyboard map (Xlib's headers would clash with Qt's
// event names, so the map is read through xcb).
xcb_keycode_t KeycodeOfF1(xcb_connection_t* connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection,
        xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int i = 0; i < count && !found; ++i) {
        for (int j = 0; j < perCode; ++j) {
            if (syms[i * perCode + j] == KeysymF1) {
                found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
                break;
            }
        }
    }
    std::free(reply);
    return found;
}

// A grab names exact modifier states: Caps Lock and Num Lock must not make F1 miss.
constexpr std::uint16_t LockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                       XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

} // namespace

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

GlobalHotKey::~GlobalHotKey()
{
    if (m_registered) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        QCoreApplication::instance()->removeEventFilter(this);
    }
    ungrab();
}

bool GlobalHotKey::registerKey(const char* name)
{
    if (m_registered)
        return m_grabbed;
    m_registered = true;
    static std::uintptr_t ownIdentifiers = 0xC000;
    m_identifier = ++ownIdentifiers;
    if (xcb_connection_t* connection = X11Connection()) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
            m_identifier = reply->atom;
            std::free(reply);
        }
        m_grabbed = grabOnRoot();
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Inside the program F1 always works, also where the grab is missing.
    QCoreApplication::instance()->installEventFilter(this);
    return m_grabbed;
}

bool GlobalHotKey::grabOnRoot()
{
    xcb_connection_t* connection = X11Connection();
    if (!connection)
        return false;
    m_keycode = KeycodeOfF1(connection);
    if (m_keycode == 0)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return false;
    m_root = screens.data->root;
    bool all = true;
    for (std::uint16_t mask : LockMasks) {
        xcb_void_cookie_t cookie =
            xcb_grab_key_checked(connection, 1, m_root, mask, static_cast<xcb_keycode_t>(m_keycode),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Another program holding F1 answers BadAccess.
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            std::free(error);
            all = false;
        }
    }
    if (!all) {
        for (std::uint16_t mask : LockMasks)
            xcb_ungrab_key(connection, static_cast<xcb_keycode_t>(m_keycode), m_root, mask);
        xcb_flush(connection);
        return false;
    }
    xcb_flush(connection);
    return true;
}

void GlobalHotKey::ungrab()
{
    if (!m_grabbed)
        return;
    m_grabbed = false;
    if (xcb_connection_t* connection = X11Connection()) {
        for (std::uint16_t mask : LockMasks)
            xcb_ungrab_key(connection, static_cast<xcb_keycode_t>(m_keycode), m_root, mask);
        xcb_flush(connection);
    }
}

bool GlobalHotKey::isHelpKeyPress(unsigned keycode, unsigned state, unsigned helpKeycode)
{
    // Caps Lock and Num Lock do not make another key; Shift, Ctrl, Alt and the logo key do, and
    // such a press belongs to the page (Shift+F1, Ctrl+F1 are the page's own keys).
    constexpr unsigned Shift = 0x1, Control = 0x4, Mod1 = 0x8, Mod3 = 0x20, Mod4 = 0x40, Mod5 = 0x80;
    return keycode == helpKeycode && (state & (Shift | Control | Mod1 | Mod3 | Mod4 | Mod5)) == 0;
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_grabbed || eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
        return false;
    auto* key = static_cast<xcb_key_press_event_t*>(message);
    if (!isHelpKeyPress(key->detail, key->state, m_keycode))
        return false;
    emit pressed(m_identifier);
    // A press while one of our own windows has the keyboard arrives here as well as through Qt; the
    // grab's copy is the one that counts.
    return true;
}

bool GlobalHotKey::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier || key->isAutoRepeat())
        return false;
    if (m_grabbed)
        return true; // already reported by the grab
    emit pressed(m_identifier);
    return true;
}

} // namespace pellor
