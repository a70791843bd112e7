#include "browser/BrowserDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QStandardPaths>

#include "browser/MessageBox.h"

namespace pellor {

namespace {

QString& LastFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QStringList ChooseFiles(QWidget* owner, const FileRequest& request)
{
    if (g_fileDialogHook)
        return g_fileDialogHook(owner, request);

    // Qt's own dialog rather than the desktop's: it stays above the topmost web windows and speaks
    // the labels set here, whatever the desktop's language.
    QFileDialog dialog(owner, request.caption);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList filters = request.nameFilters;
    filters << QStringLiteral("所有文件 (*)");
    dialog.setNameFilters(filters);
    switch (request.choice) {
    case FileChoice::Save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("保存"));
        dialog.setDirectory(QFileInfo(request.suggestion).absolutePath());
        dialog.selectFile(QFileInfo(request.suggestion).fileName());
        break;
    case FileChoice::OpenOne:
    case FileChoice::OpenMultiple:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.choice == FileChoice::OpenOne ? QFileDialog::ExistingFile
                                                                 : QFileDialog::ExistingFiles);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("打开"));
        dialog.setDirectory(request.suggestion);
        break;
    case FileChoice::Folder:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("选择"));
        dialog.setDirectory(request.suggestion);
        break;
    }
    // After the modes, which set the buttons' texts anew.
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围："));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

bool ChoosePrinter(QWidget* owner, QPrinter& printer)
{
    if (g_printDialogHook)
        return g_printDialogHook(owner, printer);
    QPrintDialog dialog(&printer, owner);
    dialog.setWindowTitle(QStringLiteral("打印"));
    // Printing to a PDF file is one of the printers the dialog lists; the page range is the
    // engine's to honour, so only what it can do is offered.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintCollateCopies);
    return dialog.exec() == QDialog::Accepted;
}

bool AskText(QWidget* owner, const QString& question, QString& value)
{
    if (g_promptHook)
        return g_promptHook(owner, question, value);
    QInputDialog dialog(owner);
    dialog.setWindowTitle(QString::fromUtf8(MessageCaption));
    dialog.setLabelText(question);
    // The question is the page's text: shown as it stands, never as markup.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    dialog.setTextValue(value);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

QString DownloadFolder()
{
    if (!LastFolder().isEmpty() && QFileInfo(LastFolder()).isDir())
        return LastFolder();
    // Never the home folder itself, where a proposed name could stand for one of its settings
    // files: the desktop's download folder, made when the account has none yet.
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty() || QFileInfo(downloads) == QFileInfo(QDir::homePath()))
        downloads = QDir::home().filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    return downloads;
}

void RememberDownloadFolder(const QString& folder)
{
    LastFolder() = folder;
}

} // namespace pellor
