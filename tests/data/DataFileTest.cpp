/*
 * Tests for the sales data file: the writer's exact CP936 bytes and XML escaping, the reader's
 * tolerance of older files and its refusals, round trips, and the export that replaces a file only
 * once it is complete. Most tests build UTF-8 text and convert it with Utf8ToCp936, so
 * expectations read as Chinese, not as bytes. A process-wide wrapper around iconv_open counts
 * converters, so a test can check that converting thousands of rows reuses one converter instead
 * of opening one per row. TempFolder gives file tests a private folder and counts its entries to
 * catch leftover temporary files.
 */
#include "data/datafile/DataFile.h"

#include <dlfcn.h>
#include <iconv.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "core/io/AtomicFile.h"
#include "core/text/Codec.h"

namespace {

// How many converters the process opened: iconv_open is wrapped for the whole suite, the real one
// doing the work.
std::atomic<int> g_convertersOpened{0};

} // namespace

// Defining iconv_open in the test binary makes the dynamic linker resolve every iconv_open call in
// the process here first; the counter is raised and the call is passed on to the next definition
// in lookup order.
extern "C" iconv_t iconv_open(const char* to, const char* from)
{
    using Open = iconv_t (*)(const char*, const char*);
    // Looked up once, on the first call, because the function-local static is initialised only
    // once.
    static const auto RealOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "iconv_open"));
    ++g_convertersOpened;
    return RealOpen(to, from);
}

namespace pellor {
namespace {

// Private folder for file tests; its name joins two random_device draws so parallel runs do not
// collide.
class TempFolder
{
public:
    TempFolder()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("pellor-datafile-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    // Removal errors go into the error_code, so the destructor cannot throw while a failed test
    // unwinds.
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    // Counts only top-level entries; the export test expects 1, so any temporary file left beside
    // the target fails it.
    std::size_t entries() const
    {
        return std::distance(std::filesystem::directory_iterator(m_path),
                             std::filesystem::directory_iterator());
    }

private:
    std::filesystem::path m_path;
};

// Only gid varies between calls; with gid 7 the written row matches FullRow exactly.
SalesRecord Record(std::int64_t gid)
{
    SalesRecord record;
    record.gid = gid;
    record.StoreName = "和平路店";
    record.category = "冰箱";
    record.brand = "海尔";
    record.model = "BCD-215";
    record.saleTime = "2010-05-12 14:30:05";
    record.unitPrice = 2999;
    record.programme = "家电下乡";
    return record;
}

// Drives the writer as the export does: one write per record, then finish to close the root.
std::string WriteAll(const std::vector<SalesRecord>& records)
{
    std::ostringstream out;
    DataFileWriter writer(out);
    for (const auto& record : records)
        writer.write(record);
    writer.finish();
    return out.str();
}

// A data file as Chinese Windows wrote it: the rows given as UTF-8, the whole file in CP936.
std::string Cp936File(const std::string& rows, const std::string& root = "QZVData")
{
    return Utf8ToCp936("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n    <" + root + ">\r\n" + rows +
                       "    </" + root + ">\r\n");
}

// Gives a row the writer's indent and CRLF, so line numbers in error messages count as in real
// files.
std::string Row(const std::string& attributes)
{
    return "        <row " + attributes + " />\r\n";
}

const std::string FullRow =
    "GID=\"7\" 单位名称=\"和平路店\" 品类=\"冰箱\" 品牌=\"海尔\" 型号=\"BCD-215\" "
    "销售时间=\"2010-05-12 14:30:05\" 单价=\"2999\" 销售类型=\"家电下乡\" 退货时间=\"\"";

// A price of 2999.5 keeps its fraction while 2999 has none, an unset return time is written as an
// empty attribute, and a return at exactly midnight appears as the date alone.
TEST(DataFileWriter, WritesTheExactFileOfEarlierInstallations)
{
    SalesRecord returned = Record(8);
    returned.unitPrice = 2999.5;
    returned.programme = "以旧换新";
    returned.returnTime = FormatDateTime(DateTime{2010, 6, 1, 9, 5, 0});
    SalesRecord midnight = Record(9);
    midnight.returnTime = FormatDateTime(DateTime{2010, 6, 2, 0, 0, 0});

    const std::string expected = Utf8ToCp936(
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
        "    <QZVData>\r\n"
        "        <row GID=\"7\" 单位名称=\"和平路店\" 品类=\"冰箱\" 品牌=\"海尔\" 型号=\"BCD-215\" "
        "销售时间=\"2010-05-12 14:30:05\" 单价=\"2999\" 销售类型=\"家电下乡\" 退货时间=\"\" />\r\n"
        "        <row GID=\"8\" 单位名称=\"和平路店\" 品类=\"冰箱\" 品牌=\"海尔\" 型号=\"BCD-215\" "
        "销售时间=\"2010-05-12 14:30:05\" 单价=\"2999.5\" 销售类型=\"以旧换新\" 退货时间=\"2010-06-01 "
        "09:05:00\" />\r\n"
        "        <row GID=\"9\" 单位名称=\"和平路店\" 品类=\"冰箱\" 品牌=\"海尔\" 型号=\"BCD-215\" "
        "销售时间=\"2010-05-12 14:30:05\" 单价=\"2999\" 销售类型=\"家电下乡\" 退货时间=\"2010-06-02\" />\r\n"
        "    </QZVData>\r\n");
    EXPECT_EQ(WriteAll({Record(7), returned, midnight}), expected);
}

// With no records the file is still well-formed: declaration, root open and root close, each
// ending in CRLF.
TEST(DataFileWriter, StoreWithoutRecordsGivesThreeLines)
{
    EXPECT_EQ(WriteAll({}),
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n    <QZVData>\r\n    </QZVData>\r\n");
}

// Only &, < and " are escaped, since > and ' cannot end a double-quoted attribute; tab, LF and CR
// become numeric references because an XML reader would otherwise normalise them to spaces in
// attribute values.
TEST(DataFileWriter, EscapesWhatXmlWouldOtherwiseChange)
{
    struct Case
    {
        const char* name;
        std::string value;
        std::string written;
    } cases[] = {
        {"markup", "A&B <C> \"D\" 'E'", "A&amp;B &lt;C> &quot;D&quot; 'E'"},
        {"line breaks and tab", "a\tb\nc\r\nd", "a&#9;b&#10;c&#13;&#10;d"},
        {"plain Chinese", "海尔冰箱", "海尔冰箱"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeDataFileValue(c.value), c.written) << c.name;

    // A control character such as BEL cannot appear in XML 1.0, so it throws instead of producing
    // an unreadable file, as does the malformed text on the next line.
    EXPECT_THROW(EscapeDataFileValue(std::string("bell\x07")), DataFileError);
    EXPECT_THROW(EscapeDataFileValue(std::string("\xFF\xFE")), DataFileError);
}

TEST(DataFileWriter, CharacterOutsideCp936BecomesAReference)
{
    // 😀 and the Korean 한 have no CP936 code; 镕 is GBK but not strict GB2312 and stays a character.
    EXPECT_EQ(ToCp936WithReferences("a😀b한镕"), "a&#128512;b&#54620;" + Utf8ToCp936("镕"));
    // The reference is made before conversion, so the attribute reads BCD&#128512; in the written
    // file.
    SalesRecord record = Record(1);
    record.model = "BCD😀";
    const std::string file = WriteAll({record});
    EXPECT_NE(file.find(Utf8ToCp936("型号=\"BCD&#128512;\"")), std::string::npos);
}

// The CP936 of a text as it is meant to be, character by character: each character converted alone,
// a character CP936 lacks as its reference.
std::string Cp936CharacterByCharacter(std::string_view utf8)
{
    // Walks whole code points: NextCodePoint advances i past one character, and substr takes its
    // bytes.
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const long cp = NextCodePoint(utf8, i);
        const std::string_view character = utf8.substr(start, i - start);
        // For example 😀 does not fit, so it is written as &#128512;, its decimal code point.
        out += FitsCp936(character) ? Utf8ToCp936(character) : "&#" + std::to_string(cp) + ";";
    }
    return out;
}

// Rows with characters CP936 lacks (emoji, Korean, the rarer CJK of the supplementary planes) beside
// those it has, GBK's beyond GB2312 and symbols among them: the bytes are those of every character
// converted alone, and the export opens no converter per row or character, through the writer and
// through the conversion of a single text alike.
TEST(DataFileWriter, TextsCp936LacksGiveTheSameBytesWithoutAConverterEach)
{
    // Eight texts, the last one empty; row i takes its model from texts[i % 8] plus i, and its
    // brand from texts[(i / 3) % 8]. For i = 4 that is "かなカナ4" and "😀😀😀".
    const std::string texts[] = {
        "a😀b한镕", "😀😀😀", "€·—™ß é｡¥", "かなカナ", "𠀀𪚥龘", "BCD-215 冰箱 海尔", "镕锋😀", "",
    };
    std::vector<SalesRecord> records;
    std::string rows;
    for (int i = 0; i < 3000; ++i) {
        SalesRecord record = Record(i + 1);
        record.model = texts[i % std::size(texts)] + std::to_string(i);
        record.brand = texts[(i / 3) % std::size(texts)];
        records.push_back(record);
        // Built with the writer's own indent and line end, so the converted whole must equal the
        // writer's output byte for byte.
        rows += "        " + DataFileRowText(record) + "\r\n";
    }
    const std::string whole =
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n    <QZVData>\r\n" + rows + "    </QZVData>\r\n";

    const std::string expectedFile = Cp936CharacterByCharacter(whole);
    const std::string expectedRows = Cp936CharacterByCharacter(rows);
    std::vector<std::string> expectedTexts;
    for (const std::string& text : texts)
        expectedTexts.push_back(Cp936CharacterByCharacter(text));

    // The counter is read before and after, so converters opened by other tests do not count.
    int before = g_convertersOpened;
    EXPECT_EQ(WriteAll(records), expectedFile);
    // At most one converter for all 3000 rows, so the writer reuses one converter throughout.
    EXPECT_LE(g_convertersOpened - before, 1)
        << "converters opened for an export of " << records.size() << " rows";

    before = g_convertersOpened;
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(ToCp936WithReferences(texts[i]), expectedTexts[i]) << texts[i];
    EXPECT_EQ(ToCp936WithReferences(rows), expectedRows);
    EXPECT_LE(g_convertersOpened - before, 1) << "converters opened for " << std::size(texts) + 1 << " texts";

    // Text that is not UTF-8 is refused, and the converter is sound for the next text.
    EXPECT_THROW(ToCp936WithReferences("冰箱\xE5\x86"), DataFileError);
    EXPECT_THROW(ToCp936WithReferences("\xFF😀"), DataFileError);
    // A refused text must not leave the reused converter in a half-finished state that changes the
    // next result.
    EXPECT_EQ(ToCp936WithReferences("a😀镕"), Cp936CharacterByCharacter("a😀镕"));
}

// Covers escaping (quotes, &, <>, tab, CRLF), a character written as a reference and read back as
// itself, a gid above 32 bits, a missing price and a return at midnight.
TEST(DataFile, RoundTripKeepsEveryValue)
{
    SalesRecord awkward = Record(123456789012LL);
    awkward.StoreName = "王府井\"旗舰\"店 & <分部>";
    awkward.category = "空调\t柜机";
    awkward.brand = "格力\r\n(珠海)";
    awkward.model = "KFR-72LW/😀镕";
    awkward.unitPrice = 11095.4;
    awkward.returnTime = FormatDateTime(DateTime{2011, 1, 2, 3, 4, 5});
    SalesRecord noPrice = Record(2);
    noPrice.unitPrice.reset();
    noPrice.programme = "以旧换新";
    SalesRecord midnightReturn = Record(3);
    midnightReturn.returnTime = FormatDateTime(DateTime{2011, 12, 31, 0, 0, 0});

    const std::vector<SalesRecord> records = {Record(1), awkward, noPrice, midnightReturn};
    EXPECT_EQ(ReadDataFile(WriteAll(records)), records);
}

// Prices of every magnitude are written as plain decimals and read back as the very same value:
// an exponent ("1e-05", "1e+15") is something the reader, like earlier installations, refuses.
TEST(DataFile, PricesRoundTripExactlyAsPlainDecimals)
{
    struct Case
    {
        double price;
        const char* written;
    } cases[] = {
        {0.00001, "0.00001"},
        {1000000000000000, "1000000000000000"},
        {123456789012.5, "123456789012.5"},
        {2999, "2999"},
        {2999.99, "2999.99"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000"},
        {-12.25, "-12.25"},
        {0, "0"},
    };
    for (const auto& c : cases) {
        SalesRecord record = Record(1);
        record.unitPrice = c.price;
        const std::string row = DataFileRowText(record);
        EXPECT_NE(row.find(std::string("单价=\"") + c.written + "\""), std::string::npos) << row;
        const auto again = ReadDataFile(WriteAll({record}));
        ASSERT_EQ(again.size(), 1u) << c.written;
        ASSERT_TRUE(again[0].unitPrice.has_value()) << c.written;
        EXPECT_EQ(*again[0].unitPrice, c.price) << c.written << " came back as " << *again[0].unitPrice;
    }
    // A price that its 15 digits do not say is no number the import takes: the file carries the number
    // the store shows for it, so that the file can still be read back.
    SalesRecord noise = Record(1);
    // 0.1 + 0.2 is 0.30000000000000004 as a double; rounded to 15 significant digits it is written
    // as "0.3", so what comes back is 0.3, not the original sum.
    noise.unitPrice = 0.1 + 0.2;
    EXPECT_NE(DataFileRowText(noise).find("单价=\"0.3\""), std::string::npos) << DataFileRowText(noise);
    const auto again = ReadDataFile(WriteAll({noise}));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].unitPrice, std::optional<double>(0.3));
}

// A price with more digits than the table can keep would come back rounded, and a file written from
// it would say something else: the import refuses it, naming the record, in the user's words too.
TEST(DataFileReader, RefusesAPriceItCannotKeepExactly)
{
    const std::string longPrice =
        "29555555555555555555555555555555555555555555555555555555555555555555555555555555555"
        "55555555555555555555555555555555555555555599.5";
    try {
        ReadDataFile(Cp936File(Row(FullRow) + Row("GID=\"8\" 单位名称=\"店\" 销售时间=\"2010-05-12\" "
                                                  "销售类型=\"家电下乡\" 单价=\"" +
                                                  longPrice + "\"")));
        ADD_FAILURE() << "accepted";
    } catch (const DataFileError& e) {
        EXPECT_NE(std::string(e.what()).find("record 2 (line 4)"), std::string::npos) << e.what();
        EXPECT_EQ(e.reason(), "数据文件第2条记录（第4行）：单价“" + longPrice + "”位数太多，无法准确保存");
    }
    // Zeros that add no digit are no reason to refuse.
    const auto padded = ReadDataFile(Cp936File(Row("GID=\"8\" 单位名称=\"店\" 销售时间=\"2010-05-12\" "
                                                   "销售类型=\"家电下乡\" 单价=\"002999.500\"")));
    ASSERT_EQ(padded.size(), 1u);
    EXPECT_EQ(padded[0].unitPrice, 2999.5);
}

// Earlier writers used unpadded months, days and hours, slashes, a bare date for midnight and
// times without seconds; each is read and rewritten in the fixed form.
TEST(DataFileReader, AcceptsWhatEarlierInstallationsWrote)
{
    struct Case
    {
        const char* name;
        std::string saleTime, price, returnTime;
        DateTime sale;
        std::optional<double> expectedPrice;
        std::optional<DateTime> returned;
    } cases[] = {
        {"fixed forms",
         "2010-05-12 14:30:05",
         "2999",
         "2010-06-01 09:05:00",
         {2010, 5, 12, 14, 30, 5},
         2999,
         DateTime{2010, 6, 1, 9, 5, 0}},
        {"short dashes",
         "2010-5-12 14:30:05",
         "2999.5",
         "2010-6-1 9:05:00",
         {2010, 5, 12, 14, 30, 5},
         2999.5,
         DateTime{2010, 6, 1, 9, 5, 0}},
        {"slashes, date only at midnight",
         "2010/5/12",
         "2999",
         "2010/6/1",
         {2010, 5, 12, 0, 0, 0},
         2999,
         DateTime{2010, 6, 1, 0, 0, 0}},
        {"no price, not returned",
         "2010-05-12 8:30",
         "",
         "",
         {2010, 5, 12, 8, 30, 0},
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto records = ReadDataFile(
            Cp936File(Row("GID=\"7\" 单位名称=\"和平路店\" 销售时间=\"" + c.saleTime + "\" 单价=\"" +
                          c.price + "\" 销售类型=\"家电下乡\" 退货时间=\"" + c.returnTime + "\"")));
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].saleTime, FormatDateTime(c.sale)) << c.name;
        EXPECT_EQ(records[0].unitPrice, c.expectedPrice) << c.name;
        EXPECT_EQ(records[0].returnTime,
                  c.returned ? std::optional(FormatDateTime(*c.returned)) : std::nullopt)
            << c.name;
        // Missing optional attributes such as the category read as empty strings, not as an error.
        EXPECT_EQ(records[0].category, "") << c.name;
    }
}

TEST(DataFileReader, ReadsAnyRootAttributeOrderAndEncoding)
{
    // The root's name is not examined and attributes are found by name, in any order.
    const auto other = ReadDataFile(Cp936File(Row("销售类型=\"以旧换新\" 销售时间=\"2010-05-12 14:30:05\" "
                                                  "单位名称=\"和平路店\" GID=\"9\" 品牌=\"海尔\""),
                                              "Backup"));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].gid, 9);
    EXPECT_EQ(other[0].programme, "以旧换新");
    EXPECT_EQ(other[0].brand, "海尔");

    // Declared gb2312 but holding a GBK character outside strict GB2312, as Windows writes it.
    const auto gbk = ReadDataFile(
        Cp936File(Row("GID=\"1\" 单位名称=\"朱镕店\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\"")));
    ASSERT_EQ(gbk.size(), 1u);
    EXPECT_EQ(gbk[0].StoreName, "朱镕店");

    // A UTF-8 file, with a comment and a nested element that are not records.
    const std::string utf8 =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- backup -->\n<QZVData>\n"
        "<row GID=\"5\" 单位名称=\"店\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\"><x GID=\"6\"/></row>\n"
        "</QZVData>\n";
    const auto fromUtf8 = ReadDataFile(utf8);
    ASSERT_EQ(fromUtf8.size(), 1u);
    EXPECT_EQ(fromUtf8[0].StoreName, "店");

    // A root with no rows gives no records, not an error.
    EXPECT_TRUE(ReadDataFile(Cp936File("")).empty());
}

// Each required attribute missing or malformed makes the whole file refused. The English message
// from what() and the Chinese reason() both give the record number and the offending name or
// value.
TEST(DataFileReader, RefusesBadRecordsNamingThem)
{
    struct Case
    {
        const char* name;
        std::string attributes;
        std::string mentioned;
    } cases[] = {
        {"no GID", "单位名称=\"店\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\"", "GID"},
        {"no store", "GID=\"1\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\"", "单位名称"},
        {"no programme", "GID=\"1\" 单位名称=\"店\" 销售时间=\"2010-05-12\"", "销售类型"},
        {"no sale time", "GID=\"1\" 单位名称=\"店\" 销售类型=\"家电下乡\" 销售时间=\"\"", "销售时间"},
        {"GID not whole", "GID=\"1.5\" 单位名称=\"店\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\"", "1.5"},
        {"bad price",
         "GID=\"1\" 单位名称=\"店\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\" 单价=\"2,999\"", "2,999"},
        {"bad sale time", "GID=\"1\" 单位名称=\"店\" 销售时间=\"2010-13-40\" 销售类型=\"家电下乡\"",
         "2010-13-40"},
        {"bad return time",
         "GID=\"1\" 单位名称=\"店\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\" 退货时间=\"soon\"", "soon"},
    };
    for (const auto& c : cases) {
        try {
            ReadDataFile(Cp936File(Row(FullRow) + Row(c.attributes)));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const DataFileError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("record 2 (line 4)"), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find(c.mentioned), std::string::npos) << c.name << ": " << message;
            // The user reads the same in Chinese below "操作失败".
            EXPECT_EQ(e.reason().rfind("数据文件第2条记录（第4行）：", 0), 0u)
                << c.name << ": " << e.reason();
            EXPECT_NE(e.reason().find(c.mentioned), std::string::npos) << c.name << ": " << e.reason();
        }
    }
}

// Any DOCTYPE is refused before entities could be expanded or external files fetched, so the
// message names DOCTYPE and not the entity.
TEST(DataFileReader, RefusesUnsafeAndBrokenFiles)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string mentioned;
    } cases[] = {
        {"not XML", "this is not a data file", "well-formed"},
        {"truncated", Cp936File(Row(FullRow)).substr(0, 120), "well-formed"},
        {"empty", "", "well-formed"},
        {"doctype with entities",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;\">]>\n"
         "<d><row GID=\"1\" 单位名称=\"&b;\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\"/></d>",
         "DOCTYPE"},
        {"external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
         "<d><row GID=\"1\" 单位名称=\"&x;\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\"/></d>",
         "DOCTYPE"},
        {"external DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE d SYSTEM \"http://127.0.0.1:1/d.dtd\">\n<d/>",
         "DOCTYPE"},
        {"undeclared entity",
         "<d><row GID=\"1\" 单位名称=\"&x;\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\"/></d>",
         "well-formed"},
        {"bytes that are not CP936", "<?xml version=\"1.0\" encoding=\"gb2312\"?><d a=\"\x81\x20\"/>",
         "GB2312"},
    };
    for (const auto& c : cases) {
        try {
            ReadDataFile(c.bytes);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const DataFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentioned), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST(DataFileReader, RefusesAFileOverTheSizeCap)
{
    TempFolder folder;
    const std::string path = folder.file("big.xml");
    // Two full rows are more than 100 bytes, so the same file passes the default cap and fails a
    // cap of 100.
    WriteFileAtomically(path, Cp936File(Row(FullRow) + Row(FullRow)));
    EXPECT_EQ(ReadDataFileAt(path).size(), 2u);
    try {
        ReadDataFileAt(path, 100);
        ADD_FAILURE() << "accepted";
    } catch (const DataFileError& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
    EXPECT_THROW(ReadDataFileAt(folder.file("missing.xml")), DataFileError);
}

// ExportDataFile pulls records from the callback, which fills one and returns true until it
// returns false; the result is the number written.
TEST(DataFileExport, ReplacesTheFileOnlyWhenComplete)
{
    TempFolder folder;
    const std::string path = folder.file("Tavro销售数据.xml");
    WriteFileAtomically(path, "old content");

    // A source that fails halfway leaves the old file and no temporary file behind.
    int calls = 0;
    // The third call throws; the exception reaches the caller, and the partly written file is
    // discarded without touching the target.
    EXPECT_THROW(ExportDataFile(path,
                                [&](SalesRecord& record) {
                                    if (++calls == 3)
                                        throw std::runtime_error("database went away");
                                    record = Record(calls);
                                    return true;
                                }),
                 std::runtime_error);
    EXPECT_EQ(ReadWholeFile(path), "old content");
    EXPECT_EQ(folder.entries(), 1u);

    const std::vector<SalesRecord> records = {Record(1), Record(2)};
    std::size_t next = 0;
    EXPECT_EQ(ExportDataFile(path,
                             [&](SalesRecord& record) {
                                 if (next == records.size())
                                     return false;
                                 record = records[next++];
                                 return true;
                             }),
              2u);
    EXPECT_EQ(ReadWholeFile(path), WriteAll(records));
    EXPECT_EQ(folder.entries(), 1u);

    // A target in a folder that does not exist throws std::runtime_error instead of creating the
    // folders.
    EXPECT_THROW(ExportDataFile(folder.file("no/such/folder/x.xml"), [](SalesRecord&) { return false; }),
                 std::runtime_error);
}

} // namespace
} // namespace pellor
