#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/DateTime.h"

namespace pellor {

// One `row` of the XML data file: the nine columns of a tInfo row that the file carries.
struct DataFileRecord
{
    std::int64_t GID = 0;
    std::string StoreName;              // 单位名称
    std::string Category;               // 品类
    std::string Brand;                  // 品牌
    std::string Model;                  // 型号
    DateTime SaleTime;                  // 销售时间
    std::optional<double> Price;        // 单价
    std::string Programme;              // 销售类型: 家电下乡 or 以旧换新
    std::optional<DateTime> ReturnTime; // 退货时间; empty while the sale stands

    bool operator==(const DataFileRecord&) const = default;
};

struct DataFileError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A data file larger than this is refused before it is read: a store's records take a few hundred
// bytes each, so this leaves room for well over a million of them.
constexpr std::size_t kMaxDataFileBytes = 256u * 1024 * 1024;

// Writes the data file as earlier installations on Chinese Windows wrote it: CP936 bytes, CR LF
// line ends, the declaration, the root lines indented by four blanks and one `row` line per record
// indented by eight. Records are streamed, so any number of them costs the same memory.
class DataFileWriter
{
public:
    explicit DataFileWriter(std::ostream& out);

    void Write(const DataFileRecord& record);
    // Writes the closing root line; the file is incomplete without it.
    void Finish();

    std::size_t count() const { return count_; }

private:
    void Flush();

    std::ostream& out_;
    std::string line_; // rows not yet converted and written, as UTF-8
    std::size_t count_ = 0;
    bool finished_ = false;
};

// The `row` line of one record, without the indent and the line end, as UTF-8: the part that both
// the writer and its tests care about.
std::string DataFileRowText(const DataFileRecord& record);

// Escapes one attribute value: "&", "<" and '"' as entities; tab, line feed and carriage return as
// character references, because every XML reader turns a plain one inside an attribute into a
// blank. Throws DataFileError for a character XML 1.0 cannot carry at all (other control
// characters) and for text that is not UTF-8.
std::string EscapeDataFileValue(std::string_view utf8);

// UTF-8 text to CP936 bytes; a character that CP936 cannot hold becomes a character reference
// ("&#12345;"), so it survives the trip through the file. Only for text already escaped for XML.
std::string ToCp936WithReferences(std::string_view utf8);

// Reads a data file from its bytes. Any well-formed XML is accepted: the root's name is not
// examined, every child element of the root is one record and its attributes are found by name.
// The encoding named in the declaration is honoured; "gb2312" and its relatives are read as CP936,
// as Chinese Windows wrote them. The parser loads nothing from outside, expands no entities and
// refuses a DOCTYPE. Throws DataFileError naming the record (its number from 1 and its line) that
// lacks `GID`, `单位名称`, `销售类型` or `销售时间`, or whose number or date cannot be read.
std::vector<DataFileRecord> ReadDataFile(std::string_view bytes);

// Reads the file at `path`; refuses one larger than `maxBytes` before reading it.
std::vector<DataFileRecord> ReadDataFileAt(const std::string& path, std::size_t maxBytes = kMaxDataFileBytes);

// Writes all records to `path` atomically: the file there is either the old one or the complete
// new one. `next` fills the record and returns false when there are no more, so the records can
// come straight from a database cursor. Returns the number of records written.
template <typename NextRecord> std::size_t ExportDataFile(const std::string& path, NextRecord&& next);

} // namespace pellor

#include "core/io/AtomicOutputFile.h"

namespace pellor {

template <typename NextRecord> std::size_t ExportDataFile(const std::string& path, NextRecord&& next)
{
    AtomicOutputFile file(path);
    std::size_t written = 0;
    try {
        DataFileWriter writer(file.stream());
        DataFileRecord record;
        while (next(record))
            writer.Write(record);
        writer.Finish();
        written = writer.count();
    } catch (const std::ios::failure&) {
        throw DataFileError("cannot write the data file " + path + " (disk full?)");
    }
    file.Commit();
    return written;
}

} // namespace pellor
