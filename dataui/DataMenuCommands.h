#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QString>

#include "core/TestHook.h"
#include "core/WindowMessages.h"

class QWidget;

namespace pellor {

// The two file dialogs of the main window's data commands, as the users know them from earlier
// installations: default extension "xml", suggested name "Tavro销售数据", one filter for data files.
enum class DataFileDialog
{
    SaveDialog1, // export: asks for the file to write
    OpenDialog1, // import: asks for the file to read
};

inline constexpr const char* DataFileDefaultSuffix = "xml";
inline constexpr const char* DataFileSuggestedName = "Tavro销售数据";
inline constexpr const char* DataFileFilter = "Tavro数据文件(*.xml)";

inline constexpr const char* ExportSucceededText = "数据导出成功!";
inline constexpr const char* ExportFailedText = "数据导出失败!";
inline constexpr const char* ImportHint = "数据导入";

// After a data job or query failed: when the sales database was found damaged and set aside, tells
// the user so in a box of its own and returns true; otherwise shows nothing and returns false.
bool ShowDamagedDatabaseNotice(QWidget* owner);

// A failed query of a window: the damaged-database notice when that was the cause, else the error
// report with the error's text.
void ShowDataError(QWidget* owner, const std::exception& error);

// Runs one of the dialogs; returns the chosen path, or an empty text when the user cancels.
QString RunDataFileDialog(QWidget* owner, DataFileDialog dialog);

// Replaces the dialogs for automated runs: the hook answers in the user's place. Pass an empty
// function to show real dialogs again.
inline TestHook<QString(QWidget* owner, DataFileDialog dialog)> g_dataFileDialogHook;

// popExportDataClick: writes every record of the session's store to the chosen data file, on the
// UI thread, and tells the user "数据导出成功!" or "数据导出失败!". A failed export leaves any
// earlier file of that name as it was.
void ExportSalesData(QWidget* owner);

// popImportDataClick: loads the chosen data file on the data worker under a progress window named
// "数据导入", and returns when the job has ended. Returns how the job ended, or none when the user
// cancelled the dialog.
std::optional<JobResult> ImportSalesData(QWidget* owner);

} // namespace pellor
