#include <limits>

#include <gtest/gtest.h>

#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/DateTime.h"
#include "core/text/Number.h"
#include "core/text/TextHelpers.h"

using namespace pellor;

namespace {

struct SplitCase
{
    const char* name;
    std::string text;
    char delimiter;
    std::vector<std::string> fields;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplitDelimitedTest : public testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitDelimitedTest, SplitsAsTheConfigurationExpects)
{
    EXPECT_EQ(SplitDelimited(GetParam().text, GetParam().delimiter), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitDelimitedTest,
    testing::Values(SplitCase{"Empty", "", ';', {}}, SplitCase{"BlanksOnly", " \t  ", ';', {}},
                    SplitCase{"SingleField", "http://a/b.aspx?", ';', {"http://a/b.aspx?"}},
                    SplitCase{"ThreeFields", "http://a;1;0", ';', {"http://a", "1", "0"}},
                    SplitCase{"TrailingDelimiterGivesEmptyLast", "http://a;", ';', {"http://a", ""}},
                    SplitCase{"TwoDelimitersGiveEmptyMiddle", "http://a;;1", ';', {"http://a", "", "1"}},
                    SplitCase{"LeadingDelimiterGivesEmptyFirst", ";2;1", ';', {"", "2", "1"}},
                    SplitCase{"FieldsAreTrimmed", "  a ;  b  ; c ", ';', {"a", "b", "c"}},
                    SplitCase{"UnquotedBlankSplits", "my page;2", ';', {"my", "page", "2"}},
                    SplitCase{
                        "QuotedFieldKeepsBlanksAndDelimiters", "\"my page;x\";2", ';', {"my page;x", "2"}},
                    SplitCase{"DoubledQuoteInsideQuotes", "\"say \"\"hi\"\"\";1", ';', {"say \"hi\"", "1"}},
                    SplitCase{"UnterminatedQuoteRunsToEnd", "\"open;field", ';', {"open;field"}},
                    SplitCase{"ChineseTextIsNeverABlank", "账户 申请;3", ';', {"账户", "申请", "3"}},
                    SplitCase{"TerminalListWithOuterAts", "@1T001@3T002@", '@', {"", "1T001", "3T002", ""}},
                    SplitCase{"DelimiterFollowedByBlankAtEnd", "a; ", ';', {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlEncodeTest, KeepsOnlyLettersAndFiveMarks)
{
    struct Case
    {
        std::string in, out;
    } cases[] = {
        {"abcXYZ*-.@_", "abcXYZ*-.@_"},
        {"a b", "a+b"},
        {"0129", "%30%31%32%39"},
        {"/:~", "%2F%3A%7E"},
        {"门店", "%E9%97%A8%E5%BA%97"},
        {std::string("ab\0cd", 5), "ab"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

TEST(Base64Test, DecodesEveryLengthWithAndWithoutPadding)
{
    std::string text;
    for (int length = 0; length < 40; ++length) {
        const std::string encoded = EncodeBase64(text);
        EXPECT_EQ(DecodeBase64(encoded), text) << "length " << length;
        std::string unpadded = encoded;
        while (!unpadded.empty() && unpadded.back() == '=')
            unpadded.pop_back();
        EXPECT_EQ(DecodeBase64(unpadded), text) << "unpadded, length " << length;
        text += static_cast<char>('A' + length % 26 + (length % 3 == 0 ? 0x80 : 0));
    }
}

TEST(Base64Test, RefusesWhatIsNotBase64)
{
    for (const char* bad : {"=", "==", "ab=c", "a$bc", "YWJj===", "YW Jj"})
        EXPECT_THROW(DecodeBase64(bad), Base64Error) << bad;
    // A single final character carries no whole byte and gives nothing.
    EXPECT_EQ(DecodeBase64("YWJjZ"), "abc");
}

TEST(CodecTest, RoundTripsGbkBeyondGb2312)
{
    // 镕 and 堃 are GBK characters outside strict GB2312; names of people and shops use them.
    const std::string text = "门店 镕堃 Ab1";
    const std::string bytes = Utf8ToCp936(text);
    EXPECT_EQ(bytes.size(), 2u * 4 + 5);
    EXPECT_EQ(Cp936ToUtf8(bytes), text);
    EXPECT_EQ(ToUtf8(bytes, "GB2312"), text);
}

TEST(CodecTest, RefusesCharactersTheCodePageCannotHold)
{
    try {
        Utf8ToCp936("冰箱😀");
        FAIL() << "no error";
    } catch (const EncodingError& error) {
        EXPECT_NE(std::string(error.what()).find("U+1F600"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(FitsCp936("x\xC3"));
    EXPECT_TRUE(FitsCp936("以旧换新"));
    EXPECT_THROW(Cp936ToUtf8("\x81"), EncodingError);
}

TEST(DateTimeTest, ReadsTheStoredAndTheWindowsForms)
{
    struct Case
    {
        const char* text;
        DateTime expected;
    } cases[] = {
        {"2010-05-12 14:30:05", {2010, 5, 12, 14, 30, 5}},
        {"2010-5-12 14:30:05", {2010, 5, 12, 14, 30, 5}},
        {"2010/5/12", {2010, 5, 12, 0, 0, 0}},
        {"2010/05/02 9:05:01", {2010, 5, 2, 9, 5, 1}},
        {" 2010-12-31 23:59 ", {2010, 12, 31, 23, 59, 0}},
        {"2012-02-29", {2012, 2, 29, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseDateTime(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
    for (const char* bad : {"", "2010", "2010-13-01", "2011-02-29", "2010-5-12 25:00", "2010-5/12",
                            "12/5/2010", "2010-05-12 14:30:05x", "2010-05-12 14:3"})
        EXPECT_FALSE(ParseDateTime(bad)) << bad;
}

TEST(DateTimeTest, FormatsAndLeavesOutMidnight)
{
    const DateTime noon{2010, 5, 2, 9, 5, 1};
    EXPECT_EQ(FormatDateTime(noon), "2010-05-02 09:05:01");
    EXPECT_EQ(DefaultDateTimeText(noon), "2010-05-02 09:05:01");
    EXPECT_EQ(DefaultDateTimeText({2010, 5, 2, 0, 0, 0}), "2010-05-02");
    EXPECT_EQ(FromSeconds(ToSeconds(noon)), noon);
    EXPECT_EQ(ToSeconds({2010, 3, 1, 0, 0, 0}) - ToSeconds({2010, 2, 28, 0, 0, 0}), 86400);
}

TEST(NumberTest, ShortestTextWithoutFloatingPointNoise)
{
    struct Case
    {
        double value;
        const char* text;
    } cases[] = {{2999, "2999"}, {2999.5, "2999.5"}, {0.1 + 0.2, "0.3"},     {11095.4, "11095.4"},
                 {0, "0"},       {-12.25, "-12.25"}, {3 * 1099.9, "3299.7"}, {1234567.89, "1234567.89"}};
    for (const auto& c : cases)
        EXPECT_EQ(FloatToText(c.value), c.text) << c.value;
    EXPECT_EQ(ParseNumber(" 2999.5 "), 2999.5);
    EXPECT_EQ(ParseNumber("2999"), 2999.0);
    for (const char* bad : {"", "abc", "12,5", "1.2.3", "nan"})
        EXPECT_FALSE(ParseNumber(bad)) << bad;
}

// What users and files see of a number is plain digits at every magnitude: a price of 0.00001 or
// of 1000000000000000 never turns into "1e-05" or "1e+15".
TEST(NumberTest, PlainDecimalsAtEveryMagnitude)
{
    struct Case
    {
        double value;
        const char* shown;   // FloatToText: 15 significant digits at most
        const char* carried; // PlainDecimalText: every digit the value has
    } cases[] = {
        {0.00001, "0.00001", "0.00001"},
        {1000000000000000, "1000000000000000", "1000000000000000"},
        {123456789012.5, "123456789012.5", "123456789012.5"},
        {0.1 + 0.2, "0.3", "0.30000000000000004"},
        {2.5e-10, "0.00000000025", "0.00000000025"},
        {-1e16, "-10000000000000000", "-10000000000000000"},
        {1234567890123456789.0, "1234567890123460000", "1234567890123456800"},
        {0.123456789012345, "0.123456789012345", "0.123456789012345"},
        {1234567890123.456, "1234567890123.46", "1234567890123.456"},
        {-2999.5, "-2999.5", "-2999.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToText(c.value), c.shown);
        EXPECT_EQ(PlainDecimalText(c.value), c.carried);
        EXPECT_EQ(ParseNumber(PlainDecimalText(c.value)), c.value) << c.carried;
        EXPECT_EQ(ParseExactDecimal(PlainDecimalText(c.value)), c.value) << c.carried;
    }
    // Below the normal range a double has fewer digits than it shows: 5e-324 holds
    // 4.9406564584124654e-324, and 15 digits of that are what the cell shows.
    const double smallest = std::numeric_limits<double>::denorm_min();
    EXPECT_EQ(FloatToText(smallest), "0." + std::string(323, '0') + "494065645841247");
    EXPECT_EQ(PlainDecimalText(smallest), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(FixedDecimalText(2999.456, 2), "2999.46");
    EXPECT_EQ(FixedDecimalText(1000000000000000, 2), "1000000000000000.00");
    EXPECT_EQ(FixedDecimalText(0.00001, 0), "0");
    EXPECT_EQ(DecimalPlaces("2999.50"), 2);
    EXPECT_EQ(DecimalPlaces("2999"), 0);
}

TEST(NumberTest, ExactDecimalsAreOnlyThoseADoubleKeeps)
{
    for (const char* kept : {"2999.5", "+002999.500", "0.1", "1000000000000000", "-0", "0.30000000000000004"})
        EXPECT_TRUE(ParseExactDecimal(kept)) << kept;
    for (const char* lost :
         {"0.12345678901234567890", "1000000000000000000001", "9007199254740993", "abc", ""})
        EXPECT_FALSE(ParseExactDecimal(lost)) << lost;
}

TEST(NumberTest, ANumberIsWhatItsFifteenDigitsSay)
{
    const struct
    {
        double value;
        bool showable;
        double shown;
    } cases[] = {
        {2999.5, true, 2999.5},
        {0.1, true, 0.1},
        {123456789012345.0, true, 123456789012345.0},
        {0.1 + 0.2, false, 0.3},
        {1234.5678901234567, false, 1234.56789012346},
        {123456789012345.67, false, 123456789012346.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsShowableNumber(c.value), c.showable) << c.value;
        EXPECT_EQ(ShownNumber(c.value), c.shown) << c.value;
    }
    for (double never : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max()})
        EXPECT_FALSE(IsShowableNumber(never)) << never;
}

} // namespace
