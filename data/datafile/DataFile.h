#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/FailureReason.h"
#include "core/text/DateTime.h"
#include "data/db/SalesRecord.h"

namespace pellor {

struct DataFileError : UserFacingError
{
    using UserFacingError::UserFacingError;
};

// A data file larger than this is refused before it is read: a store's records take a few hundred
// bytes each, so this leaves room for well over a million of them.
constexpr std::size_t MaxDataFileBytes = 256u * 1024 * 1024;

// Writes the data file as earlier installations on Chinese Windows wrote it: CP936 bytes, CR LF
// line ends, the declaration, the root lines indented by four blanks and one `row` line per record
// indented by eight. Records are streamed, so any number of them costs the same memory.
class DataFileWriter
{
public:
    explicit DataFileWriter(std::ostream& out);

    void write(const SalesRecord& record);
    // Writes the closing root line; the file is incomplete without it.
    void finish();

    std::size_t count() const { return m_count; }

private:
    void flush();

    std::ostream& m_out;
    std::string m_line; // rows not yet converted and written, as UTF-8
    std::string m_converted;
    std::size_t m_count = 0;
    bool m_finished = false;
};

// The `row` line of one record, without the indent and the line end, as UTF-8: the part that both
// the writer and its tests care about. Every record gets its line: a time that cannot be read is
// written as stored; a price that is not a number of 15 significant digits is written as the number
// the store shows for it, and one that is not finite is left empty, so that the import, which
// refuses both, can still restore the file. Each such value is named in the log.
std::string DataFileRowText(const SalesRecord& record);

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
// lacks `GID`, `单位名称`, `销售类型` or `销售时间`, or whose number or date cannot be read, or whose
// 单价 is not a number its 15 significant digits say (IsShowableNumber). A price is read exactly:
// the fewest digits of a double, or every digit of its exact value.
std::vector<SalesRecord> ReadDataFile(std::string_view bytes);

// Reads the file at `path`; refuses one larger than `maxBytes` before reading it.
std::vector<SalesRecord> ReadDataFileAt(const std::string& path, std::size_t maxBytes = MaxDataFileBytes);

// Writes a data file to `path` atomically: the file there is either the old one or the complete new
// one. `writeRecords` writes the records; WriteDataFile finishes the file. Returns the number of
// records written; a full disk or another write failure throws DataFileError naming the file.
std::size_t WriteDataFile(const std::string& path, const std::function<void(DataFileWriter&)>& writeRecords);

// Writes all records to `path` as WriteDataFile does. `next` fills the record and returns false when there
// are no more, so the records can come straight from a database cursor. Returns the number of records
// written.
template <typename NextRecord> std::size_t ExportDataFile(const std::string& path, NextRecord&& next)
{
    return WriteDataFile(path, [&](DataFileWriter& writer) {
        SalesRecord record;
        while (next(record))
            writer.write(record);
    });
}

} // namespace pellor
