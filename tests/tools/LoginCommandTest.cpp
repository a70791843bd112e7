#include "tools/pellorctl/LoginCommand.h"
#include "core/LoginExchange.h"

#include <cctype>
#include <sstream>

#include <gtest/gtest.h>

#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tools/pellorctl/SalesCommands.h"
#include "tests/support/RunCommand.h"
#include "tests/support/SquidProxy.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

TEST(LoginAnswerText, ReadsTheFields)
{
    struct Case
    {
        const char* text;
        LoginAnswer::Kind kind;
        const char* userType;
        const char* store;
        const char* terminals;
        const char* line3;
    } cases[] = {
        {"1@2@一店@x@", LoginAnswer::Kind::Success, "2", "一店", "", ""},
        {"1@2@一店@x", LoginAnswer::Kind::Invalid, "", "", "", ""},
        {"  \r\n1@2@一店@x@ 2K9 @@\r\n3K10@  ", LoginAnswer::Kind::Success, "2", "一店", "@2K9@3K10@", ""},
        {"1 @2@一店@x@", LoginAnswer::Kind::Invalid, "", "", "", ""},
        {"", LoginAnswer::Kind::Invalid, "", "", "", ""},
        {"<html>1@2@3@4@5", LoginAnswer::Kind::Invalid, "", "", "", ""},
        {"0@@@用户名或密码错误!@", LoginAnswer::Kind::Refused, "", "", "", "用户名或密码错误!"},
        {"0@@@@", LoginAnswer::Kind::Refused, "", "", "", ""},
        {"2@@@x@", LoginAnswer::Kind::Invalid, "", "", "", ""},
        {"1@ 2 @ 一店 @x@", LoginAnswer::Kind::Success, " 2 ", " 一店 ", "", ""},
    };
    for (const Case& c : cases) {
        LoginAnswer answer = ParseLoginAnswer(c.text);
        EXPECT_EQ(answer.kind, c.kind) << c.text;
        EXPECT_EQ(answer.userType, c.userType) << c.text;
        EXPECT_EQ(answer.storeName, c.store) << c.text;
        EXPECT_EQ(answer.terminalList, c.terminals) << c.text;
        EXPECT_EQ(answer.message, c.line3) << c.text;
    }
    EXPECT_EQ(
        HtmlBodyText("<html><head><title>t</title><style>b{}</style></head><body>\n1@2<script>x()</script>"
                     "@<b>店</b>@\n</body></html>"),
        "\n1@2@店@\n");
}

TEST(LoginCommandAgainstPlatform, PrintsTheSessionOrTheMessage)
{
    PlatformSimProcess sim;
    test::TempDir temp;
    sim.writeConfig(temp.path());
    CurrentSession().AppDir = temp.path();
    CurrentSession().TerminalId = "K-LOGIN";
    CurrentSession().TerminalType = "2";

    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"login", "--user", "md001", "--password", "md123456"},
         0,
         "UserType=2\nStoreName=合肥市长江中路家电卖场\nTerminalList=@2K-LOGIN@\n",
         ""},
        {{"login", "--user", "md001", "--password", "wrong"}, 1, "", "用户名或密码错误，请重新输入!\n"},
        {{"login", "--user", "bind001", "--password", "bind1234"}, 1, "", "强制绑定: "},
        {{"login", "--user", " ", "--password", "x"}, 1, "", "请输入用户名!\n"},
        {{"login", "--user", "md001"}, 2, "", "usage"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(RunSalesCommand(c.args, temp.path(), out, err), c.code) << c.args[2];
        EXPECT_EQ(out.str(), c.out) << c.args[2];
        EXPECT_EQ(err.str().rfind(c.err, 0), 0u) << err.str();
    }
    EXPECT_EQ(sim.requestLog().find("wrong"), std::string::npos) << "the log leaves the password out";

    sim.setFault("login", "http500");
    std::ostringstream out, err;
    EXPECT_EQ(RunSalesCommand({"login", "--user", "md001", "--password", "md123456"}, temp.path(), out, err),
              1);
    EXPECT_EQ(err.str(), "访问网络异常，无法登陆!\n");

    CurrentSession().AppDir = temp.path() + "elsewhere/";
    std::ostringstream out2, err2;
    EXPECT_EQ(
        RunSalesCommand({"login", "--user", "md001", "--password", "md123456"}, temp.path(), out2, err2), 1);
    EXPECT_EQ(err2.str(), "配置文件丢失，无法登陆!\n");
}

// However the login fails, the password reaches neither output nor the log: pellorctl runs as a
// store's IT staff run it, against a server that refuses, stalls, is behind a proxy that wants its
// own password, has a certificate nobody trusts, breaks or answers garbage.
TEST(LoginCommandAgainstPlatform, APasswordAppearsNowhereWhateverTheFailure)
{
    const std::string password = "Secr3t!x";
    PlatformSimProcess sim({"--stall-seconds", "30"});
    test::SquidProxy proxy("store", "Pr0xy-pw");
    const std::string refused = "http://127.0.0.1:" + std::to_string(PlatformSimProcess::unusedPort());
    struct Case
    {
        const char* name;
        std::string server;
        const char* fault;
        std::vector<std::string> environment;
        const char* logged; // what the log names as the reason
        std::string output = "访问网络异常，无法登陆!\n";
    } cases[] = {
        {"connection refused", refused, "", {}, "Couldn't connect"},
        {"proxy refusal 407",
         test::SquidProxy::platformUrl(sim.port()),
         "",
         {"http_proxy=" + proxy.address()},
         "status 407",
         "代理服务器 127.0.0.1:" + std::to_string(proxy.port()) + " 拒绝了用户名或密码\n"},
        {"timeout", sim.baseUrl(), "stall", {}, "timed out"},
        {"TLS failure", sim.tlsBaseUrl(), "", {}, "certificate"},
        {"HTTP 500", sim.baseUrl(), "http500", {}, "status 500"},
        {"garbage answer", sim.baseUrl(), "garbage", {}, "not accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir app;
        sim.writeConfig(app.path());
        ConfigFile(app.file("config.dll"))
            .writeString("service", "qzvwsdl", EncodeConfigValue(c.server + "/service/login?"));
        sim.clearFaults();
        if (*c.fault)
            sim.setFault("login", c.fault);
        std::vector<std::string> args{"-u", "http_proxy", "-u", "https_proxy", "-u", "all_proxy"};
        args.insert(args.end(), c.environment.begin(), c.environment.end());
        args.insert(args.end(), {PELLOR_CTL, "--app-dir", app.path(), "login", "--user", "md001",
                                 "--password", password, "--timeout", "3"});
        const test::CommandResult result = test::RunCommand("env", args);
        const std::string log = ReadWholeFile(app.file("pellorctl.log"));
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(result.output, c.output);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        for (const std::string& form :
             {password, PercentEncode(password), UrlEncode(password), std::string("Secr3t")}) {
            EXPECT_EQ(result.output.find(form), std::string::npos) << form << " in " << result.output;
            EXPECT_EQ(log.find(form), std::string::npos) << form << " in " << log;
        }
    }
    EXPECT_NE(proxy.accessLog().find("/407 "), std::string::npos) << proxy.accessLog();
}

// A company proxy that asks for a password, set the Linux way with the password in its address:
// the login and the synchronisation after it go through it, and neither password reaches the log.
TEST(LoginCommandAgainstPlatform, LogsInAndSynchronisesThroughAProxyThatAsksForAPassword)
{
    PlatformSimProcess sim({"--sales", "20"});
    test::SquidProxy proxy("store", "Pr0xy:pw@1");
    test::TempDir app;
    sim.writeConfig(app.path());
    test::SquidProxy::pointConfigAtPlatformHost(app.file("config.dll"), sim.port());
    const std::string withPassword = "http://store:Pr0xy%3Apw%401@127.0.0.1:" + std::to_string(proxy.port());
    struct Case
    {
        const char* name;
        std::string proxyAddress;
        int exitCode;
        std::string output;
    } cases[] = {
        {"without the proxy's password", proxy.address(), 1,
         "代理服务器 127.0.0.1:" + std::to_string(proxy.port()) + " 拒绝了用户名或密码\n"},
        {"with it", withPassword, 0, "sync: 100\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::CommandResult result =
            test::RunCommand("env", {"-u", "no_proxy", "-u", "NO_PROXY", "http_proxy=" + c.proxyAddress,
                                     PELLOR_CTL, "--app-dir", app.path(), "sync", "--user", "md001",
                                     "--password", "md123456", "--trigger", "2"});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(result.output.rfind(c.output, 0), 0u) << result.output;
    }
    const std::string log = ReadWholeFile(app.file("pellorctl.log"));
    EXPECT_EQ(log.find("Pr0xy"), std::string::npos) << log;
    EXPECT_EQ(log.find("md123456"), std::string::npos) << log;
    const std::string access = proxy.accessLog();
    EXPECT_NE(access.find("/407 "), std::string::npos) << access;
    // The proxy's log: address (without its query), then the proxy's user.
    EXPECT_NE(access.find("/service/login? store "), std::string::npos) << access;
    EXPECT_NE(access.find("/service/sales? store "), std::string::npos) << access;
}

// The proxy as the Linux way sets it, in any of its variables (curl by itself skips HTTP_PROXY for
// plain http): the login, the synchronisation that logs in and the one that does not go through it,
// and when the proxy refuses its user and password or cannot be reached, each command says so,
// naming the proxy by host and port, and the log says it in the same words, never its password.
TEST(LoginCommandAgainstPlatform, EveryProxyVariableIsTakenAndAProxyThatFailsIsNamed)
{
    PlatformSimProcess sim({"--sales", "5"});
    test::SquidProxy proxy("store", "Pr0xy:pw@1");
    const std::string port = std::to_string(proxy.port());
    const std::string deadPort = std::to_string(PlatformSimProcess::unusedPort());
    const std::string refused = "代理服务器 127.0.0.1:" + port + " 拒绝了用户名或密码";
    const std::string unreachable = "无法连接代理服务器 127.0.0.1:" + deadPort;
    const std::vector<std::string> commands[] = {
        {"login", "--user", "md001", "--password", "md123456"},
        {"sync", "--user", "md001", "--password", "md123456", "--trigger", "2"},
        {"sync", "--store", "合肥市长江中路家电卖场", "--trigger", "2"},
    };
    struct Case
    {
        const char* name;
        std::string variable;
        std::string failure; // empty: the command succeeds
    } cases[] = {
        {"HTTP_PROXY alone", "HTTP_PROXY=http://store:Pr0xy%3Apw%401@127.0.0.1:" + port, ""},
        {"ALL_PROXY alone", "ALL_PROXY=http://store:Pr0xy%3Apw%401@127.0.0.1:" + port, ""},
        {"a wrong password", "HTTP_PROXY=http://store:Wr0ng-pw@127.0.0.1:" + port + "/", refused},
        {"nothing listening", "http_proxy=http://store:Pr0xy%3Apw%401@127.0.0.1:" + deadPort + "/",
         unreachable},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(std::string(c.name) + ", " + command[0] + " " + command[1]);
            test::TempDir app;
            sim.writeConfig(app.path());
            test::SquidProxy::pointConfigAtPlatformHost(app.file("config.dll"), sim.port());
            std::vector<std::string> args{
                "-u", "http_proxy", "-u", "HTTP_PROXY", "-u",       "all_proxy", "-u",        "ALL_PROXY",
                "-u", "no_proxy",   "-u", "NO_PROXY",   c.variable, PELLOR_CTL,  "--app-dir", app.path()};
            args.insert(args.end(), command.begin(), command.end());
            const test::CommandResult result = test::RunCommand("env", args);
            const std::string log = ReadWholeFile(app.file("pellorctl.log"));
            if (c.failure.empty()) {
                EXPECT_EQ(result.exitCode, 0) << result.output;
            } else {
                EXPECT_EQ(result.exitCode, 1) << result.output;
                // The synchronisation without a login reports its own failure after its result.
                const std::string expected =
                    command[1] == "--store" ? "pellorctl: " + c.failure + "\n" : c.failure + "\n";
                EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
                EXPECT_EQ(result.output.find("访问网络异常"), std::string::npos) << result.output;
                EXPECT_NE(log.find(c.failure + " ("), std::string::npos) << log;
            }
            for (const char* secret : {"Pr0xy", "Wr0ng", "md123456"}) {
                EXPECT_EQ(result.output.find(secret), std::string::npos) << result.output;
                EXPECT_EQ(log.find(secret), std::string::npos) << log;
            }
        }
    }
    const std::string access = proxy.accessLog();
    EXPECT_NE(access.find("/service/login? store "), std::string::npos) << access;
    EXPECT_NE(access.find("/service/sales? store "), std::string::npos) << access;
}

// Every form in which a line may quote a password: as typed, percent-encoded in whole or in part,
// with '+' for a space, and as QUrl displays a query (only '#' and '%' encoded).
std::vector<std::string> FormsOf(const std::string& password)
{
    auto encodeOnly = [&](const std::string& which) {
        std::string out;
        for (char c : password)
            out += which.find(c) != std::string::npos ? PercentEncode(std::string(1, c)) : std::string(1, c);
        return out;
    };
    std::string plusForSpace = password;
    for (char& c : plusForSpace)
        if (c == ' ')
            c = '+';
    std::string lowerHex = PercentEncode(password);
    for (std::size_t i = 0; i + 2 < lowerHex.size(); ++i)
        if (lowerHex[i] == '%') {
            lowerHex[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerHex[i + 1])));
            lowerHex[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerHex[i + 2])));
        }
    return {password,
            PercentEncode(password),
            lowerHex,
            UrlEncode(password),
            PercentDecode(password, false),
            encodeOnly("#%"),
            encodeOnly(" #&!%+="),
            plusForSpace};
}

// Passwords of every kind a store sets, through every failure of a login and of a synchronisation
// that logs in: whatever the platform, a proxy or curl say back, neither the clerk's password nor
// a proxy's reaches the log, standard output or standard error, in any form.
TEST(LoginCommandAgainstPlatform, NoPasswordOfAnyKindAppearsWhateverTheFailure)
{
    struct Account
    {
        const char* user;
        std::string password;
    } accounts[] = {
        {"space01", "Store 2026#x"},
        {"sign01", "a#&!%+=b"},
        {"zh001", "店长口令"},
        {"short01", "Zq"},
    };
    std::vector<std::string> simArgs{"--stall-seconds", "4", "--sales", "5"};
    for (const Account& a : accounts)
        simArgs.insert(simArgs.end(), {"--account", std::string(a.user) + ":" + a.password + ":2:一店"});
    PlatformSimProcess sim(simArgs);
    test::SquidProxy proxy("store", "Pr0xy-pw");
    const std::string proxyPassword = "Wr#ng pw&1";
    const std::string badSyntaxPassword = "Zq@9:x%7测口令";
    const std::string refused = "http://127.0.0.1:" + std::to_string(PlatformSimProcess::unusedPort());
    struct Failure
    {
        const char* name;
        std::string server;
        const char* endpoint;
        const char* fault;
        std::vector<std::string> environment;
        const char* logged; // what the log names as the reason
        bool loginOnly;
    } failures[] = {
        {"connection refused", refused, "", "", {}, "Couldn't connect", false},
        {"HTTP 404", sim.baseUrl(), "login", "http404", {}, "status 404", false},
        {"HTTP 500", sim.baseUrl(), "login", "http500", {}, "status 500", false},
        {"stall", sim.baseUrl(), "login", "stall", {}, "login:", false},
        {"untrusted certificate", sim.tlsBaseUrl(), "", "", {}, "certificate", false},
        {"proxy refusal 407",
         test::SquidProxy::platformUrl(sim.port()),
         "",
         "",
         {"http_proxy=http://store:" + PercentEncode(proxyPassword) +
          "@127.0.0.1:" + std::to_string(proxy.port())},
         "status 407",
         false},
        {"proxy address curl cannot read",
         test::SquidProxy::platformUrl(sim.port()),
         "",
         "",
         {"http_proxy=http://store:" + badSyntaxPassword + "@127.0.0.1:" + std::to_string(proxy.port()),
          "no_proxy=", "NO_PROXY="},
         "Unsupported proxy syntax",
         false},
        {"sales list HTTP 500 after the login", sim.baseUrl(), "sales", "http500", {}, "status 500", true},
    };
    for (const Failure& f : failures) {
        for (const Account& a : accounts) {
            for (const char* command : {"login", "sync"}) {
                if (f.loginOnly && std::string(command) == "login")
                    continue;
                SCOPED_TRACE(std::string(f.name) + ", " + command + " with " + a.password);
                test::TempDir app;
                sim.writeConfig(app.path());
                ConfigFile(app.file("config.dll"))
                    .writeString("service", "qzvwsdl", EncodeConfigValue(f.server + "/service/login?"));
                sim.clearFaults();
                if (*f.fault)
                    sim.setFault(f.endpoint, f.fault);
                std::vector<std::string> args{"-u", "http_proxy", "-u", "https_proxy", "-u", "all_proxy"};
                args.insert(args.end(), f.environment.begin(), f.environment.end());
                args.insert(args.end(), {PELLOR_CTL, "--app-dir", app.path(), command, "--user", a.user,
                                         "--password", a.password});
                if (std::string(command) == "login")
                    args.insert(args.end(), {"--timeout", "2"});
                else
                    args.insert(args.end(), {"--trigger", "2"});
                const test::CommandResult result = test::RunCommand("env", args);
                const std::string log = ReadWholeFile(app.file("pellorctl.log"));
                EXPECT_EQ(result.exitCode, 1) << result.output;
                EXPECT_NE(log.find(f.logged), std::string::npos) << log;
                for (const std::string& secret : {a.password, proxyPassword, badSyntaxPassword}) {
                    for (const std::string& form : FormsOf(secret)) {
                        EXPECT_EQ(result.output.find(form), std::string::npos)
                            << form << " in " << result.output;
                        EXPECT_EQ(log.find(form), std::string::npos) << form << " in " << log;
                    }
                }
            }
        }
    }
}

// The password from standard input, as container registries' tools take one: a password on the
// command line can be read by every user of the machine in `ps` while the command runs.
TEST(LoginCommandAgainstPlatform, ThePasswordCanComeFromStandardInput)
{
    PlatformSimProcess sim({"--sales", "5"});
    const std::string success = "UserType=2\nStoreName=合肥市长江中路家电卖场\n";
    struct Case
    {
        const char* name;
        std::string input;
        std::vector<std::string> args;
        int exitCode;
        std::string output; // the start of what it prints
    } cases[] = {
        {"a line", "md123456\n", {"login", "--user", "md001", "--password-stdin"}, 0, success},
        {"a line written on Windows",
         "md123456\r\n",
         {"login", "--password-stdin", "--user", "md001"},
         0,
         success},
        {"without a line end", "md123456", {"login", "--user", "md001", "--password-stdin"}, 0, success},
        {"only the first line",
         "md123456\nsecond\n",
         {"login", "--user", "md001", "--password-stdin"},
         0,
         success},
        {"a wrong one", "wrong\n", {"login", "--user", "md001", "--password-stdin"}, 1, "用户名或密码错误"},
        {"nothing",
         "",
         {"login", "--user", "md001", "--password-stdin"},
         2,
         "pellorctl login: --password-stdin: standard input holds no password"},
        {"an empty first line",
         "\nmd123456\n",
         {"login", "--user", "md001", "--password-stdin"},
         2,
         "pellorctl login: --password-stdin: standard input holds no password"},
        {"both ways at once",
         "md123456\n",
         {"login", "--user", "md001", "--password-stdin", "--password", "x"},
         2,
         "usage: pellorctl login --user U (--password-stdin | --password P)"},
        {"sync",
         "md123456\n",
         {"sync", "--user", "md001", "--password-stdin", "--trigger", "2"},
         0,
         "sync: 100\n"},
        {"sync with nothing",
         "",
         {"sync", "--user", "md001", "--password-stdin", "--trigger", "2"},
         2,
         "pellorctl sync: --password-stdin: standard input holds no password"},
        {"sync both ways at once",
         "md123456\n",
         {"sync", "--user", "md001", "--password", "md123456", "--password-stdin"},
         2,
         "pellorctl sync: --password and --password-stdin exclude each other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir app;
        sim.writeConfig(app.path());
        std::vector<std::string> args{
            "-c", "printf '%s' \"$0\" | exec \"$@\"", c.input, PELLOR_CTL, "--app-dir", app.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::CommandResult result = test::RunCommand("sh", args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(result.output.rfind(c.output, 0), 0u) << result.output;
        if (c.input.rfind("md123456", 0) == 0) {
            EXPECT_EQ(result.output.find("md123456"), std::string::npos) << result.output;
            EXPECT_EQ(ReadWholeFile(app.file("pellorctl.log")).find("md123456"), std::string::npos);
        }
    }
    const test::CommandResult help = test::RunCommand(PELLOR_CTL, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("login --user U (--password-stdin | --password P)"), std::string::npos)
        << help.output;
    EXPECT_NE(help.output.find("every user of this machine (ps)"), std::string::npos) << help.output;
}

TEST(LoginCommandAgainstPlatform, DecodesTheAnswerAsABrowserWould)
{
    // 镕 is GBK but not strict GB2312: read as strict GB2312 or as UTF-8 the store name is garbled.
    PlatformSimProcess sim({"--account", "zhu001:zhu12345:2:朱镕店"});
    test::TempDir temp;
    sim.writeConfig(temp.path());
    CurrentSession().AppDir = temp.path();
    CurrentSession().TerminalId = "K-GBK";
    CurrentSession().TerminalType = "2";
    for (const char* declaration : {"gb2312-header", "gb2312-meta", "utf-8"}) {
        SCOPED_TRACE(declaration);
        sim.setLoginEncoding(declaration);
        std::ostringstream out, err;
        EXPECT_EQ(
            RunSalesCommand({"login", "--user", "zhu001", "--password", "zhu12345"}, temp.path(), out, err),
            0)
            << err.str();
        EXPECT_EQ(out.str(), "UserType=2\nStoreName=朱镕店\nTerminalList=@2K-GBK@\n");
    }
}

TEST(LoginAnswerText, TheCharsetComesFromTheHeaderThenTheMetaElementThenUtf8)
{
    const std::string gbk = Utf8ToCp936("1@2@朱镕店@x@");
    const std::string metaPage = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                 "charset=GB2312\"></head><body>" +
                                 gbk + "</body></html>";
    const std::string shortMeta = "<html><head><META CHARSET='gb2312'></head><body>" + gbk + "</body></html>";
    const std::string plainPage = "<html><body>1@2@朱镕店@x@</body></html>";
    struct Case
    {
        const char* name;
        std::string contentType, page, charset;
    } cases[] = {
        {"header", "text/html; charset=gb2312", "<html><body>" + gbk + "</body></html>", "gb2312"},
        {"header over meta", "text/html;charset=\"GBK\"", metaPage, "gbk"},
        {"meta with http-equiv", "text/html", metaPage, "gb2312"},
        {"short meta", "", shortMeta, "gb2312"},
        {"nothing declared", "text/html", plainPage, "utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PageCharset(c.contentType, c.page), c.charset);
        EXPECT_EQ(ParseLoginAnswer(HtmlBodyText(DecodePage(c.contentType, c.page))).storeName, "朱镕店");
    }
}

} // namespace
} // namespace pellor
