#pragma once

#include <exception>
#include <string>

class QApplication;

namespace pellor {

// Before the application object exists: the proxies' passwords made secrets of the log and Qt's
// messages masked, the data folder (created and seeded where the program's
// folder is not the user's to write) as AppDir, ConnectionString and AppName (and the terminal),
// then what WebEngine needs to start as root and headless. The log is opened before anything that
// can fail, so that a start that cannot go on says why there (or, where its file cannot be written,
// in the system journal). Returns what the clerk is to be told before the login window ("" when
// nothing): the platform's settings could not be read and the account's own copy is used. Throws
// UserFacingError, already logged, whose reason is the message the clerk reads (StartFailureText).
std::string PrepareStartup(const std::string& programDir);

// What the clerk reads when the start cannot go on: "Pellor 无法启动：", the cause naming the file,
// and what to tell IT.
std::string StartFailureText(const std::exception& error);

// Shows `text` in a message box on an application object of its own, where there is a display to
// show it on. Returns the exit code of a start that could not go on.
int ShowStartFailure(int& argc, char** argv, const std::string& text);

// Once the application object exists: Qt's own file dialogs in Chinese whatever the desktop's
// locale. Their kind column ("Folder", "Shortcut", … of QAbstractFileIconProvider::type, which Qt's
// Chinese catalogue has only under the file dialog's context of Qt 5) from a translator of ours;
// their size and date columns formatted for zh_CN (Qt formats them with QLocale::system(), read
// from LANG before main() runs) and wide enough for what they show. RunStartup does this.
void InstallChineseFileDialogs();

// Whether the desktop reads screens to its user: Qt's own switch QT_LINUX_ACCESSIBILITY_ALWAYS_ON,
// an accessibility bus named in AT_SPI_BUS_ADDRESS, or the desktop's accessibility bus saying it is
// on (`busEnabled`, org.a11y.Status on the session bus).
bool DesktopReadsScreens(bool qtAlwaysOn, const std::string& atSpiBusAddress, bool busEnabled);

// Once the application object exists and before the first page: where the desktop reads screens,
// the web pages are shown to it too (QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY; Qt's web engine keeps
// them from the accessibility bus without it). A value the user set is left as it is. Returns
// whether the pages are shown. RunStartup does this.
bool ExposePagesToAssistiveTechnology();

// The window system platform Qt is to use, from the session's variables: "xcb" in a Wayland
// session that offers XWayland (DISPLAY set), because the desktop-wide F1 needs an X server's key
// grab, which Wayland has no counterpart of; empty (Qt's own choice) otherwise, and always when
// QT_QPA_PLATFORM already names one.
std::string ChooseQtPlatform(const std::string& qpaPlatform, const std::string& waylandDisplay,
                             const std::string& sessionType, const std::string& display);

// With the application object: title "Pellor", `notice` (what PrepareStartup returned) in a message
// box, the login window modally, and only after a successful login the main window and the
// application's message loop. Returns the exit code.
int RunStartup(QApplication& app, const std::string& notice = {});

} // namespace pellor
