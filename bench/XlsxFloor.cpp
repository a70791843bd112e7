// The reports' floor: the same cells as a report, written with libxlsxwriter in its constant-memory
// mode and nothing else (no title rows, no borders, no column widths, no totals), then synced to
// disk with its folder, as the report syncs its file. What a report costs beyond this is ours.
//   pellor_xlsx_floor ROWS.csv OUT.xlsx
// ROWS.csv is the report's heading and result rows as the bench writes them (bench/Datasets.cpp:
// comma-separated, fields quoted with "" when they hold a comma, a quote or a line break). Columns
// headed 单价, 销量 or 销额 are numbers, 销售时间 and 退货时间 date-times, the rest text.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

namespace {

// One CSV record; false at the end of the file.
bool ReadRecord(std::istream& in, std::vector<std::string>& fields)
{
    fields.clear();
    std::string line;
    if (!std::getline(in, line))
        return false;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0;; ++i) {
        if (i == line.size()) {
            if (!quoted)
                break;
            // A line break inside quotes belongs to the field.
            field += '\n';
            if (!std::getline(in, line))
                break;
            i = static_cast<std::size_t>(-1);
            continue;
        }
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return true;
}

enum class Kind
{
    Text,
    Number,
    DateTime,
};

bool ParseTime(const std::string& text, lxw_datetime& time)
{
    int year, month, day, hour, minute, second;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) !=
        6)
        return false;
    time = {year, month, day, hour, minute, static_cast<double>(second)};
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: pellor_xlsx_floor ROWS.csv OUT.xlsx\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "pellor_xlsx_floor: cannot read " << argv[1] << "\n";
        return 1;
    }
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(argv[2], &options);
    if (!workbook) {
        std::cerr << "pellor_xlsx_floor: cannot create " << argv[2] << "\n";
        return 1;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_format* timeFormat = workbook_add_format(workbook);
    format_set_num_format(timeFormat, "yyyy-mm-dd hh:mm:ss");

    std::vector<std::string> fields;
    std::vector<Kind> kinds;
    lxw_row_t row = 0;
    if (ReadRecord(in, fields)) {
        for (lxw_col_t c = 0; c < fields.size(); ++c) {
            const std::string& heading = fields[c];
            kinds.push_back(heading == "单价" || heading == "销量" || heading == "销额" ? Kind::Number
                            : heading == "销售时间" || heading == "退货时间"            ? Kind::DateTime
                                                                                        : Kind::Text);
            worksheet_write_string(sheet, row, c, heading.c_str(), nullptr);
        }
        ++row;
    }
    lxw_datetime time{};
    while (ReadRecord(in, fields)) {
        for (lxw_col_t c = 0; c < fields.size(); ++c) {
            const std::string& text = fields[c];
            const Kind kind = c < kinds.size() ? kinds[c] : Kind::Text;
            if (text.empty())
                continue;
            if (kind == Kind::Number)
                worksheet_write_number(sheet, row, c, std::strtod(text.c_str(), nullptr), nullptr);
            else if (kind == Kind::DateTime && ParseTime(text, time))
                worksheet_write_datetime(sheet, row, c, &time, timeFormat);
            else
                worksheet_write_string(sheet, row, c, text.c_str(), nullptr);
        }
        ++row;
    }
    if (workbook_close(workbook) != LXW_NO_ERROR) {
        std::cerr << "pellor_xlsx_floor: cannot write " << argv[2] << "\n";
        return 1;
    }
    // The file and the folder entry that names it, on disk: the report does no less.
    const std::string path = argv[2];
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    for (const std::string& synced : {path, folder}) {
        const int fd = ::open(synced.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            std::cerr << "pellor_xlsx_floor: cannot sync " << synced << "\n";
            if (fd >= 0)
                ::close(fd);
            return 1;
        }
        ::close(fd);
    }
    return 0;
}
