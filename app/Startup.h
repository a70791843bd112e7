#pragma once

#include <string>

class QApplication;

namespace pellor {

// Before the application object exists: the proxies' passwords made secrets of the log and Qt's
// messages masked, the data folder (created and seeded where the program's
// folder is not the user's to write) as AppDir, ConnectionString and AppName (and the terminal),
// then what WebEngine needs to start as root and headless. Throws std::runtime_error when the data
// folder cannot be made.
void PrepareStartup(const std::string& programDir);

// The window system platform Qt is to use, from the session's variables: "xcb" in a Wayland
// session that offers XWayland (DISPLAY set), because the desktop-wide F1 needs an X server's key
// grab, which Wayland has no counterpart of; empty (Qt's own choice) otherwise, and always when
// QT_QPA_PLATFORM already names one.
std::string ChooseQtPlatform(const std::string& qpaPlatform, const std::string& waylandDisplay,
                             const std::string& sessionType, const std::string& display);

// With the application object: title "Pellor", the login window modally, and only after a
// successful login the main window and the application's message loop. Returns the exit code.
int RunStartup(QApplication& app);

} // namespace pellor
