#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "core/TestHook.h"

class QPrinter;
class QWidget;

namespace pellor {

// The dialogs a web page can bring up besides its message boxes: where to save a download, which
// files to upload, which printer to use, and the text a page's prompt() asks for. Each one can be
// answered by a hook instead, so that the windows can be driven in automated runs; an empty function
// shows the real dialog again.

enum class FileChoice
{
    Save,         // one file to write (Save As)
    OpenOne,      // one existing file
    OpenMultiple, // one or more existing files
    Folder        // one existing folder
};

struct FileRequest
{
    FileChoice choice = FileChoice::OpenOne;
    QString caption;
    QString suggestion;      // Save: the proposed path; otherwise the folder to start in
    QStringList nameFilters; // "价格表 (*.xls)"; the first one is selected
};

// The chosen paths; empty when the user cancelled.
QStringList ChooseFiles(QWidget* owner, const FileRequest& request);
inline TestHook<QStringList(QWidget* owner, const FileRequest& request)> g_fileDialogHook;

// Lets the user set up `printer` (printing to a PDF file included). False when cancelled.
bool ChoosePrinter(QWidget* owner, QPrinter& printer);
inline TestHook<bool(QWidget* owner, QPrinter& printer)> g_printDialogHook;

// A page's prompt(): the question in a box captioned "温馨提示" with a line to type in, starting
// with `value`. True for OK, with `value` holding the answer.
bool AskText(QWidget* owner, const QString& question, QString& value);
inline TestHook<bool(QWidget* owner, const QString& question, QString& value)> g_promptHook;

// The folder a Save As starts in: the one the user chose last in this run, else the desktop's
// download folder (made if missing; never the home folder itself).
QString DownloadFolder();
void RememberDownloadFolder(const QString& folder);

} // namespace pellor
