#include "ErrorReport.h"

#include <QCoreApplication>

#include "browser/MessageBox.h"

namespace pellor {

void ShowErrorReport(QWidget* owner, const std::exception& error)
{
    ShowErrorReport(owner, QString::fromUtf8(error.what()));
}

void ShowErrorReport(QWidget* owner, const QString& text)
{
    ShowMessage(owner, text, MessageButtons::Ok);
}

void EndApplication()
{
    if (EndApplicationHook) {
        EndApplicationHook();
        return;
    }
    QCoreApplication::exit(0);
}

} // namespace pellor
