#include "tests/reliability/fuzz/FuzzTargets.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "core/LoginExchange.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"
#include "data/datafile/DataFile.h"
#include "data/sync/SalesSync.h"
#include "tools/pellorctl/LoginCommand.h"

namespace pellor::fuzz {

void Broken(const char* target, const char* promise)
{
    std::fprintf(stderr, "fuzz target %s: broken promise: %s\n", target, promise);
    std::abort();
}

namespace {

std::string_view Bytes(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

bool HasBlank(const std::string& field)
{
    if (field.empty())
        return false;
    const auto first = static_cast<unsigned char>(field.front());
    const auto last = static_cast<unsigned char>(field.back());
    return (first >= 1 && first <= 32) || (last >= 1 && last <= 32);
}

} // namespace

int SplitDelimitedTarget(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char delimiter = static_cast<char>(data[0]);
    const std::string_view text = Bytes(data + 1, size - 1);
    const auto fields = SplitDelimited(text, delimiter);
    std::size_t total = 0;
    for (const std::string& f : fields) {
        total += f.size();
        // Unquoted fields are trimmed; a quoted one may hold blanks, so only the unquoted text
        // is held to it.
        if (text.find('"') == std::string_view::npos)
            Require(!HasBlank(f), "SplitDelimited", "unquoted fields carry no outer blanks");
    }
    Require(total <= text.size(), "SplitDelimited", "fields hold no more than the text");
    Require(fields.size() <= text.size() + 1, "SplitDelimited",
            "at most one field per character and one more");
    return 0;
}

int DecodeConfigValueTarget(const std::uint8_t* data, std::size_t size)
{
    const std::string value(Bytes(data, size));
    try {
        const std::string text = DecodeConfigValue(value);
        Require(IsValidUtf8(text), "DecodeConfigValue", "decoded text is UTF-8");
        // Whatever decodes, encodes back to a value that decodes to the same text.
        if (FitsCp936(text))
            Require(DecodeConfigValue(EncodeConfigValue(text)) == text, "DecodeConfigValue", "round trip");
    } catch (const ConfigError&) {
    } catch (const EncodingError&) {
    }
    const std::string bytes(Bytes(data, size));
    Require(DecodeBase64(EncodeBase64(bytes)) == bytes, "DecodeBase64", "base64 round trip of any bytes");
    return 0;
}

int IniReaderTarget(const std::uint8_t* data, std::size_t size)
{
    static const std::string Path = [] {
        char name[] = "/tmp/pellor-fuzz-ini-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ConfigFile file(Path);
    for (const std::string& section : file.sections()) {
        for (const std::string& key : file.readSection(section)) {
            const std::string value = file.readString(section, key);
            Require(value.size() <= 2047 * 3, "ConfigFile", "values are cut at 2047 characters");
            try {
                ConfigEntryFields(file, section, key);
            } catch (const ConfigError&) {
            }
        }
    }
    // A write replaces or adds one entry and keeps everything else; reading it gives it back.
    try {
        if (file.writeString("system", "DownLoad", "2009-06-01 10:00:00"))
            Require(file.readString("system", "DownLoad") == "2009-06-01 10:00:00", "ConfigFile",
                    "a written value reads back");
    } catch (const ConfigError&) {
    }
    return 0;
}

int SyncListTarget(const std::uint8_t* data, std::size_t size)
{
    const std::string answer(Bytes(data, size));
    try {
        const SalesList list = ParseSalesList(answer);
        for (const SaleItem& sale : list.items)
            Require(IsValidUtf8(sale.pdName) && IsValidUtf8(sale.brandName) && IsValidUtf8(sale.mdName),
                    "ParseSalesList", "texts are UTF-8");
        // A record set aside is stored as text too.
        for (const UnreadableRecord& record : list.unreadable)
            Require(IsValidUtf8(record.xml) && IsValidUtf8(record.reason), "ParseSalesList",
                    "a record set aside is UTF-8");
    } catch (const SyncAnswerError&) {
    }
    try {
        ParseReturnsList(answer);
    } catch (const SyncAnswerError&) {
    }
    return 0;
}

int DataFileTarget(const std::uint8_t* data, std::size_t size)
{
    std::vector<SalesRecord> records;
    try {
        records = ReadDataFile(Bytes(data, size));
    } catch (const DataFileError&) {
        return 0;
    }
    // Every record the reader accepts, the writer writes and the reader reads back the same.
    std::string written = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QZVData>\n";
    try {
        for (const SalesRecord& r : records)
            written += DataFileRowText(r) + "\n";
    } catch (const DataFileError&) {
        return 0; // a control character the file cannot carry: the export refuses it
    }
    written += "</QZVData>\n";
    std::vector<SalesRecord> again;
    try {
        again = ReadDataFile(written);
    } catch (const DataFileError&) {
        Broken("ReadDataFile", "a file the writer made from accepted records reads back");
    }
    Require(again.size() == records.size(), "ReadDataFile", "round trip keeps every record");
    for (std::size_t i = 0; i < records.size(); ++i) {
        SalesRecord a = records[i], b = again[i];
        Require(a.unitPrice.has_value() == b.unitPrice.has_value(), "DataFile", "price presence round trips");
        // A price the reader accepts is one the table keeps exactly, and the writer writes it so.
        if (a.unitPrice && b.unitPrice)
            Require(*a.unitPrice == *b.unitPrice, "DataFile", "price round trips exactly");
        a.unitPrice = b.unitPrice;
        Require(a == b, "DataFile", "record round trips");
    }
    return 0;
}

int LoginAnswerTarget(const std::uint8_t* data, std::size_t size)
{
    const std::string page(Bytes(data, size));
    for (const std::string& text : {page, HtmlBodyText(page)}) {
        const LoginAnswer answer = ParseLoginAnswer(text);
        if (answer.kind == LoginAnswer::Kind::Success && !answer.terminalList.empty())
            Require(answer.terminalList.front() == '@' && answer.terminalList.back() == '@' &&
                        answer.terminalList.find("@@") == std::string::npos,
                    "ParseLoginAnswer", "the terminal list is @-framed with no empty entry");
    }
    return 0;
}

} // namespace pellor::fuzz
