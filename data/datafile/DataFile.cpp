#include "data/datafile/DataFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include "core/io/AtomicFile.h"
#include "core/io/AtomicOutputFile.h"
#include "core/log/Log.h"
#include "core/text/Codec.h"
#include "core/text/Number.h"
#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

constexpr std::string_view Declaration = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n";
constexpr std::string_view RootOpen = "    <QZVData>\r\n";
constexpr std::string_view RootClose = "    </QZVData>\r\n";
constexpr std::string_view RowIndent = "        ";

void AppendAttribute(std::string& line, std::string_view name, std::string_view value)
{
    line += ' ';
    line += name;
    line += "=\"";
    line += EscapeDataFileValue(value);
    line += '"';
}

// A time in the file's form. A stored time this program cannot read (one with fractions of a second,
// or any other text) is written as it is stored, so that the backup still carries the row, and the
// row is named in the log.
std::string TimeText(const SalesRecord& record, const std::string& stored, const char* name,
                     bool withMidnight)
{
    const auto parsed = ParseDateTime(stored);
    if (parsed)
        return withMidnight ? FormatDateTime(*parsed) : DefaultDateTimeText(*parsed);
    LogError("data file: the stored sale " + std::to_string(record.gid) + " of " + record.StoreName + " (" +
             record.programme + ") has " + name + " \"" + stored + "\", which is not a date and time; " +
             "written as stored");
    return stored;
}

// A time of the file as the table keeps it. A time with fractions of a second, which the export
// writes as it is stored (another tool wrote it so: "2010-03-31 23:59:59.500"), comes back as it
// went out, so that such a backup restores: its whole seconds in the table's form, its fraction as
// it stands.
std::optional<std::string> ReadFileTime(const std::string& text)
{
    if (const auto parsed = ParseDateTime(text))
        return FormatDateTime(*parsed);
    const std::string trimmed = Trim(text);
    const std::size_t dot = trimmed.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const std::string whole = trimmed.substr(0, dot);
    const std::string fraction = trimmed.substr(dot + 1);
    const bool digits =
        !fraction.empty() && fraction.size() <= 9 &&
        std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Only a fraction of seconds: the time before it has all three of its parts.
    if (!digits || std::count(whole.begin(), whole.end(), ':') != 2)
        return std::nullopt;
    const auto parsed = ParseDateTime(whole);
    if (!parsed)
        return std::nullopt;
    return FormatDateTime(*parsed) + "." + fraction;
}

// A price the import reads back as the very same double. The import takes only a price whose 15
// significant digits say it (IsShowableNumber), so a stored price that is not such a number must not
// be written as it is, or the backup could not be restored: a finite one is written as the number
// every sheet and report of the store shows for it, and one that is not finite (which never entered
// through the platform or a file) is left out, so that the import stores no price. Either is named
// in the log.
std::string PriceText(const SalesRecord& record)
{
    if (!record.unitPrice)
        return std::string();
    const double price = *record.unitPrice;
    if (IsShowableNumber(price))
        return PlainDecimalText(price);
    const std::string where = "data file: the stored sale " + std::to_string(record.gid) + " of " +
                              record.StoreName + " (" + record.programme + ") has 单价 " +
                              PlainDecimalText(price);
    if (std::isfinite(price) && IsShowableNumber(ShownNumber(price))) {
        LogError(where + ", which is not a number of 15 significant digits; written as " +
                 FloatToText(price));
        return PlainDecimalText(ShownNumber(price));
    }
    LogError(where + ", which is not a number; written without a price");
    return std::string();
}

} // namespace

std::string EscapeDataFileValue(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const long cp = NextCodePoint(utf8, i);
        if (cp < 0)
            throw DataFileError("the value \"" + std::string(utf8) + "\" is not UTF-8 text");
        switch (cp) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case '\t':
            out += "&#9;";
            continue;
        case '\n':
            out += "&#10;";
            continue;
        case '\r':
            out += "&#13;";
            continue;
        default:
            break;
        }
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04lX", cp);
            throw DataFileError("the value \"" + std::string(utf8) + "\" holds the control character " +
                                code + ", which an XML file cannot carry");
        }
        out.append(utf8, start, i - start);
    }
    return out;
}

namespace {

// UTF-8 to CP936 through one converter for the thread's whole life: opening iconv costs far more
// than converting a line, and a store's rows with a character CP936 lacks (an emoji in a model's
// name) would otherwise open it for every character of every such line.
class Cp936Encoder
{
public:
    Cp936Encoder() : m_converter(iconv_open("CP936", "UTF-8"))
    {
        if (m_converter == reinterpret_cast<iconv_t>(-1))
            throw EncodingError(std::string("cannot convert UTF-8 to CP936: ") + std::strerror(errno));
    }
    Cp936Encoder(const Cp936Encoder&) = delete;
    Cp936Encoder& operator=(const Cp936Encoder&) = delete;
    ~Cp936Encoder() { iconv_close(m_converter); }

    // Appends UTF-8 text in CP936, with a character reference for each character CP936 cannot hold.
    void append(std::string_view utf8, std::string& out)
    {
        if (!IsValidUtf8(utf8))
            throw DataFileError("the text \"" + std::string(utf8) + "\" is not UTF-8");
        // A failed call may leave the converter in the middle of a character.
        iconv(m_converter, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(utf8.data());
        std::size_t inLeft = utf8.size();
        char buffer[65536];
        while (inLeft > 0) {
            char* converted = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t result = iconv(m_converter, &in, &inLeft, &converted, &room);
            const int error = errno;
            out.append(buffer, static_cast<std::size_t>(converted - buffer));
            if (result != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            if (error != EILSEQ)
                throw DataFileError("the text \"" + std::string(utf8) + "\" is not UTF-8");
            // The character at `in` has no CP936 code: it travels as a reference.
            std::size_t offset = static_cast<std::size_t>(in - utf8.data());
            const long cp = NextCodePoint(utf8, offset);
            out += "&#";
            out += std::to_string(cp);
            out += ';';
            in = const_cast<char*>(utf8.data()) + offset;
            inLeft = utf8.size() - offset;
        }
    }

private:
    iconv_t m_converter;
};

Cp936Encoder& ThreadCp936Encoder()
{
    static thread_local Cp936Encoder encoder;
    return encoder;
}

} // namespace

std::string ToCp936WithReferences(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 16);
    ThreadCp936Encoder().append(utf8, out);
    return out;
}

std::string DataFileRowText(const SalesRecord& record)
{
    std::string line = "<row";
    AppendAttribute(line, "GID", std::to_string(record.gid));
    AppendAttribute(line, "单位名称", record.StoreName);
    AppendAttribute(line, "品类", record.category);
    AppendAttribute(line, "品牌", record.brand);
    AppendAttribute(line, "型号", record.model);
    AppendAttribute(line, "销售时间", TimeText(record, record.saleTime, "销售时间", true));
    AppendAttribute(line, "单价", PriceText(record));
    AppendAttribute(line, "销售类型", record.programme);
    AppendAttribute(line, "退货时间",
                    record.returnTime && !record.returnTime->empty()
                        ? TimeText(record, *record.returnTime, "退货时间", false)
                        : std::string());
    line += " />";
    return line;
}

DataFileWriter::DataFileWriter(std::ostream& out) : m_out(out)
{
    m_out << Declaration << RootOpen;
}

void DataFileWriter::write(const SalesRecord& record)
{
    if (m_finished)
        throw DataFileError("a record was written after the end of the data file");
    m_line += RowIndent;
    m_line += DataFileRowText(record);
    m_line += "\r\n";
    ++m_count;
    // Lines are converted in batches: one conversion per batch costs far less than one per line.
    if (m_line.size() >= 64 * 1024)
        flush();
}

void DataFileWriter::flush()
{
    if (m_line.empty())
        return;
    m_converted.clear();
    ThreadCp936Encoder().append(m_line, m_converted);
    m_out << m_converted;
    m_line.clear();
}

void DataFileWriter::finish()
{
    if (m_finished)
        return;
    flush();
    m_out << RootClose;
    m_out.flush();
    m_finished = true;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// Where the encoding's name sits in the XML declaration; npos when there is none.
struct EncodingName
{
    std::size_t offset = std::string_view::npos;
    std::size_t length = 0;
};

EncodingName FindDeclaredEncoding(std::string_view bytes)
{
    std::size_t start = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        start = 3;
    if (bytes.substr(start, 5) != "<?xml")
        return {};
    const auto end = bytes.find("?>", start);
    if (end == std::string_view::npos)
        return {};
    const std::string_view declaration = bytes.substr(0, end);
    const auto key = declaration.find("encoding", start);
    if (key == std::string_view::npos)
        return {};
    auto pos = declaration.find_first_not_of(" \t\r\n", key + 8);
    if (pos == std::string_view::npos || declaration[pos] != '=')
        return {};
    pos = declaration.find_first_not_of(" \t\r\n", pos + 1);
    if (pos == std::string_view::npos || (declaration[pos] != '"' && declaration[pos] != '\''))
        return {};
    const auto close = declaration.find(declaration[pos], pos + 1);
    if (close == std::string_view::npos)
        return {};
    return {pos + 1, close - pos - 1};
}

// True when the prolog (before the root element) holds a DOCTYPE. Seen in the raw bytes, so that
// nothing of a DTD is parsed at all; for encodings that are not ASCII-compatible the reader's own
// check below still applies.
bool HasDoctype(std::string_view text)
{
    std::size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (true) {
        pos = text.find_first_not_of(" \t\r\n", pos);
        if (pos == std::string_view::npos || text[pos] != '<')
            return false;
        if (text.compare(pos, 4, "<!--") == 0) {
            pos = text.find("-->", pos + 4);
            if (pos == std::string_view::npos)
                return false;
            pos += 3;
        } else if (text.compare(pos, 2, "<?") == 0) {
            pos = text.find("?>", pos + 2);
            if (pos == std::string_view::npos)
                return false;
            pos += 2;
        } else {
            return text.compare(pos, 9, "<!DOCTYPE") == 0;
        }
    }
}

// Chinese Windows calls its code page 936 "gb2312" but writes GBK with it; iconv's strict GB2312
// would refuse characters such as 镕 that such files do carry.
bool IsCp936Name(const std::string& name)
{
    static constexpr std::string_view Names[] = {"gb2312", "gbk",        "cp936",    "ms936",  "windows-936",
                                                 "x-gbk",  "gb_2312-80", "csgb2312", "euc-cn", "x-cp936"};
    for (auto known : Names)
        if (name == known)
            return true;
    return false;
}

struct ReaderDeleter
{
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

struct ParseErrors
{
    std::string first;
    int firstLine = 0;
};

void CollectError(void* context, xmlErrorPtr error)
{
    auto* errors = static_cast<ParseErrors*>(context);
    if (!errors->first.empty() || error == nullptr || error->level < XML_ERR_ERROR)
        return;
    std::string message = error->message ? error->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    errors->first = "line " + std::to_string(error->line) + ": " + message;
    errors->firstLine = error->line;
}

std::string Text(const xmlChar* text)
{
    return text ? reinterpret_cast<const char*>(text) : "";
}

std::optional<std::int64_t> ParseWholeNumber(std::string_view text)
{
    const std::string trimmed = Trim(text);
    std::int64_t value = 0;
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (begin == end || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// "+002999.50" and "2999.5" name the same decimal: no sign for zero, no leading zeros before the
// point, no trailing zeros after it, no point without decimals.
std::string CanonicalDecimal(std::string_view text)
{
    const std::string trimmed = Trim(text);
    std::string_view rest = trimmed;
    std::string sign;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        if (rest.front() == '-')
            sign = "-";
        rest.remove_prefix(1);
    }
    const auto point = rest.find('.');
    std::string whole(rest.substr(0, point));
    std::string fraction(point == std::string_view::npos ? std::string_view() : rest.substr(point + 1));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.empty())
        whole = "0";
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    const std::string canonical = fraction.empty() ? whole : whole + "." + fraction;
    return canonical == "0" ? canonical : sign + canonical;
}

// The double whose exact value is the decimal `text`, such as the 751 significant digits of the
// smallest double, which to_chars writes when asked for every digit; nothing for a decimal no double
// holds exactly.
std::optional<double> ParseDoubleExpansion(std::string_view text)
{
    const auto value = ParseNumber(text);
    if (!value)
        return std::nullopt;
    // A double has at most 1074 binary places, so as many decimal places and 309 digits before the
    // point give every digit of its exact value.
    static constexpr int Places = 1074;
    std::string exact(1400, '\0');
    const auto result =
        std::to_chars(exact.data(), exact.data() + exact.size(), *value, std::chars_format::fixed, Places);
    if (result.ec != std::errc())
        return std::nullopt;
    exact.resize(static_cast<std::size_t>(result.ptr - exact.data()));
    if (CanonicalDecimal(exact) != CanonicalDecimal(text))
        return std::nullopt;
    return value;
}

struct RowAttributes
{
    std::optional<std::string> values[9];
};

constexpr std::string_view AttributeNames[9] = {"GID",      "单位名称", "品类",     "品牌",    "型号",
                                                "销售时间", "单价",     "销售类型", "退货时间"};

SalesRecord ToRecord(const RowAttributes& row, std::size_t number, int line)
{
    const auto fail = [&](const std::string& what, const std::string& reason) -> DataFileError {
        // libxml2 keeps an element's line in 16 bits: from line 65535 on it is only a lower bound,
        // and the record number alone names the record.
        const bool lineKnown = line > 0 && line < 65535;
        const std::string where = lineKnown ? " (line " + std::to_string(line) + ")" : "";
        const std::string whereText = lineKnown ? "（第" + std::to_string(line) + "行）" : "";
        return DataFileError("data file record " + std::to_string(number) + where + ": " + what,
                             "数据文件第" + std::to_string(number) + "条记录" + whereText + "：" + reason);
    };
    const auto required = [&](int index) -> const std::string& {
        const auto& value = row.values[index];
        if (!value || Trim(*value).empty())
            throw fail("it has no " + std::string(AttributeNames[index]),
                       "缺少" + std::string(AttributeNames[index]));
        return *value;
    };
    const auto optional = [&](int index) -> std::string { return row.values[index].value_or(std::string()); };

    SalesRecord record;
    const std::string& gid = required(0);
    const auto number64 = ParseWholeNumber(gid);
    if (!number64)
        throw fail("GID \"" + gid + "\" is not a whole number", "GID“" + gid + "”不是整数");
    record.gid = *number64;
    record.StoreName = required(1);
    record.category = optional(2);
    record.brand = optional(3);
    record.model = optional(4);
    const std::string& saleTime = required(5);
    const auto sale = ReadFileTime(saleTime);
    if (!sale)
        throw fail("销售时间 \"" + saleTime + "\" is not a date and time",
                   "销售时间“" + saleTime + "”不是日期时间");
    record.saleTime = *sale;
    const std::string price = optional(6);
    if (!Trim(price).empty()) {
        if (!ParseNumber(price))
            throw fail("单价 \"" + price + "\" is not a number", "单价“" + price + "”不是数字");
        // The table keeps a price as a double: a price of more digits than it holds would come back
        // rounded, and a file written from it would no longer say what this one said. The very digits
        // of a double, however many, are that double.
        auto value = ParseExactDecimal(price);
        if (!value)
            value = ParseDoubleExpansion(price);
        if (!value)
            throw fail("单价 \"" + price + "\" has more digits than a price can keep exactly",
                       "单价“" + price + "”位数太多，无法准确保存");
        if (!IsShowableNumber(*value))
            throw fail("单价 \"" + price + "\" is not a number of at most 15 significant digits",
                       "单价“" + price + "”超出15位有效数字，无法准确显示");
        record.unitPrice = *value;
    }
    record.programme = required(7);
    const std::string returned = optional(8);
    if (!Trim(returned).empty()) {
        const auto value = ReadFileTime(returned);
        if (!value)
            throw fail("退货时间 \"" + returned + "\" is not a date and time",
                       "退货时间“" + returned + "”不是日期时间");
        record.returnTime = *value;
    }
    return record;
}

} // namespace

std::vector<SalesRecord> ReadDataFile(std::string_view bytes)
{
    if (bytes.size() > MaxDataFileBytes)
        throw DataFileError("the data file is too large (" + std::to_string(bytes.size()) +
                            " bytes, at most " + std::to_string(MaxDataFileBytes) + ")");
    if (HasDoctype(bytes))
        throw DataFileError("the data file declares a DOCTYPE, which a data file never needs; refused");
    std::string converted;
    bool ignoreDeclaredEncoding = false;
    const EncodingName encoding = FindDeclaredEncoding(bytes);
    if (encoding.offset != std::string_view::npos &&
        IsCp936Name(ToLowerAscii(bytes.substr(encoding.offset, encoding.length)))) {
        try {
            converted = Cp936ToUtf8(bytes);
        } catch (const EncodingError& e) {
            throw DataFileError(std::string("the data file is not valid GB2312 text: ") + e.what());
        }
        // A byte above 127 inside the declaration can join the next ASCII character into one
        // Chinese character, and the declaration is then no longer found.
        if (FindDeclaredEncoding(converted).offset == std::string::npos)
            throw DataFileError("the data file's XML declaration is not well-formed");
        // The declaration still names GB2312; the parser is told to ignore it, or it would convert
        // a second time. (Rewriting the name in place would move the whole text behind it.)
        bytes = converted;
        ignoreDeclaredEncoding = true;
    }

    // libxml2 sets up its global tables on first use; workers may read files at the same time.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    // No entity substitution, no DTD loading or defaulting, nothing fetched from the network, the
    // parser's own size limits kept: a data file is plain attributes and never needs any of these.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                        (ignoreDeclaredEncoding ? XML_PARSE_IGNORE_ENC : 0);
    std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
        xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options));
    if (!reader)
        throw DataFileError("the data file cannot be parsed");
    ParseErrors errors;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), CollectError, &errors);

    std::vector<SalesRecord> records;
    // A record takes about 180 bytes of the file: room for all of them at once spares the vector
    // moving every record it holds each time it grows. Room reserved and not used costs no memory.
    records.reserve(bytes.size() / 160 + 16);
    int result = 0;
    bool sawRoot = false;
    while ((result = xmlTextReaderRead(reader.get())) == 1) {
        const int type = xmlTextReaderNodeType(reader.get());
        if (type == XML_READER_TYPE_DOCUMENT_TYPE)
            throw DataFileError("the data file declares a DOCTYPE, which a data file never needs; refused");
        if (type == XML_READER_TYPE_ENTITY_REFERENCE)
            throw DataFileError("the data file uses an entity reference; refused");
        if (type != XML_READER_TYPE_ELEMENT)
            continue;
        const int depth = xmlTextReaderDepth(reader.get());
        if (depth == 0) {
            sawRoot = true;
            continue;
        }
        if (depth != 1)
            continue;
        xmlNodePtr node = xmlTextReaderCurrentNode(reader.get());
        const int line =
            node ? static_cast<int>(xmlGetLineNo(node)) : xmlTextReaderGetParserLineNumber(reader.get());
        RowAttributes row;
        while (xmlTextReaderMoveToNextAttribute(reader.get()) == 1) {
            const xmlChar* rawName = xmlTextReaderConstName(reader.get());
            const std::string_view name = rawName ? reinterpret_cast<const char*>(rawName) : "";
            for (int k = 0; k < 9; ++k) {
                if (name == AttributeNames[k]) {
                    if (!row.values[k])
                        row.values[k] = Text(xmlTextReaderConstValue(reader.get()));
                    break;
                }
            }
        }
        xmlTextReaderMoveToElement(reader.get());
        records.push_back(ToRecord(row, records.size() + 1, line));
    }
    if (result < 0 || !errors.first.empty())
        throw DataFileError(
            "the data file is not well-formed XML (" +
                (errors.first.empty() ? std::string("unreadable") : errors.first) + ")",
            "数据文件不是有效的XML文件" +
                (errors.firstLine > 0 ? "（第" + std::to_string(errors.firstLine) + "行）" : std::string()));
    if (!sawRoot)
        throw DataFileError("the data file holds no XML element");
    return records;
}

std::vector<SalesRecord> ReadDataFileAt(const std::string& path, std::size_t maxBytes)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        throw DataFileError("cannot read the data file " + path + ": " + std::strerror(errno),
                            "无法读取文件：" + path);
    if (!S_ISREG(info.st_mode))
        throw DataFileError("the data file " + path + " is not a file", "无法读取文件：" + path);
    if (static_cast<unsigned long long>(info.st_size) > maxBytes)
        throw DataFileError("the data file " + path + " is too large (" + std::to_string(info.st_size) +
                                " bytes, at most " + std::to_string(maxBytes) + ")",
                            "数据文件太大：" + path);
    // One read of the size just seen: a stream copy would copy a file of many megabytes twice more.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw DataFileError("cannot read the data file " + path + ": " + std::strerror(errno),
                            "无法读取文件：" + path);
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            // The file grew since it was measured: read on, within the limit.
            if (bytes.size() > maxBytes)
                break;
            bytes.resize(bytes.size() + 65536);
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw DataFileError("cannot read the data file " + path + ": " + std::strerror(error),
                                "无法读取文件：" + path);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    if (bytes.size() > maxBytes)
        throw DataFileError("the data file " + path + " is too large (more than " + std::to_string(maxBytes) +
                            " bytes)");
    try {
        return ReadDataFile(bytes);
    } catch (const DataFileError& e) {
        throw DataFileError(path + ": " + e.what(),
                            e.reason().empty() ? "数据文件无法读取：" + path : e.reason());
    }
}

std::size_t WriteDataFile(const std::string& path, const std::function<void(DataFileWriter&)>& writeRecords)
{
    // A backup or transfer file where the user asked for it, shared as the user's files are.
    AtomicOutputFile file(path, NewFileMode::FromUmask);
    std::size_t written = 0;
    try {
        DataFileWriter writer(file.stream());
        writeRecords(writer);
        writer.finish();
        written = writer.count();
    } catch (const std::ios::failure&) {
        throw DataFileError("cannot write the data file " + path + " (disk full?)",
                            WriteFailureReason(path, errno));
    }
    file.commit();
    return written;
}

} // namespace pellor
