// platform_sim: the store platform's server on this machine, for the demo, the tests and the
// benchmarks. See README.md beside this file for the addresses, flags and fault kinds.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <pthread.h>

#include "core/config/ConfigFile.h"
#include "platform-sim/SimConfig.h"
#include "platform-sim/SimServer.h"

using namespace pellor::sim;

namespace {

// Printed for --help. The port, banner, stall, slow, trickle, oversized and thread defaults it
// lists are the ServerOptions defaults.
const char* const Usage = R"(usage: platform_sim [options]
  --port N                 port on 127.0.0.1 (0, the default, picks a free one)
  --seed N                 seed of the generated data (default 20090601)
  --sales N                sales per store (default 2000)
  --days N                 days the sales spread over (default 180)
  --start-date DATE        first sale day, yyyy-mm-dd, or "recent" for the last --days days
  --return-rate PERMILLE   returned sales per thousand (default 30)
  --xml-encoding ENC       utf-8 (default), gbk, or gb2312 (GBK bytes labelled GB2312)
  --accounts FILE          accounts file instead of the demo accounts
  --account ACCOUNT        one more account: USER:PASSWORD:USER-TYPE:STORE[:TERMINAL-TYPE[:OUTCOME]]
  --fault ENDPOINT=KIND[:TIMES]
                           answer an endpoint with a fault (repeatable)
  --log FILE               append the request log to FILE
  --banner V1,V2           banner versions (default 2009.06.01,2009.06.01)
  --chat-host HOST         host of the web-chat links (default wpa.qq.com)
  --app-name TEXT          AppName written to config.dll
  --stall-seconds N        how long a stalled answer waits before dropping (default 600)
  --slow-ms N              delay of a slow answer (default 3000)
  --trickle-ms N           pause between the bytes of a trickled answer (default 50)
  --oversized-mb N         size of an oversized answer (default 600)
  --threads N              request threads (default 64)
  --write-config DIR       write DIR/config.dll for this server
  --no-serve               only write the configuration (needs --port N) and exit
  --require-session        the lists and the banner folder answer 403 without the login's cookie
)";

// Exit status 2 marks a bad command line or a failed start, apart from 1 for serving that failed
// and 0 for a clean end.
[[noreturn]] void Fail(const std::string& message)
{
    std::cerr << "platform_sim: " << message << "\n";
    std::exit(2);
}

// Only a non-negative whole number that fills the text is taken: "12x" stops parsing after 2 of
// its 3 characters, "-3" parses but is negative, and a value beyond long long raises out_of_range;
// each of these ends the program through Fail.
long long Number(const std::string& flag, const std::string& text)
{
    try {
        std::size_t used = 0;
        long long value = std::stoll(text, &used);
        if (used != text.size() || value < 0)
            throw std::invalid_argument(text);
        return value;
    } catch (const std::invalid_argument&) {
        Fail(flag + " wants a whole number, not '" + text + "'");
    } catch (const std::out_of_range&) {
        Fail(flag + " wants a whole number, not '" + text + "'");
    }
}

} // namespace

// Reads the flags into ServerOptions, then either writes config.dll and exits (--no-serve) or
// binds, prints the address and accounts, and serves until a stop signal or a failure.
int main(int argc, char** argv)
{
    ServerOptions options;
    std::string configDir;
    bool serve = true;
    // The first --accounts file clears every account before it, the demo accounts and any earlier
    // --account; later files and --account flags add to the list.
    bool accountsReplaced = false;
    std::string startDate;

    // The three flags without a value are handled first; every other flag takes the next argument
    // as its value.
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::cout << Usage;
            return 0;
        }
        if (flag == "--no-serve") {
            serve = false;
            continue;
        }
        if (flag == "--require-session") {
            options.requireSession = true;
            continue;
        }
        if (i + 1 >= argc)
            Fail(flag + " needs a value (see --help)");
        std::string value = argv[++i];
        if (flag == "--port") {
            // Number already refuses negatives, so the port ends up between 0 and 65535; 0 lets
            // bind() pick a free port.
            long long port = Number(flag, value);
            if (port > 65535)
                Fail("--port is at most 65535");
            options.port = static_cast<int>(port);
        } else if (flag == "--seed") {
            options.data.seed = static_cast<std::uint64_t>(Number(flag, value));
        } else if (flag == "--sales") {
            options.data.salesPerStore = Number(flag, value);
        } else if (flag == "--days") {
            // Fewer than one day becomes one: --days 0 gives 1.
            options.data.days = static_cast<int>(std::max(1LL, Number(flag, value)));
        } else if (flag == "--start-date") {
            startDate = value;
        } else if (flag == "--return-rate") {
            // Capped at a thousand per thousand: --return-rate 1500 gives 1000, every sale
            // returned.
            options.data.returnPerMille = static_cast<int>(std::min(1000LL, Number(flag, value)));
        } else if (flag == "--xml-encoding") {
            if (value == "utf-8" || value == "utf8")
                options.xmlEncoding = XmlEncoding::Utf8;
            else if (value == "gbk" || value == "GBK")
                options.xmlEncoding = XmlEncoding::Gbk;
            else if (value == "gb2312" || value == "GB2312")
                options.xmlEncoding = XmlEncoding::Gb2312Label;
            else
                Fail("--xml-encoding is utf-8, gbk or gb2312");
        } else if (flag == "--accounts") {
            std::ifstream in(value);
            if (!in)
                Fail("cannot read " + value);
            std::stringstream text;
            text << in.rdbuf();
            try {
                auto accounts = ParseAccounts(text.str());
                if (!accountsReplaced)
                    options.accounts.clear();
                options.accounts.insert(options.accounts.end(), accounts.begin(), accounts.end());
                accountsReplaced = true;
            } catch (const AccountsError& e) {
                Fail(value + ": " + e.what());
            }
        } else if (flag == "--account") {
            try {
                options.accounts.push_back(ParseAccountSpec(value));
            } catch (const AccountsError& e) {
                Fail(e.what());
            }
        } else if (flag == "--fault") {
            options.faults.push_back(value);
        } else if (flag == "--log") {
            options.logFile = value;
        } else if (flag == "--banner") {
            // Split at the first comma only: "a,b,c" gives "a" and "b,c".
            std::size_t comma = value.find(',');
            if (comma == std::string::npos)
                Fail("--banner wants V1,V2");
            options.banner1Version = value.substr(0, comma);
            options.banner2Version = value.substr(comma + 1);
        } else if (flag == "--chat-host") {
            options.chatHost = value;
        } else if (flag == "--app-name") {
            options.appName = value;
        } else if (flag == "--stall-seconds") {
            options.stallSeconds = static_cast<int>(Number(flag, value));
        } else if (flag == "--slow-ms") {
            options.slowMilliseconds = static_cast<int>(Number(flag, value));
        } else if (flag == "--trickle-ms") {
            options.trickleMilliseconds = static_cast<int>(Number(flag, value));
        } else if (flag == "--oversized-mb") {
            // Megabytes to bytes: --oversized-mb 600 gives 600 × 1024 × 1024 = 629145600.
            options.oversizedBytes = static_cast<std::uint64_t>(Number(flag, value)) * 1024 * 1024;
        } else if (flag == "--threads") {
            options.threads = static_cast<int>(Number(flag, value));
        } else if (flag == "--write-config") {
            configDir = value;
        } else {
            Fail("unknown option " + flag + " (see --help)");
        }
    }

    // The start lies --days days before today's local date: with --days 180 the sales end at
    // today.
    if (startDate == "recent") {
        // For a demo whose statistics should show this month; not reproducible across days.
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        options.data.startTime = WallTimeOfDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) -
                                 options.data.days * 86400LL;
    } else if (!startDate.empty()) {
        // A date that does not parse ends the program here rather than falling back to the default
        // start.
        auto t = ParseWallTime(startDate);
        if (!t)
            Fail("--start-date wants yyyy-mm-dd or recent");
        options.data.startTime = *t;
    }

    // Nothing is bound here, so no free port can be learned; the port in config.dll must be given.
    if (!serve) {
        if (configDir.empty() || options.port == 0)
            Fail("--no-serve only writes the configuration: give --write-config DIR and --port N");
        try {
            std::string path = WriteConfigDll(configDir, "http://127.0.0.1:" + std::to_string(options.port),
                                              options.appName);
            std::cerr << "platform_sim: wrote " << path << "\n";
        } catch (const pellor::ConfigError& e) {
            Fail(e.what());
        }
        return 0;
    }

    // Signals are taken by one thread that stops the server, so that every request thread sees an
    // orderly stop. They are blocked before any thread exists so that all threads inherit the mask.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP are waited for by the signal thread below instead of ending the
    // process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // config.dll is in place before the first line appears, so a script that waits for that line
    // can start the client at once; the note about it comes after the account lines, so that the
    // first line stays first even when both streams go to one file.
    std::unique_ptr<SimServer> server;
    std::string configPath;
    try {
        // Bound before config.dll is written, so with --port 0 the file gets the port actually
        // chosen.
        server = std::make_unique<SimServer>(options);
        server->bind();
        if (!configDir.empty())
            configPath = WriteConfigDll(configDir, server->baseUrl(), options.appName);
    } catch (const ServerError& e) {
        Fail(e.what());
    } catch (const std::invalid_argument& e) {
        // A malformed --fault.
        Fail(e.what());
    } catch (const pellor::ConfigError& e) {
        Fail(e.what());
    }

    // std::endl flushes the line at once, so a script reading the output sees the address before
    // the account lines.
    std::cout << "listening on " << server->baseUrl() << "/" << std::endl;
    for (const Account& a : options.accounts)
        std::cout << "account " << a.user << " " << a.password << " user-type=" << a.userType
                  << " store=" << a.store << "\n";
    std::cout.flush();
    if (!configPath.empty())
        std::cerr << "platform_sim: wrote " << configPath << std::endl;

    // sigwait takes one of the blocked signals for this thread, which then stops the server and so
    // ends run().
    std::thread signalThread([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server->stop();
    });

    // Blocks until stop() or a failure of the serving.
    bool ok = server->run();
    // When serving ended by itself, wake the signal thread so that it can be joined.
    if (!ok)
        std::cerr << "platform_sim: serving failed\n";
    // Wakes the signal thread's sigwait when no signal has come, so the join cannot wait forever;
    // the signal is blocked in every thread, so it is taken by sigwait and does not end the
    // process.
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    // 1 for serving that failed, 0 for an orderly stop.
    return ok ? 0 : 1;
}
