#pragma once

#include <QApplication>

namespace pellor {

// The application object of the program: an error that no handler catches ends in the error report
// instead of ending the process. Qt's own dialogs get their Chinese texts.
class PellorApplication : public QApplication
{
public:
    PellorApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace pellor
