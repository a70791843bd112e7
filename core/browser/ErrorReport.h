#pragma once

#include <exception>
#include <functional>

#include <QApplication>
#include <QString>

namespace pellor {

// The application's default error report: a message box with the error's text. Only the current
// operation ends; the windows stay as they are.
void ReportError(QWidget* owner, const std::exception& error);
void ReportError(QWidget* owner, const QString& text);

// The application object of the program: an error that no handler catches ends in the error report
// instead of ending the process. Qt's own dialogs get their Chinese texts.
class PellorApplication : public QApplication
{
public:
    PellorApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Ends the application's message loop in an orderly way (the exit window's end of the program).
// Tests replace it to see that the end was asked for.
void EndApplication();
void SetEndApplicationHook(std::function<void()> hook);

// Must run before the application object exists: WebEngine exits as root unless its sandbox is
// switched off, its views need shared OpenGL contexts, and its own texts are to be Chinese. Also
// maps the system's 宋体 to a CJK font this machine has.
void PrepareWebEngine();
void InstallFontSubstitutes();

} // namespace pellor
