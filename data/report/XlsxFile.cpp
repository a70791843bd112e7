#include "data/report/XlsxFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <xlsxwriter.h>

#include "core/io/AtomicFile.h"
#include "core/io/AtomicOutputFile.h"
#include "core/log/Log.h"
#include "core/text/Number.h"
#include "data/report/ReportSheet.h"

namespace pellor {

namespace {

struct WorkbookCloser
{
    void operator()(lxw_workbook* workbook) const
    {
        if (workbook)
            workbook_close(workbook);
    }
};

// What the clerk is told when libxlsxwriter refuses a step: its file errors name the file and
// whether the disk is full; its other errors are limits of the format or of memory, and saying
// "cannot write the file" for them would send the clerk after a folder that is fine.
std::string LxwFailureReason(lxw_error error, const std::string& path, int systemError)
{
    switch (error) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return WriteFailureReason(path, systemError);
    // The rows of a large report wait in temporary files of the system's temporary folder.
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
        return WriteFailureReason(P_tmpdir, systemError);
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return "内存不足，无法生成报表：" + path;
    case LXW_ERROR_32_STRING_LENGTH_EXCEEDED:
    case LXW_ERROR_128_STRING_LENGTH_EXCEEDED:
    case LXW_ERROR_255_STRING_LENGTH_EXCEEDED:
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
    case LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED:
    case LXW_ERROR_WORKSHEET_MAX_URL_LENGTH_EXCEEDED:
    case LXW_ERROR_WORKSHEET_MAX_NUMBER_URLS_EXCEEDED:
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
        return "报表内容超出了表格文件的限制（" + std::string(lxw_strerror(error)) + "）：" + path;
    case LXW_NO_ERROR:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_FEATURE_NOT_SUPPORTED:
    case LXW_ERROR_NULL_PARAMETER_IGNORED:
    case LXW_ERROR_PARAMETER_VALIDATION:
    case LXW_ERROR_INVALID_SHEETNAME_CHARACTER:
    case LXW_ERROR_SHEETNAME_START_END_APOSTROPHE:
    case LXW_ERROR_SHEETNAME_ALREADY_USED:
    case LXW_ERROR_SHARED_STRING_INDEX_NOT_FOUND:
    case LXW_ERROR_IMAGE_DIMENSIONS:
    case LXW_MAX_ERRNO:
        break;
    }
    return "报表生成失败（" + std::string(lxw_strerror(error)) + "）：" + path;
}

// `systemError` is errno as the failed call left it, taken before anything else can change it.
void Check(lxw_error error, const std::string& path, const std::string& what, int systemError = errno)
{
    if (error != LXW_NO_ERROR)
        throw ReportError("cannot write the report " + path + ": " + what + ": " + lxw_strerror(error),
                          LxwFailureReason(error, path, systemError));
}

// Makes the spreadsheet show a number cell as the sheet's text of it, digit for digit: as many
// decimals as that text has ("0.0000" for 0.3001, "0" for 2999), never an exponent or a thousands
// separator, whatever the size of the number. A fixed "0.00" would show 0.3001 as 0.30, and
// "General" rounds long values or gives them an exponent. The cells share one format per decimal
// count.
std::string NumberFormat(int decimals)
{
    return decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals), '0') : "0";
}

constexpr const char* DateTimeFormat = "yyyy-mm-dd hh:mm:ss";

// The workbook's formats, one for each style and number format the cells use: a report uses a
// handful, so a list is searched.
class FormatCache
{
public:
    explicit FormatCache(lxw_workbook* workbook) : m_workbook(workbook) {}

    lxw_format* forText(const CellStyle& style) { return formatFor(style, Shape::Text, 0); }
    lxw_format* forDateTime(const CellStyle& style) { return formatFor(style, Shape::DateTime, 0); }
    // A number cell showing `decimals` decimals.
    lxw_format* forNumber(const CellStyle& style, int decimals)
    {
        return formatFor(style, Shape::Number, decimals);
    }

private:
    enum class Shape
    {
        Text,
        DateTime,
        Number,
    };
    struct Entry
    {
        CellStyle style;
        Shape shape;
        int decimals;
        lxw_format* format;
    };

    lxw_format* formatFor(const CellStyle& style, Shape shape, int decimals)
    {
        if (style == CellStyle{} && shape == Shape::Text)
            return nullptr;
        for (const Entry& entry : m_entries)
            if (entry.shape == shape && entry.decimals == decimals && entry.style == style)
                return entry.format;
        lxw_format* format = workbook_add_format(m_workbook);
        if (style.bold)
            format_set_bold(format);
        if (style.centred)
            format_set_align(format, LXW_ALIGN_CENTER);
        if (style.bordered)
            format_set_border(format, LXW_BORDER_THIN);
        if (style.fontSize > 0)
            format_set_font_size(format, style.fontSize);
        if (shape == Shape::DateTime)
            format_set_num_format(format, DateTimeFormat);
        else if (shape == Shape::Number)
            format_set_num_format(format, NumberFormat(decimals).c_str());
        m_entries.push_back({style, shape, decimals, format});
        return format;
    }

    lxw_workbook* m_workbook;
    std::vector<Entry> m_entries;
};

lxw_datetime ToLxw(const DateTime& time)
{
    return lxw_datetime{time.year, time.month,  time.day,
                        time.hour, time.minute, static_cast<double>(time.second)};
}

} // namespace

struct XlsxSheetWriter::State
{
    // A report goes where the user asked for it, shared as the user's files are.
    State(const std::string& target) : file(target, NewFileMode::FromUmask), path(target) {}

    AtomicOutputFile file;
    std::string path;
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook;
    lxw_worksheet* worksheet = nullptr;
    std::unique_ptr<FormatCache> formats;
    int nextRow = 1;
    int columns = 0;
};

XlsxSheetWriter::XlsxSheetWriter(const Sheet& sheet, const std::string& path, const std::string& title)
{
    // libxlsxwriter writes the workbook under a name of its own, so a report killed before it was
    // complete (the session ended, the power went) leaves its temporary file beside the clerk's
    // reports. The next report in that folder takes it away; a report still being written by a
    // live process holds its lock and keeps it.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    for (const std::string& leftover : RemoveLeftoverTemporaryFilesOf(folder.empty() ? "." : folder, ".xlsx"))
        LogInfo("removed the unfinished report " + leftover + " of an earlier run");
    m_state = std::make_unique<State>(path);
    State& st = *m_state;
    // Rows go out one after another, so the workbook keeps only the current row in memory: a report
    // of a million rows costs no more than one of ten. Merges are single rows and written in order.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    st.workbook.reset(workbook_new_opt(st.file.temporaryPath().c_str(), &options));
    if (!st.workbook)
        throw ReportError("cannot create the report " + path, WriteFailureReason(path, errno));

    lxw_doc_properties properties{};
    std::string titleText = title;
    properties.title = titleText.data();
    Check(workbook_set_properties(st.workbook.get(), &properties), path, "title");

    st.worksheet =
        workbook_add_worksheet(st.workbook.get(), sheet.name.empty() ? nullptr : sheet.name.c_str());
    if (!st.worksheet)
        throw ReportError("cannot write the report " + path + ": the sheet name \"" + sheet.name +
                          "\" is refused");

    // Printed, a report keeps all its columns on one A4 page width; wide ones turn to landscape.
    double totalWidth = 0;
    for (const auto& [column, width] : sheet.columnWidths())
        totalWidth += width;
    worksheet_set_paper(st.worksheet, 9);
    if (totalWidth > 95)
        worksheet_set_landscape(st.worksheet);
    worksheet_fit_to_pages(st.worksheet, 1, 0);

    for (const auto& [column, width] : sheet.columnWidths())
        Check(worksheet_set_column(st.worksheet, column - 1, column - 1, width, nullptr), path,
              "column width");
    st.formats = std::make_unique<FormatCache>(st.workbook.get());
    // The frame decides the columns: its headings and borders span them all.
    st.columns = sheet.columnCount();
}

XlsxSheetWriter::~XlsxSheetWriter() = default;

int XlsxSheetWriter::nextRow() const
{
    return m_state->nextRow;
}

void XlsxSheetWriter::writeRows(const Sheet& sheet, int lastRow)
{
    State& st = *m_state;
    lxw_worksheet* worksheet = st.worksheet;
    const std::string& path = st.path;
    const int columns = std::max(st.columns, sheet.columnCount());
    const auto& heights = sheet.rowHeights();
    for (int r = st.nextRow; r <= lastRow; ++r) {
        if (auto height = heights.find(r); height != heights.end())
            Check(worksheet_set_row(worksheet, r - 1, height->second, nullptr), path, "row height");
        for (int c = 1; c <= columns; ++c) {
            if (sheet.isHiddenByMerge(r, c))
                continue;
            const CellStyle style = sheet.styleAt(r, c);
            const CellKind kind = sheet.kind(r, c);
            if (kind == CellKind::Number) {
                Check(worksheet_write_number(worksheet, r - 1, c - 1, sheet.number(r, c),
                                             st.formats->forNumber(style, DecimalPlaces(sheet.text(r, c)))),
                      path, "number cell");
                continue;
            }
            if (kind == CellKind::DateTime) {
                lxw_datetime time = ToLxw(sheet.dateTimeAt(r, c));
                Check(
                    worksheet_write_datetime(worksheet, r - 1, c - 1, &time, st.formats->forDateTime(style)),
                    path, "date cell");
                continue;
            }
            const std::string& text = sheet.text(r, c);
            lxw_format* format = st.formats->forText(style);
            if (const CellRange* merge = sheet.mergeStartingAt(r, c)) {
                Check(worksheet_merge_range(worksheet, r - 1, c - 1, merge->lastRow - 1,
                                            merge->lastColumn - 1, text.c_str(), format),
                      path, "merged cells");
            } else if (!text.empty()) {
                const lxw_error written =
                    worksheet_write_string(worksheet, r - 1, c - 1, text.c_str(), format);
                Check(written, path, "cell text \"" + text.substr(0, 40) + "\"");
            } else if (format) {
                Check(worksheet_write_blank(worksheet, r - 1, c - 1, format), path, "cell");
            }
        }
    }
    st.nextRow = std::max(st.nextRow, lastRow + 1);
}

void XlsxSheetWriter::finish(const Sheet& sheet)
{
    State& st = *m_state;
    writeRows(sheet, sheet.rowCount());
    const lxw_error closed = workbook_close(st.workbook.release());
    Check(closed, st.path, "workbook", errno);
    try {
        st.file.commit();
    } catch (const UserFacingError& e) {
        throw ReportError(e.what(), e.reason());
    }
}

void WriteSheetXlsx(const Sheet& sheet, const std::string& path, const std::string& title)
{
    XlsxSheetWriter writer(sheet, path, title);
    writer.finish(sheet);
}

} // namespace pellor
