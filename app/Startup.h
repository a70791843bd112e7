#pragma once

#include <string>

class QApplication;

namespace pellor {

// Before the application object exists: AppDir, ConnectionString and AppName (and the terminal),
// then what WebEngine needs to start as root and headless.
void PrepareStartup(const std::string& appDir);

// With the application object: title "Pellor", the login window modally, and only after a
// successful login the main window and the application's message loop. Returns the exit code.
int RunStartup(QApplication& app);

} // namespace pellor
