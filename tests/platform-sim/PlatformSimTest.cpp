// The local platform server as its users see it: over HTTP, started as its own process.

#include "platform-sim/PlatformSimProcess.h"

#include "core/config/ConfigFile.h"
#include "core/net/Http.h"
#include "core/text/TextHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <iconv.h>

using namespace pellor;
using pellor::test::TempDir;

namespace {

using Record = std::map<std::string, std::string>;

// The records of a list answer: every <tag>...</tag> element with its child elements' texts.
std::vector<Record> Records(const std::string& xml, const std::string& tag)
{
    // Scans left to right, pairing each opening tag with the first closing tag after it, so
    // records are taken as flat. An unclosed last record ends the scan. Children are stored by
    // element name, so a repeated child keeps only its last text.
    std::vector<Record> records;
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    for (std::size_t pos = 0; (pos = xml.find(open, pos)) != std::string::npos;) {
        std::size_t end = xml.find(close, pos);
        if (end == std::string::npos)
            break;
        std::string inner = xml.substr(pos + open.size(), end - pos - open.size());
        Record r;
        // Each '<' inside a record starts a child name that runs to the next '>', and its value
        // runs to the matching "</name>". For "<id>5</id><pdName>冰箱</pdName>" this yields id=5 and
        // pdName=冰箱. A child carrying attributes would get them as part of its name.
        for (std::size_t p = 0; (p = inner.find('<', p)) != std::string::npos;) {
            std::size_t nameEnd = inner.find('>', p);
            std::string name = inner.substr(p + 1, nameEnd - p - 1);
            std::size_t valueEnd = inner.find("</" + name + ">", nameEnd);
            r[name] = inner.substr(nameEnd + 1, valueEnd - nameEnd - 1);
            // Steps past the closing tag: "</", the name and ">" are name.size()+3 characters,
            // five for "id".
            p = valueEnd + name.size() + 3;
        }
        records.push_back(r);
        pos = end + close.size();
    }
    return records;
}

// The page's body as the login browser reads it: the text between the body tags, trimmed.
std::string BodyText(const std::string& html)
{
    std::size_t start = html.find("<body>");
    std::size_t end = html.find("</body>");
    if (start == std::string::npos || end == std::string::npos)
        return {};
    // 6 is the length of "<body>". Only the first body pair of the page is used.
    return Trim(html.substr(start + 6, end - start - 6));
}

// Returns the raw text of the first title element without trimming, so a trailing blank stays
// visible to exact comparisons. Returns empty when either tag is missing.
std::string Title(const std::string& html)
{
    std::size_t start = html.find("<title>");
    std::size_t end = html.find("</title>");
    if (start == std::string::npos || end == std::string::npos)
        return {};
    return html.substr(start + 7, end - start - 7);
}

std::string Header(const SimHttpAnswer& answer, const std::string& name)
{
    // Searches a lowercased copy so header names match in any case; the name passed in must itself
    // be lowercase. Lowercasing keeps every byte in place, so positions found in the copy index
    // the original headers, whose values keep their case. The value runs from after the colon to
    // the next CRLF and is trimmed.
    std::string lower = answer.headers;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::size_t pos = lower.find(name + ":");
    if (pos == std::string::npos)
        return {};
    std::size_t end = answer.headers.find("\r\n", pos);
    return Trim(answer.headers.substr(pos + name.size() + 1, end - pos - name.size() - 1));
}

// Builds the query in the client's shape, starting with "?&". The user name is percent-encoded but
// the password is not, so a '&' in it arrives raw and splits the password across two query pieces.
// The fixed rnd value lets the log be matched exactly.
std::string LoginTarget(const std::string& user, const std::string& pass, const std::string& usbkey = "T-100",
                        const std::string& v = "2")
{
    return "/service/login?&username=" + UrlEncode(user) + "&pass=" + pass + "&usbkey=" + usbkey +
           "&type=2&v=" + v + "&rnd=10:20:30";
}

std::string GbkToUtf8(const std::string& gbk)
{
    // Converts in one iconv call into a buffer twice the input size plus slack. A GBK double-byte
    // character becomes at most three UTF-8 bytes and ASCII stays one, so the buffer is large
    // enough. An invalid or incomplete sequence makes iconv return -1 and the function throw, and
    // the unused tail, counted by outLeft, is cut off.
    iconv_t cd = iconv_open("UTF-8", "GBK");
    std::string out(gbk.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size(), outLeft = out.size();
    char* outPtr = out.data();
    std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        throw std::runtime_error("not GBK");
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

// --- login -----------------------------------------------------------------------------------

TEST(PlatformSimLogin, AnswersEveryOutcomeWithTheRecordGrammar)
{
    TempDir dir;
    const std::string logFile = dir.file("requests.log");
    // The --account option adds the account whose password holds '&', used by the case of that
    // name below. --log makes the server also write each logged request line to the file.
    PlatformSimProcess sim({"--account", "amp:p&q1:2:测试卖场:2", "--log", logFile});
    struct Case
    {
        const char* name;
        std::string target;
        std::string record;
    };
    // Each expected record is the trimmed body text. A login that succeeds starts with "1@", a
    // refusal is "0@@@" followed by the message, and every record ends in '@'. Blank and empty
    // terminal entries must pass through unchanged.
    const Case cases[] = {
        {"store user", LoginTarget("md001", "md123456"), "1@2@合肥市长江中路家电卖场@QZV2@2T-100@"},
        {"county user", LoginTarget("xz001", "xz123456"), "1@1@肥西县三河镇家电服务站@QZV2@1T-100@"},
        {"Chinese user name, second terminal", LoginTarget("王店长", "wang8888"),
         "1@2@芜湖市中山路家电商场@QZV2@4T-100@2WH-0002@"},
        {"blank and empty terminal entries", LoginTarget("xz002", "xz123456"),
         "1@1@六安市城北乡家电下乡网点@QZV2@3T-100@ 1LA-0007 @@3LA-0008@"},
        {"no terminal key: four fields and the final '@'", LoginTarget("md001", "md123456", ""),
         "1@2@合肥市长江中路家电卖场@QZV2@"},
        {"password holding '&'", LoginTarget("amp", "p&q1"), "1@2@测试卖场@QZV2@2T-100@"},
        {"wrong password", LoginTarget("md001", "md12345"), "0@@@用户名或密码错误，请重新输入!@"},
        {"unknown user", LoginTarget("nobody", "x"), "0@@@用户不存在，请先申请账户!@"},
        {"old client", LoginTarget("md001", "md123456", "T-100", "1"),
         "0@@@客户端版本过低，请下载新版客户端!@"},
        {"must bind", LoginTarget("bind001", "bind1234"),
         "0@@@com.zunf.qzv.web.struts.LoginAction.client.login.bind@"},
        {"must register", LoginTarget("reg001", "reg12345"),
         "0@@@com.zunf.qzv.web.struts.LoginAction.client.login.register@"},
        {"bind user with a wrong password", LoginTarget("bind001", "x"),
         "0@@@用户名或密码错误，请重新输入!@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimHttpAnswer answer = sim.get(c.target);
        EXPECT_EQ(answer.status, 200);
        // Every answer, refusal or not, must declare UTF-8, since the records hold Chinese text.
        EXPECT_NE(Header(answer, "content-type").find("charset=UTF-8"), std::string::npos);
        EXPECT_EQ(BodyText(answer.body), c.record);
    }

    // The log keeps everything but the password, also the part after a '&' inside it.
    std::string log = sim.requestLog();
    // "pass" must not appear even as a parameter name: the whole parameter is dropped, not just
    // its value.
    EXPECT_EQ(log.find("pass"), std::string::npos) << log;
    EXPECT_EQ(log.find("md123456"), std::string::npos);
    // "q1" is the part of "p&q1" after the '&', which the raw '&' puts into the query as a
    // separate piece. It must vanish from the log as well.
    EXPECT_EQ(log.find("q1"), std::string::npos);
    // The Chinese user's request is logged with the name percent-encoded as sent, the pass
    // parameter removed and the rest of the query in its order.
    EXPECT_NE(
        log.find(
            "GET /service/login?&username=%E7%8E%8B%E5%BA%97%E9%95%BF&usbkey=T-100&type=2&v=2&rnd=10:20:30"),
        std::string::npos)
        << log;
    // No control request may appear in the log.
    EXPECT_EQ(log.find("/control/"), std::string::npos);

    std::ifstream file(logFile);
    std::stringstream written;
    written << file.rdbuf();
    // The file is read after all requests, so it must already hold every line requestLog reports.
    EXPECT_EQ(written.str(), log) << "the log file holds the same lines as they happen";
}

TEST(PlatformSimLogin, PrintsThePortAndTheDemoAccounts)
{
    // Without options the server serves its demo accounts. port() must be a real port, and baseUrl
    // must point at the loopback address on that port.
    PlatformSimProcess sim;
    EXPECT_GT(sim.port(), 0);
    EXPECT_EQ(sim.baseUrl(), "http://127.0.0.1:" + std::to_string(sim.port()));
    std::string accounts = sim.get("/control/accounts").body;
    // Every printed account logs in as printed.
    std::size_t lines = 0;
    // Each "account " line is split on blanks, with pos+8 skipping that prefix. words[0] and
    // words[1] are used to log in. The third and fourth words, with fixed prefixes of 10 and 6
    // characters cut off, must be the second and third fields of a record that succeeds.
    for (std::size_t pos = 0; (pos = accounts.find("account ", pos)) != std::string::npos; ++lines) {
        std::size_t end = accounts.find('\n', pos);
        std::vector<std::string> words = SplitDelimited(accounts.substr(pos + 8, end - pos - 8), ' ');
        ASSERT_GE(words.size(), 4u);
        std::string record = BodyText(sim.get(LoginTarget(words[0], words[1])).body);
        // Accounts that must bind or register answer with the LoginAction message instead of a
        // "1@" record, so either shape passes. rfind(..., 0) == 0 tests for a prefix.
        EXPECT_TRUE(record.rfind("1@" + words[2].substr(10) + "@" + words[3].substr(6) + "@", 0) == 0 ||
                    record.find("LoginAction.client.login") != std::string::npos)
            << record;
        pos = end;
    }
    // At least five account lines must have been printed and tried.
    EXPECT_GE(lines, 5u);
}

// --- sales and returns lists ---------------------------------------------------------------

class PlatformSimLists : public ::testing::Test
{
protected:
    // One server process is shared by every test of the suite, so 400 sales over 60 days with
    // returns are generated once. The tests here only read from it.
    static void SetUpTestSuite()
    {
        sim = new PlatformSimProcess({"--sales", "400", "--days", "60", "--return-rate", "80"});
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    // An empty argument leaves that programme's limit empty, which asks for all of its records.
    static std::string sales(const std::string& jdxx, const std::string& yjhx)
    {
        return sim->get("/service/sales?usbkey=T-1&jdxxid=" + jdxx + "&yjhxid=" + yjhx).body;
    }
    static std::string returns(const std::string& jdxx, const std::string& yjhx)
    {
        // The returns limits are dates rather than ids, and callers pass them already URL-encoded.
        return sim->get("/service/returns?usbkey=T-1&ftype=2&jdxxdate=" + jdxx + "&yjhxdate=" + yjhx).body;
    }
    static PlatformSimProcess* sim;
};
// Stays null until SetUpTestSuite runs.
PlatformSimProcess* PlatformSimLists::sim = nullptr;

TEST_F(PlatformSimLists, FullSalesListIsWellFormedAndReadsLikeRetail)
{
    std::string xml = sales("", "");
    // rfind(..., 0) checks the prolog and root as a prefix; 80 characters are printed on failure.
    ASSERT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sell>\n", 0), 0u) << xml.substr(0, 80);
    // The list must end with the root's closing tag and a newline, 8 characters.
    EXPECT_EQ(xml.substr(xml.size() - 8), "</sell>\n");
    std::vector<Record> all = Records(xml, "sellInfo");
    ASSERT_EQ(all.size(), 400u);
    std::set<std::string> programmes, categories;
    long long previousId = 0;
    std::string previousDay;
    for (const Record& r : all) {
        // Seven children per sale. The loop reads all seven by at(), which throws if one is
        // missing.
        ASSERT_EQ(r.size(), 7u);
        programmes.insert(r.at("ownSys"));
        categories.insert(r.at("pdName"));
        long long id = std::stoll(r.at("id"));
        // Ids rise strictly across the whole list, not just within a programme. Dates never fall:
        // the first 10 of the 19 date characters are the day and compare correctly as text.
        EXPECT_GT(id, previousId);
        previousId = id;
        const std::string& date = r.at("sellDate");
        ASSERT_EQ(date.size(), 19u) << date;
        EXPECT_GE(date.substr(0, 10), previousDay);
        previousDay = date.substr(0, 10);
        // Prices hold digits and dots only.
        EXPECT_EQ(r.at("sellPrice").find_first_not_of("0123456789."), std::string::npos) << r.at("sellPrice");
        EXPECT_FALSE(r.at("brandName").empty());
        EXPECT_FALSE(r.at("mdName").empty());
    }
    EXPECT_EQ(programmes, (std::set<std::string>{"1", "2"}));
    EXPECT_TRUE(categories.count("空调") && categories.count("冰箱") && categories.count("洗衣机") &&
                categories.count("彩电"));
    // The first 7 date characters give year and month, so the first and last sales must fall in
    // different months.
    EXPECT_NE(all.front().at("sellDate").substr(0, 7), all.back().at("sellDate").substr(0, 7))
        << "sales spread over more than one month";
}

TEST_F(PlatformSimLists, SalesAfterTheHighestHeldNumberPerProgramme)
{
    std::vector<Record> all = Records(sales("", ""), "sellInfo");
    ASSERT_EQ(all.size(), 400u);
    // Limits taken from the middle of each programme, and one programme left empty (= all of it).
    std::vector<long long> jdxxIds, yjhxIds;
    for (const Record& r : all)
        (r.at("ownSys") == "1" ? jdxxIds : yjhxIds).push_back(std::stoll(r.at("id")));
    struct Case
    {
        std::string jdxx, yjhx;
    };
    // Cases: the middle jdxx id with an id a third into yjhx; the last jdxx id alone, keeping all
    // of yjhx; the reverse; both last ids, which leave nothing; and the small limits "0" and "1".
    const Case cases[] = {
        {std::to_string(jdxxIds[jdxxIds.size() / 2]), std::to_string(yjhxIds[yjhxIds.size() / 3])},
        {std::to_string(jdxxIds.back()), ""},
        {"", std::to_string(yjhxIds.back())},
        {std::to_string(jdxxIds.back()), std::to_string(yjhxIds.back())},
        {"0", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("jdxxid=" + c.jdxx + " yjhxid=" + c.yjhx);
        std::vector<std::string> expected;
        // The expected list keeps the full list's order. A sale stays when its own programme's
        // limit is empty or its id is strictly greater, so the sale at the limit itself drops out.
        for (const Record& r : all) {
            const std::string& limit = r.at("ownSys") == "1" ? c.jdxx : c.yjhx;
            if (limit.empty() || std::stoll(r.at("id")) > std::stoll(limit))
                expected.push_back(r.at("id"));
        }
        std::string xml = sales(c.jdxx, c.yjhx);
        std::vector<std::string> got;
        for (const Record& r : Records(xml, "sellInfo"))
            got.push_back(r.at("id"));
        EXPECT_EQ(got, expected);
        if (expected.empty()) {
            // With nothing to list, the root is written as the empty element "<sell/>" on its own
            // line.
            EXPECT_NE(xml.find("\n<sell/>\n"), std::string::npos) << xml;
        }
    }
}

TEST_F(PlatformSimLists, ReturnsAfterTheLatestHeldReturnPerProgramme)
{
    std::vector<Record> sold = Records(sales("", ""), "sellInfo");
    std::map<std::string, Record> saleById;
    for (const Record& r : sold)
        saleById[r.at("id")] = r;
    std::string xml = returns("", "");
    ASSERT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<return>\n", 0), 0u);
    std::vector<Record> all = Records(xml, "returnInfo");
    ASSERT_GT(all.size(), 10u);
    std::vector<std::string> jdxxDates, yjhxDates;
    for (const Record& r : all) {
        // The assertion stops the test before saleById[] could insert an empty record for an
        // unknown id.
        ASSERT_TRUE(saleById.count(r.at("id"))) << "a return names a sale of the store";
        const Record& sale = saleById[r.at("id")];
        EXPECT_EQ(r.at("ownSys"), sale.at("ownSys"));
        // Dates of the same fixed-width format compare correctly as strings, so a return must come
        // strictly after its sale.
        EXPECT_GT(r.at("returnDate"), sale.at("sellDate"));
        (r.at("ownSys") == "1" ? jdxxDates : yjhxDates).push_back(r.at("returnDate"));
    }
    // Both programmes need returns, since the cases below index their date lists.
    ASSERT_FALSE(jdxxDates.empty());
    ASSERT_FALSE(yjhxDates.empty());
    // Sorting lets front(), back() and the fractions pick the earliest, latest and in-between
    // return dates of each programme.
    std::sort(jdxxDates.begin(), jdxxDates.end());
    std::sort(yjhxDates.begin(), yjhxDates.end());

    struct Case
    {
        std::string jdxx, yjhx;
    };
    const Case cases[] = {
        {jdxxDates[jdxxDates.size() / 2], yjhxDates[yjhxDates.size() / 4]},
        {jdxxDates.back(), ""},
        {"", yjhxDates.front()},
        {jdxxDates.back(), yjhxDates.back()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("jdxxdate=" + c.jdxx + " yjhxdate=" + c.yjhx);
        std::vector<std::string> expected;
        for (const Record& r : all) {
            const std::string& after = r.at("ownSys") == "1" ? c.jdxx : c.yjhx;
            // The date limit is exclusive, as the id limit is: returns dated exactly at the limit,
            // ties included, are dropped.
            if (after.empty() || r.at("returnDate") > after)
                expected.push_back(r.at("id"));
        }
        // The blank between date and time travels encoded, as a browser sends it.
        auto encode = [](std::string t) {
            // Only the first blank is replaced, and the dates hold just the one between date and
            // time. Empty limits pass unchanged, and the expected list uses the unencoded dates.
            if (auto blank = t.find(' '); blank != std::string::npos)
                t.replace(blank, 1, "%20");
            return t;
        };
        std::vector<std::string> got;
        for (const Record& r : Records(returns(encode(c.jdxx), encode(c.yjhx)), "returnInfo"))
            got.push_back(r.at("id"));
        EXPECT_EQ(got, expected);
    }
}

// The lists are many megabytes; a client that offers brotli (libcurl does) must get them as gzip
// or plain, never in the library's slowest encoding, and must read the same records either way.
TEST_F(PlatformSimLists, OfferedBrotliIsAnsweredWithGzipOrPlain)
{
    const std::string target = "/service/sales?usbkey=T-1&jdxxid=&yjhxid=";
    // Brotli alone must get no coding. Gzip must win whenever it is offered, even when brotli
    // carries the higher q weight.
    const struct
    {
        const char* offered;
        const char* expected; // Content-Encoding of the answer, "" for none
    } cases[] = {
        {"br", ""},
        {"br, gzip", "gzip"},
        {"deflate, gzip, br, zstd", "gzip"},
        {"br;q=1.0, gzip;q=0.5", "gzip"},
        {"gzip", "gzip"},
    };
    for (const auto& c : cases) {
        // The curl command line sends the header exactly as written. -D - prints the answer's
        // headers to standard output and -o /dev/null drops the body, so the pipe carries headers
        // only.
        const std::string command =
            "curl -s -D - -o /dev/null -H 'Accept-Encoding: " + std::string(c.offered) + "' '" +
            sim->baseUrl() + target + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string headers;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            headers.append(buffer, n);
        // pclose gives curl's exit status, 0 when the transfer succeeded.
        ASSERT_EQ(::pclose(pipe), 0) << command;
        std::string lower = ToLowerAscii(headers);
        std::size_t at = lower.find("content-encoding: ");
        std::string coding =
            at == std::string::npos ? "" : lower.substr(at + 18, lower.find('\r', at) - at - 18);
        EXPECT_EQ(coding, c.expected) << c.offered;
    }
    // The body fetched through FetchUrl must equal the plain answer, so the chosen coding carries
    // the same records.
    EXPECT_EQ(FetchUrl(sim->baseUrl() + target), sales("", ""));
}

TEST_F(PlatformSimLists, UnreadableLimitsGiveTheServletErrorPage)
{
    // A non-numeric id and a date in month 13 are both unreadable limits.
    for (const std::string& target :
         {std::string("/service/sales?usbkey=T&jdxxid=abc&yjhxid="),
          std::string("/service/returns?usbkey=T&jdxxdate=2009-13-01&yjhxdate=")}) {
        SimHttpAnswer answer = sim->get(target);
        EXPECT_EQ(answer.status, 500) << target;
        EXPECT_EQ(Title(answer.body), "500 Servlet Exception");
    }
}

TEST(PlatformSimData, SameSeedSameBytesOtherSeedOtherData)
{
    const std::string target = "/service/sales?usbkey=T&jdxxid=&yjhxid=";
    // Three separate processes share no state, so equal bytes from a and b can only come from the
    // seed.
    PlatformSimProcess a({"--sales", "300", "--seed", "7"});
    PlatformSimProcess b({"--sales", "300", "--seed", "7"});
    PlatformSimProcess c({"--sales", "300", "--seed", "8"});
    std::string first = a.get(target).body;
    EXPECT_EQ(first, b.get(target).body);
    EXPECT_NE(first, c.get(target).body);
    EXPECT_EQ(Records(first, "sellInfo").size(), 300u);
}

TEST(PlatformSimData, GbkAnswerHoldsTheSameRecords)
{
    const std::string target = "/service/sales?usbkey=T&jdxxid=&yjhxid=";
    PlatformSimProcess sim({"--sales", "200"});
    std::string utf8 = sim.get(target).body;
    // Switches the running server's XML encoding; the UTF-8 answer above was taken before the
    // switch.
    sim.get("/control/xml-encoding?value=gbk");
    SimHttpAnswer gbk = sim.get(target);
    EXPECT_NE(Header(gbk, "content-type").find("GBK"), std::string::npos);
    ASSERT_EQ(gbk.body.rfind("<?xml version=\"1.0\" encoding=\"GBK\"?>\n", 0), 0u);
    EXPECT_NE(gbk.body, utf8) << "the names are written in GBK";
    std::string back = GbkToUtf8(gbk.body);
    // Everything from the first newline on must match after conversion. The prolog line is skipped
    // because it names GBK in one body and UTF-8 in the other.
    EXPECT_EQ(back.substr(back.find('\n')), utf8.substr(utf8.find('\n')));
}

// --- faults ----------------------------------------------------------------------------------

TEST(PlatformSimFaults, EveryKindChangesTheAnswerAsNamed)
{
    // Small values keep the run short; the oversized case below expects at least 2 MiB from
    // "--oversized-mb 2".
    PlatformSimProcess sim({"--sales", "30", "--oversized-mb", "2", "--slow-ms", "10", "--trickle-ms", "1",
                            "--stall-seconds", "1"});
    const std::string target = "/service/sales?usbkey=T&jdxxid=&yjhxid=";
    // The unfaulted answer: the reference for several cases and the answer expected again after
    // each fault is cleared.
    const std::string sound = sim.get(target).body;
    ASSERT_EQ(Records(sound, "sellInfo").size(), 30u);

    // True only when the request gets no HTTP answer at all, which sim.get reports by throwing
    // runtime_error. An answer with any status counts as false.
    auto noHttpAnswer = [&] {
        try {
            sim.get(target);
        } catch (const std::runtime_error&) {
            return true;
        }
        return false;
    };
    struct Case
    {
        const char* kind;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"refuse", [&] { EXPECT_TRUE(noHttpAnswer()); }},
        {"stall", [&] { EXPECT_TRUE(noHttpAnswer()); }},
        {"slow", [&] { EXPECT_EQ(sim.get(target).body, sound); }},
        {"trickle",
         [&] {
             // A short answer, a byte at a time.
             sim.clearFaults();
             // The sales fault is cleared and trickle is set on the short banner configuration
             // instead, so the byte-at-a-time pacing covers only a few dozen bytes.
             sim.setFault("banner-config", "trickle");
             EXPECT_EQ(sim.get("/banner/config.ini").body,
                       "flash1.qzv=2009.06.01\r\nflash2.qzv=2009.06.01\r\n");
         }},
        {"http500",
         [&] {
             SimHttpAnswer a = sim.get(target);
             EXPECT_EQ(a.status, 500);
             EXPECT_EQ(Title(a.body), "500 Servlet Exception");
         }},
        {"http404",
         [&] {
             SimHttpAnswer a = sim.get(target);
             EXPECT_EQ(a.status, 404);
             EXPECT_EQ(Title(a.body), "HTTP 404 未找到");
         }},
        {"html200",
         [&] {
             SimHttpAnswer a = sim.get(target);
             EXPECT_EQ(a.status, 200);
             EXPECT_EQ(Title(a.body), "该页无法显示");
         }},
        {"empty",
         [&] {
             SimHttpAnswer a = sim.get(target);
             EXPECT_EQ(a.status, 200);
             EXPECT_TRUE(a.body.empty());
         }},
        {"truncated",
         [&] {
             std::string body = sim.get(target).body;
             EXPECT_FALSE(body.empty());
             EXPECT_LT(body.size(), sound.size());
             // compare gives 0 when the truncated body equals the sound answer's first body.size()
             // bytes.
             EXPECT_EQ(sound.compare(0, body.size(), body), 0) << "a prefix of the sound answer";
         }},
        {"cutoff",
         [&] {
             SimHttpAnswer a = sim.get(target);
             // The answer declares a content-length larger than the bytes that arrive, and sim.get
             // still returns what came.
             EXPECT_LT(a.body.size(), std::stoul(Header(a, "content-length")));
         }},
        {"garbage", [&] { EXPECT_EQ(sim.get(target).body.size(), 4096u); }},
        {"wrongroot",
         [&] {
             std::string body = sim.get(target).body;
             // The root is renamed to data, and no sell tag is left.
             EXPECT_NE(body.find("\n<data>\n"), std::string::npos);
             EXPECT_EQ(body.find("<sell>"), std::string::npos);
             EXPECT_EQ(body.find("</sell>"), std::string::npos);
         }},
        {"rootattr", [&] { EXPECT_NE(sim.get(target).body.find("\n<sell xmlns=\""), std::string::npos); }},
        {"missingfield",
         [&] {
             std::vector<Record> records = Records(sim.get(target).body, "sellInfo");
             ASSERT_EQ(records.size(), 30u);
             // Only the second record loses its sellDate while the first keeps it, so the fault
             // hits one record, not all.
             EXPECT_EQ(records[1].count("sellDate"), 0u);
             EXPECT_EQ(records[0].count("sellDate"), 1u);
         }},
        {"baddate",
         [&] { EXPECT_EQ(Records(sim.get(target).body, "sellInfo")[1].at("sellDate"), "上月底"); }},
        {"badrecord",
         [&] {
             // The store's middle sale, and it alone, in every answer that lists it.
             const std::vector<Record> soundRecords = Records(sound, "sellInfo");
             // The answer must equal the sound one except at index 15, the middle of 30 sales,
             // whose date becomes all zeros.
             const std::vector<Record> records = Records(sim.get(target).body, "sellInfo");
             ASSERT_EQ(records.size(), 30u);
             for (std::size_t i = 0; i < records.size(); ++i) {
                 Record expected = soundRecords[i];
                 if (i == 15)
                     expected["sellDate"] = "0000-00-00 00:00:00";
                 EXPECT_EQ(records[i], expected) << i;
             }
             // Ids rise across the whole list, so taking the first sale's id as the limit for both
             // programmes drops only that sale. That leaves 29, and the bad sale moves from index
             // 15 to 14: the fault follows the sale, not its position.
             const std::string first = soundRecords[0].at("id");
             const std::vector<Record> later = Records(
                 sim.get("/service/sales?usbkey=T&jdxxid=" + first + "&yjhxid=" + first).body, "sellInfo");
             ASSERT_EQ(later.size(), 29u);
             EXPECT_EQ(later[14].at("sellDate"), "0000-00-00 00:00:00");
             // With the middle id as limit, the bad sale is itself excluded, so no listed record
             // may carry the zero date.
             const std::string middle = soundRecords[15].at("id");
             for (const Record& r :
                  Records(sim.get("/service/sales?usbkey=T&jdxxid=" + middle + "&yjhxid=" + middle).body,
                          "sellInfo"))
                 EXPECT_NE(r.at("sellDate"), "0000-00-00 00:00:00");
         }},
        {"doctype",
         [&] {
             std::string body = sim.get(target).body;
             EXPECT_NE(body.find("<!DOCTYPE sell ["), std::string::npos);
             // The DOCTYPE declares entities built from repeated references to the one before,
             // with lol9 referring to lol8.
             EXPECT_NE(body.find("<!ENTITY lol9 \"&lol8;&lol8;"), std::string::npos);
             EXPECT_NE(body.find("\n<sell>\n"), std::string::npos)
                 << "the right root, so only the entities harm";
         }},
        {"xxe",
         [&] {
             std::string body = sim.get(target).body;
             // Two external entities are declared: one naming a local file, one naming this
             // server's /probe/entity address.
             EXPECT_NE(body.find("SYSTEM \"file:///etc/passwd\""), std::string::npos);
             EXPECT_NE(body.find("SYSTEM \"" + sim.baseUrl() + "/probe/entity\""), std::string::npos);
         }},
        {"xxe-dtd",
         [&] { EXPECT_NE(sim.get(target).body.find("<!ENTITY % remote SYSTEM"), std::string::npos); }},
        {"oversized",
         [&] {
             std::string body = sim.get(target).body;
             // The oversized answer is still a complete document ending in the root's closing tag.
             EXPECT_GE(body.size(), 2u * 1024 * 1024);
             EXPECT_EQ(body.substr(body.size() - 8), "</sell>\n");
         }},
        {"otherendpoint", [&] { EXPECT_NE(sim.get(target).body.find("\n<return"), std::string::npos); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each kind is set on the sales endpoint, checked, cleared, and followed by a check for
        // the sound answer, so a fault that outlived clearFaults fails at once.
        sim.setFault("sales", c.kind);
        c.check();
        sim.clearFaults();
        EXPECT_EQ(sim.get(target).body, sound) << "sound again once cleared";
    }
    // The server still serves after every kind of fault.
    EXPECT_EQ(sim.get("/control/health").body, "ok\n");
}

TEST(PlatformSimFaults, CountedAndScopedFaults)
{
    // "returns=http500:1" names the endpoint, the kind and, after the colon, how many answers get
    // the fault.
    PlatformSimProcess sim({"--sales", "5", "--fault", "returns=http500:1"});
    const std::string sales = "/service/sales?usbkey=T&jdxxid=&yjhxid=";
    const std::string returns = "/service/returns?usbkey=T&jdxxdate=&yjhxdate=";

    // From the command line, for one answer only.
    EXPECT_EQ(sim.get(returns).status, 500);
    EXPECT_EQ(sim.get(returns).status, 200);

    // A counted fault by control request.
    sim.setFault("sales", "html200", 2);
    EXPECT_EQ(Title(sim.get(sales).body), "该页无法显示");
    EXPECT_EQ(Title(sim.get(sales).body), "该页无法显示");
    EXPECT_NE(sim.get(sales).body.find("<sell>"), std::string::npos);

    // A group fault reaches every page but no service; a page's own fault wins over its group's.
    sim.setFault("pages", "http500");
    sim.setFault("faq", "http404");
    EXPECT_EQ(sim.get("/pages/guide").status, 500);
    EXPECT_EQ(sim.get("/pages/faq").status, 404);
    EXPECT_EQ(sim.get(sales).status, 200);
    // Kind "none" removes only the page's own fault, so the group's fault reaches faq again.
    sim.setFault("faq", "none");
    EXPECT_EQ(sim.get("/pages/faq").status, 500);
    sim.clearFaults();
    EXPECT_EQ(sim.get("/pages/faq").status, 200);

    // An unknown kind is refused by throwing. A request to a port nothing listens on throws too,
    // as the refusing faults above do.
    EXPECT_THROW(sim.setFault("sales", "explode"), std::runtime_error);
    EXPECT_THROW(SimHttpGet(PlatformSimProcess::unusedPort(), "/"), std::runtime_error);
}

TEST(PlatformSimFaults, LoginAndBannerEndpointsTakeFaultsToo)
{
    PlatformSimProcess sim;
    sim.setFault("login", "html200");
    // Under html200 the login body is an HTML page whose text starts with an h1 heading instead of
    // a record.
    EXPECT_EQ(BodyText(sim.get(LoginTarget("md001", "md123456")).body).rfind("<h1>", 0), 0u);
    sim.setFault("login", "refuse");
    EXPECT_THROW(sim.get(LoginTarget("md001", "md123456")), std::runtime_error);
    sim.setFault("flash2", "empty");
    // A fault on one banner file leaves the other file unaffected.
    EXPECT_TRUE(sim.get("/banner/flash2.qzv?rand").body.empty());
    EXPECT_FALSE(sim.get("/banner/flash1.qzv?rand").body.empty());
}

// --- banner folder ---------------------------------------------------------------------------

TEST(PlatformSimBanner, VersionsChangeWhileRunning)
{
    PlatformSimProcess sim({"--banner", "1.0,1.0"});
    // The query the client appends after config.ini does not change the answer.
    EXPECT_EQ(sim.get("/banner/config.ini?rand2009-06-01%2010:00:00").body,
              "flash1.qzv=1.0\r\nflash2.qzv=1.0\r\n");
    std::string before1 = sim.get("/banner/flash1.qzv?rand").body;
    std::string before2 = sim.get("/banner/flash2.qzv?rand").body;
    // The banners are GIF images: the GIF89a signature first and the ';' trailer byte last.
    ASSERT_EQ(before1.rfind("GIF89a", 0), 0u);
    EXPECT_EQ(before1.back(), ';');
    EXPECT_NE(before1, before2) << "the two banners differ";

    // Raising only flash2's version changes only flash2's bytes; flash1 stays identical.
    sim.setBannerVersions("1.0", "2.0");
    EXPECT_EQ(sim.get("/banner/config.ini").body, "flash1.qzv=1.0\r\nflash2.qzv=2.0\r\n");
    EXPECT_EQ(sim.get("/banner/flash1.qzv").body, before1);
    EXPECT_NE(sim.get("/banner/flash2.qzv").body, before2);

    // The one-line layout answers with the new configuration, and config.ini keeps serving it
    // afterwards.
    EXPECT_EQ(sim.get("/control/banner?layout=one-line").body, "flash1.qzv=1.0\r\n");
    EXPECT_EQ(sim.get("/banner/config.ini").body, "flash1.qzv=1.0\r\n");
}

// --- configuration and pages ------------------------------------------------------------------

TEST(PlatformSimConfig, WrittenConfigurationLeadsToLivePages)
{
    PlatformSimProcess sim;
    TempDir dir;
    // writeConfig writes the file into the temporary folder and returns its path. Every address in
    // it must start with this server's baseUrl.
    std::string path = sim.writeConfig(dir.path());
    ConfigFile config(path);
    ASSERT_TRUE(config.exists());
    const std::string base = sim.baseUrl();

    EXPECT_EQ(config.readString("system", "DownLoad"), "2000-01-01 00:00:00");
    // The first field of each entry is its address. Service addresses end in '?'.
    EXPECT_EQ(ConfigEntryFields(config, "service", "qzvwsdl").at(0), base + "/service/login?");
    EXPECT_EQ(ConfigEntryFields(config, "service", "qzvxs").at(0), base + "/service/sales?");
    EXPECT_EQ(ConfigEntryFields(config, "service", "qzvth").at(0), base + "/service/returns?");
    EXPECT_EQ(ConfigEntryFields(config, "config", "VURL").at(0), base + "/banner/");

    // Every page address of the configuration answers; those meant for the terminal suffix end
    // in '?'.
    const std::vector<std::string> keyed = {"在线商铺", "Advert", "Index1", "Index2", "Index3", "Index4"};
    // Every key of the config section is requested. Keys in the keyed list must end in '?' and get
    // keySeq=T-1 appended, and the others must not end in '?'. VURL names the banner folder, so
    // config.ini is appended to reach a file.
    for (const std::string& key : config.readSection("config")) {
        SCOPED_TRACE(key);
        std::string url = ConfigEntryFields(config, "config", key).at(0);
        ASSERT_EQ(url.rfind(base, 0), 0u);
        bool suffix = std::find(keyed.begin(), keyed.end(), key) != keyed.end();
        EXPECT_EQ(url.back() == '?', suffix);
        std::string target = url.substr(base.size()) + (suffix ? "keySeq=T-1" : "");
        if (key == "VURL")
            target += "config.ini";
        EXPECT_EQ(sim.get(target).status, 200) << target;
    }
    std::string index0 =
        sim.get(ConfigEntryFields(config, "config", "Index0").at(0).substr(base.size())).body;
    EXPECT_NE(Title(index0).find("家电下乡"), std::string::npos);

    // The six module sections: a caption, then items covering every tag and open mode.
    std::set<std::string> tags, modes;
    // Each module section opens with a caption entry of one field, then at least two items whose
    // fields are address, tag and open mode. A missing field is counted as "absent".
    for (const char* section : {"qzv_wdzh", "qzv_kcgl", "qzv_jjhs", "qzv_jdxs", "qzv_zfbt", "qzv_zxts"}) {
        SCOPED_TRACE(section);
        std::vector<std::string> keys = config.readSection(section);
        ASSERT_GE(keys.size(), 3u);
        EXPECT_EQ(ConfigEntryFields(config, section, keys[0]).size(), 1u);
        for (std::size_t i = 1; i < keys.size(); ++i) {
            std::vector<std::string> fields = ConfigEntryFields(config, section, keys[i]);
            tags.insert(fields.size() > 1 ? fields[1] : "absent");
            modes.insert(fields.size() > 2 ? fields[2] : "absent");
            std::string target = fields[0].substr(base.size());
            // Items with mode "1" are requested as listed. All others, including those with no
            // mode, get the terminal key and a Rnd timestamp appended. Each page title must
            // contain the item's key.
            if (fields.size() <= 2 || fields[2] != "1")
                target += "keySeq=T-1&Rnd=2009-06-01%2010:00:00";
            SimHttpAnswer page = sim.get(target);
            EXPECT_EQ(page.status, 200) << target;
            EXPECT_NE(Title(page.body).find(keys[i]), std::string::npos) << Title(page.body);
        }
    }
    // Across the six sections, items must use every tag from 1 to 4 and every mode from 0 to 2,
    // and leave each field out at least once.
    EXPECT_EQ(tags, (std::set<std::string>{"1", "2", "3", "4", "absent"}));
    EXPECT_EQ(modes, (std::set<std::string>{"0", "1", "2", "absent"}));

    // Redirect keys never occur in their own or an earlier key's target.
    std::vector<std::string> redirectKeys = config.readSection("qzv_Other");
    ASSERT_EQ(redirectKeys.size(), 2u);
    // With two redirect keys, the first key's target must not contain that key, and the second
    // key's target must contain neither key.
    for (std::size_t i = 0; i < redirectKeys.size(); ++i)
        for (std::size_t k = 0; k <= i; ++k)
            EXPECT_EQ(ConfigEntryFields(config, "qzv_Other", redirectKeys[i]).at(0).find(redirectKeys[k]),
                      std::string::npos);
}

TEST(PlatformSimPages, PagesTheClientRulesLookAt)
{
    // Sets the host the chat page links to. The .invalid domain never resolves.
    PlatformSimProcess sim({"--chat-host", "chat.example.invalid"});
    SimHttpAnswer welcome = sim.get("/pages/welcome/2?keySeq=T-9&entp_type=2&mod=4&rnd=10:11:12");
    EXPECT_EQ(welcome.status, 200);
    // The welcome page echoes each query parameter in a span whose id is "p-" plus the parameter's
    // name.
    for (const char* echo : {"<span id=\"p-keySeq\">T-9</span>", "<span id=\"p-entp_type\">2</span>",
                             "<span id=\"p-mod\">4</span>", "<span id=\"p-rnd\">10:11:12</span>", "家电销售"})
        EXPECT_NE(welcome.body.find(echo), std::string::npos) << echo;

    EXPECT_EQ(sim.get("/pages/error404").status, 404);
    EXPECT_EQ(Title(sim.get("/pages/error404").body), "HTTP 404 未找到");
    EXPECT_EQ(Title(sim.get("/no/such/page").body), "HTTP 404 未找到");
    EXPECT_EQ(Title(sim.get("/pages/error/1").body), "没有可以显示的页面");
    // The title ends in a blank, so only an exact comparison tells this page from the real 404.
    EXPECT_EQ(Title(sim.get("/pages/error-near").body), "HTTP 404 未找到 ");
    EXPECT_NE(sim.get("/pages/chat").body.find("href=\"http://chat.example.invalid/"), std::string::npos);
    EXPECT_NE(sim.get("/pages/close").body.find("#window.close\""), std::string::npos);
    EXPECT_NE(sim.get("/pages/popup?auto=1").body.find("window.open("), std::string::npos);

    // The empty advertisement has no visible text: nothing but blanks outside tags, comments and
    // scripts.
    std::string advert = BodyText(sim.get("/pages/advert-empty?keySeq=T").body);
    std::string visible;
    // A script block is skipped to just past "</script>" (9 characters), a comment to past "-->"
    // (3), and any other tag to past '>'. All remaining characters are collected as visible text.
    for (std::size_t i = 0; i < advert.size();) {
        if (advert.compare(i, 8, "<script>") == 0)
            i = advert.find("</script>", i) + 9;
        else if (advert.compare(i, 4, "<!--") == 0)
            i = advert.find("-->", i) + 3;
        else if (advert[i] == '<')
            i = advert.find('>', i) + 1;
        else
            visible += advert[i++];
    }
    EXPECT_EQ(Trim(visible), "");
    // The ordinary advert, by contrast, has body text.
    EXPECT_NE(BodyText(sim.get("/pages/advert?keySeq=T").body), "");
}

TEST(PlatformSimPages, FilesComeAsNamedAttachmentsOfTheAskedSize)
{
    PlatformSimProcess sim;
    SimHttpAnswer full = sim.get("/files/price-list");
    EXPECT_EQ(full.status, 200);
    // Without a size parameter the file is 65536 bytes.
    EXPECT_EQ(full.body.size(), 65536u);
    // 家电下乡产品价格表.xls, percent-encoded UTF-8, beside an ASCII stand-in.
    EXPECT_NE(full.headers.find("filename*=UTF-8''%E5%AE%B6%E7%94%B5%E4%B8%8B%E4%B9%A1"), std::string::npos)
        << full.headers;
    // A plain quoted filename is also sent in the attachment disposition.
    EXPECT_NE(full.headers.find("attachment; filename=\""), std::string::npos);

    SimHttpAnswer part = sim.get("/files/price-list?size=100");
    ASSERT_EQ(part.body.size(), 100u);
    // size=100 gives the first 100 bytes of the same content.
    EXPECT_EQ(part.body, full.body.substr(0, 100)); // the same bytes for the same range
    SimHttpAnswer paced = sim.get("/files/notice?size=40000&pace=1");
    // pace=1 changes only the timing: the paced body equals the unpaced one of the same size.
    EXPECT_EQ(paced.body, sim.get("/files/notice?size=40000").body);

    EXPECT_EQ(sim.get("/files/nothing").status, 404);
    // A non-numeric size gives 500, and the counted files fault affects only the next answer.
    EXPECT_EQ(sim.get("/files/notice?size=many").status, 500);
    sim.setFault("files", "http500", 1);
    EXPECT_EQ(sim.get("/files/notice").status, 500);
    EXPECT_EQ(sim.get("/files/notice").status, 200);
}

TEST(PlatformSimPages, HttpsListenerStartsOnceOnLoopback)
{
    PlatformSimProcess sim;
    const std::string first = sim.tlsBaseUrl();
    EXPECT_EQ(first.rfind("https://127.0.0.1:", 0), 0u) << first;
    // A second call must return the same address.
    EXPECT_EQ(sim.tlsBaseUrl(), first);
    // It speaks TLS: a plain request on its port gets no HTTP answer.
    const int port = std::atoi(first.c_str() + std::string("https://127.0.0.1:").size());
    ASSERT_GT(port, 0);
    EXPECT_NE(port, sim.port());
    // A plain request to the TLS port counts as unanswered when it throws or returns a status of 0
    // or less.
    bool plainAnswered = true;
    try {
        plainAnswered = SimHttpGet(port, "/pages/faq", 10).status > 0;
    } catch (const std::exception&) {
        plainAnswered = false;
    }
    EXPECT_FALSE(plainAnswered);
}
