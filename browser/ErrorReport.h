#pragma once

#include <exception>
#include <functional>

#include <QString>

#include "core/TestHook.h"

class QWidget;

namespace pellor {

// The application's default error report: a message box that says in Chinese what failed, naming
// the file, entry or address, while the error's technical text goes to the log. Only the current
// operation ends; the windows stay as they are.
void ShowErrorReport(QWidget* owner, const std::exception& error);
void ShowErrorReport(QWidget* owner, const QString& text);
// The box's text for an error.
QString TextForUser(const std::exception& error);

// Ends the application's message loop in an orderly way (the exit window's end of the program).
// Tests replace it to see that the end was asked for.
void EndApplication();
inline TestHook<void()> g_endApplicationHook;

} // namespace pellor
