#include "dataui/DataMenuCommands.h"

#include <exception>
#include <stdexcept>

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "core/Session.h"
#include "data/DataWorker.h"
#include "data/datafile/DataFileStore.h"
#include "data/db/SalesDatabase.h"
#include "browser/ErrorReport.h"
#include "browser/MessageBox.h"
#include "dataui/ProgressWindow.h"

namespace pellor {

bool ShowDamagedDatabaseNotice(QWidget* owner)
{
    SetAsideIfFoundDamaged(CurrentSession().ConnectionString);
    const std::string notice = TakeDamagedDatabaseNotice();
    if (notice.empty())
        return false;
    ShowMessage(owner, QString::fromStdString(notice));
    return true;
}

void ShowDataError(QWidget* owner, const std::exception& error)
{
    if (!ShowDamagedDatabaseNotice(owner))
        ShowErrorReport(owner, error);
}

QString RunDataFileDialog(QWidget* owner, DataFileDialog dialog)
{
    if (g_dataFileDialogHook)
        return g_dataFileDialogHook(owner, dialog);

    const bool saving = dialog == DataFileDialog::SaveDialog1;
    QFileDialog box(owner);
    // Qt's own dialog, in Chinese whatever the desktop's theme and language: a GTK or portal
    // chooser would follow the session's.
    box.setOption(QFileDialog::DontUseNativeDialog);
    box.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    box.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    box.setDefaultSuffix(QString::fromLatin1(DataFileDefaultSuffix));
    box.setNameFilter(QString::fromUtf8(DataFileFilter));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    box.setDirectory(QDir(documents).exists() ? documents : QDir::homePath());
    box.selectFile(QString::fromUtf8(DataFileSuggestedName));
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return {};
    return box.selectedFiles().constFirst();
}

void ExportSalesData(QWidget* owner)
{
    const QString path = RunDataFileDialog(owner, DataFileDialog::SaveDialog1);
    if (path.isEmpty())
        return;
    bool written = false;
    try {
        ExportStoreDataFile(CurrentSession().ConnectionString, CurrentSession().StoreName,
                            path.toStdString());
        written = true;
    } catch (const std::runtime_error&) {
        // The user is told only that the export failed, and the log why; the file writer has already
        // put any earlier file of that name back as it was. Every failure of the export (the data
        // file's, the database's, a file that cannot be written) is a runtime_error; anything else is
        // a fault of the program and goes to the error report.
    }
    ShowMessage(owner, QString::fromUtf8(written ? ExportSucceededText : ExportFailedText));
    if (!written)
        ShowDamagedDatabaseNotice(owner);
}

std::optional<JobResult> ImportSalesData(QWidget* owner)
{
    const QString path = RunDataFileDialog(owner, DataFileDialog::OpenDialog1);
    if (path.isEmpty())
        return std::nullopt;
    const JobResult ending =
        RunDataJobWithProgress(QString::fromUtf8(ImportHint), CurrentSession().ConnectionString,
                               std::string(), std::string(), path.toStdString(), ModeImportXml);
    if (ending != JobResult::Succeeded)
        ShowDamagedDatabaseNotice(owner);
    return ending;
}

} // namespace pellor
