/*
 * Runs the sales-data commands. RunSalesCommand picks the command by its first word. db, sync and
 * stats parse their options with Options and WholeNumber, which throw UsageError on bad input.
 * Every command works on the process's current session and its database path (ConnectionString),
 * which the caller sets up first. sync can log in first, then starts a background synchronisation
 * and pumps window messages until its done message arrives. stats refreshes the statistics view
 * once, or twice to reach the page asked for. RunSalesCommand turns a UsageError into exit status
 * 2 with the usage text, and any other exception into status 1.
 */
#include "tools/pellorctl/SalesCommands.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/FailureReason.h"
#include "core/Session.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/net/CookieJar.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/DateTime.h"
#include "core/text/TextHelpers.h"
#include "data/DataWorker.h"
#include "data/db/SalesDatabase.h"
#include "data/stat/StatFilter.h"
#include "data/stat/StatQueries.h"
#include "data/sync/SalesSync.h"
#include "tools/pellorctl/LoginCommand.h"

namespace pellor {

namespace {

// Bad command-line input. RunSalesCommand reports it with the usage text and exit status 2, apart
// from other failures, which exit with 1.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// "--name value" pairs and bare "--flag"s after the command words.
class Options
{
public:
    // Parsing starts at `first`, which skips the command words. Flags are checked before options
    // with values, so a name in both lists counts as a flag. A repeated option keeps its last
    // value. The word after a value option is taken as its value even when it starts with "--":
    // "--store --full" sets the store to "--full".
    Options(const std::vector<std::string>& args, std::size_t first,
            const std::vector<std::string>& withValue, const std::vector<std::string>& flags)
    {
        for (std::size_t i = first; i < args.size(); ++i) {
            const std::string& name = args[i];
            if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                // An empty value marks a flag as present. Only has() tells flags apart, since
                // get() returns "" for both a bare flag and an absent option.
                m_values[name] = "";
            } else if (std::find(withValue.begin(), withValue.end(), name) != withValue.end()) {
                // A value option at the very end of args has no value to take.
                if (i + 1 >= args.size())
                    throw UsageError(name + " needs a value");
                m_values[name] = args[++i];
            } else {
                throw UsageError("unknown option " + name);
            }
        }
    }
    bool has(const std::string& name) const { return m_values.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback = "") const
    {
        auto it = m_values.find(name);
        return it == m_values.end() ? fallback : it->second;
    }
    // Returns the value, or "" for a bare flag. Throws only when the name never appeared.
    std::string require(const std::string& name) const
    {
        if (!has(name))
            throw UsageError(name + " is required");
        return get(name);
    }

private:
    std::map<std::string, std::string> m_values;
};

// Parses `text` as an int within [low, high] and throws UsageError naming the option otherwise.
// For example, "3" for --trigger with range 1..2 fails, and so does "12abc", since stoi stops
// after "12" and `used` (2) is not the length (5). stoi skips leading whitespace, so " 7" passes.
int WholeNumber(const std::string& text, const std::string& name, int low, int high)
{
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::invalid_argument&) {
        // Text with no digits and numbers beyond int both end up in the same UsageError as an
        // out-of-range value.
        used = 0;
    } catch (const std::out_of_range&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high)
        throw UsageError(name + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    return value;
}

// The file's schema version, rows and soundness, read without writing anything: also a database of
// a newer version, which no other command opens, and a damaged one, which is not set aside here.
int DbInfo(std::ostream& out)
{
    // The database path comes from the session that main set up before the call. Nothing here
    // opens the file for writing.
    const std::string path = CurrentSession().ConnectionString;
    const SalesDatabaseInfo info = ReadSalesDatabaseInfo(path);
    out << "file: " << path << "\n";
    out << "schema version: ";
    // No schema version at all means the file could not be read as a sales database.
    if (!info.schemaVersion)
        out << "unreadable";
    else if (*info.schemaVersion > SalesSchemaVersion)
        out << *info.schemaVersion << " (newer than this program's " << SalesSchemaVersion
            << "; this program does not open it)";
    else if (*info.schemaVersion < SalesSchemaVersion)
        out << *info.schemaVersion << " (upgraded to " << SalesSchemaVersion
            << " when this program opens it)";
    else
        out << *info.schemaVersion;
    out << "\n";
    // Only an integrity result of exactly "ok" counts as sound. It decides both how a missing
    // count is shown and the exit status.
    const bool sound = info.integrity == "ok";
    // A missing count on a sound file means the table is absent, so 0 is printed. On an unsound
    // file the count is reported as not taken.
    auto count = [&](const char* label, const std::optional<long long>& rows, const char* table) {
        out << label << ": ";
        if (rows)
            out << *rows;
        else if (sound)
            out << "0 (no table " << table << ")";
        else
            out << "not counted";
        out << "\n";
    };
    count("rows", info.rows, "tInfo");
    count("set aside", info.setAside, "tRejected");
    out << "integrity: " << info.integrity << "\n";
    // Exit status 1 lets a script detect a damaged file, even though everything else was printed.
    return sound ? 0 : 1;
}

int DbCommand(const std::vector<std::string>& args, std::ostream& out)
{
    // "db info" is dispatched before the argument check, so only exactly "db info" or "db init"
    // get through. Any extra word is a usage error.
    if (args.size() == 2 && args[1] == "info")
        return DbInfo(out);
    if (args.size() != 2 || args[1] != "init")
        throw UsageError("db takes init or info, and no further arguments");
    const std::string path = CurrentSession().ConnectionString;
    // Existence is checked before the Database object opens the path, because opening it creates
    // the file. The check is what makes it possible to report "created" or "exists".
    const bool existed = FileExists(path);
    Database db(path);
    out << (existed ? "exists: " : "created: ") << path << "\n";
    return 0;
}

// One run as the main window starts it, then the main window's handling of its result.
int SyncCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& in)
{
    // The first argument is the command word, so parsing starts at index 1. The value options come
    // first, then the flags.
    Options options(
        args, 1, {"--store", "--user-type", "--trigger", "--last-sync", "--timeout", "--user", "--password"},
        {"--full", "--password-stdin"});
    // From here on no line of the log and nothing printed shows it, whatever becomes of the run.
    RegisterLogSecret(options.get("--password"));
    // With a user, the platform's session: log in first, as the client does, and let the lists carry
    // the cookies the login set. The store and the user type are then the login's.
    std::shared_ptr<CookieJar> cookies;
    // Any one of the three login options means a platform login is wanted. --user is then
    // required, and exactly one password source must be given.
    if (options.has("--user") || options.has("--password") || options.has("--password-stdin")) {
        if (options.has("--password") && options.has("--password-stdin"))
            throw UsageError("--password and --password-stdin exclude each other");
        const std::string user = options.require("--user");
        std::string password;
        if (options.has("--password-stdin")) {
            try {
                password = ReadPasswordLine(in);
            } catch (const PasswordInputError& error) {
                // An empty or missing password line is reported as a usage error, so it exits with
                // status 2.
                throw UsageError(error.what());
            }
            RegisterLogSecret(password);
        } else {
            password = options.require("--password");
        }
        cookies = std::make_shared<CookieJar>();
        // A failed login prints the login window's message and stops with status 1 before any
        // synchronisation starts.
        const LoginAttempt attempt = LogIn(user, password, cookies);
        if (attempt.answer.kind != LoginAnswer::Kind::Success) {
            err << attempt.message << "\n";
            return 1;
        }
    }
    // A copy of the session, which the login above may already have filled. Store and user type
    // changes made below go only into the session handed to this run.
    Session s = CurrentSession();
    // Without a login, --store is required and the user type defaults to "2". After a login, these
    // options only override the login's values when they are given.
    if (!cookies || options.has("--store"))
        s.StoreName = options.require("--store");
    if (!cookies || options.has("--user-type"))
        s.UserType = options.get("--user-type", "2");
    SetLogIdentity(s.StoreName, s.TerminalId);
    // Only 1 and 2 are accepted before the cast, so the cast yields one of those two trigger
    // values.
    const auto trigger =
        static_cast<SyncTrigger>(WholeNumber(options.get("--trigger", "1"), "--trigger", 1, 2));
    // The wait for the synchronisation's result defaults to 600 seconds and is limited to at most
    // one day (86400).
    const int timeoutSeconds = WholeNumber(options.get("--timeout", "600"), "--timeout", 1, 86400);

    ConfigFile config(ConfigPath());
    // An explicit --last-sync takes precedence over the time stored under [system] DownLoad.
    std::string lastSyncTime =
        options.has("--last-sync") ? options.get("--last-sync") : config.readString("system", "DownLoad");

    const SyncScope scope = options.has("--full") ? SyncScope::Everything : SyncScope::NewRecords;

    std::optional<std::intptr_t> result;
    std::string outcome;
    // The callback records the done message's lParam as the run's result, along with the text
    // posted with it. The wait loop below stops once `result` has a value.
    WindowHandle window = RegisterWindow([&](unsigned msg, std::intptr_t, std::intptr_t lParam) {
        if (msg == WM_SYNC_DONE) {
            result = lParam;
            outcome = PostedMessageText();
        }
    });
    // Unregisters the window on every way out, exceptions included. It is declared after `result`
    // and `outcome`, so it is destroyed first, and the callback never outlives the locals it
    // captures.
    struct Unregister
    {
        WindowHandle handle;
        ~Unregister() { UnregisterWindow(handle); }
    } unregister{window};

    // A run that does not start is reported as "skipped" with exit status 0, not treated as a
    // failure.
    if (!StartSalesSync(trigger, lastSyncTime, window, s, config, Now(), cookies, scope)) {
        out << "skipped\n";
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // Messages are dispatched in 200-slice waits until the done message arrives or the deadline
    // passes. The deadline uses steady_clock, so changes to the wall clock do not stretch or cut
    // the wait.
    while (!result && std::chrono::steady_clock::now() < deadline)
        WaitAndDispatchMessages(200);
    // Reaching the deadline throws. RunSalesCommand turns that into exit status 1, and the window
    // is still unregistered.
    if (!result)
        throw std::runtime_error("the synchronisation did not end within " + std::to_string(timeoutSeconds) +
                                 " seconds");
    WaitForDataJobs(10000);
    // The printed last-sync text is whatever lastSyncTime holds after HandleSyncResult has handled
    // the result.
    HandleSyncResult(*result, lastSyncTime, config);
    if (const std::string notice = TakeDamagedDatabaseNotice(); !notice.empty())
        std::cerr << "pellorctl: " << notice << "\n";
    out << "sync: " << *result << "\n" << lastSyncTime << "\n";
    // A failed job prints the posted text, or a fixed failure text when nothing was posted, and
    // exits with 1. A success prints the posted text on standard output, if there is one.
    if (JobResultFromMessage(*result) != JobResult::Succeeded) {
        err << "pellorctl: " << (outcome.empty() ? std::string("同步失败") : outcome) << "\n";
        return 1;
    }
    if (!outcome.empty())
        out << outcome << "\n";
    return 0;
}

int StatsCommand(const std::vector<std::string>& args, std::ostream& out)
{
    // --page and --last choose the page, and only one of them may be given.
    Options options(args, 1, {"--store", "--from", "--to", "--programme", "--page"}, {"--last"});
    if (options.has("--page") && options.has("--last"))
        throw UsageError("--page and --last exclude each other");
    StatFilter filter;
    filter.StoreName = options.require("--store");
    filter.startDate = options.require("--from");
    filter.endDate = options.require("--to");
    // The programme index is limited to 0..2 before it is used as an index into
    // ProgrammeChoiceItems.
    filter.programmeIndex = WholeNumber(options.get("--programme", "0"), "--programme", 0, 2);
    filter.programmeText = ProgrammeChoiceItems[filter.programmeIndex];
    filter.condition(); // refuses dates that are not yyyy-mm-dd before anything runs

    // Each refresh opens its own connection, as each load of the window does: it reads the file at
    // the path then, even when another file has taken the place of the one the first refresh read.
    const auto refresh = [&](StatPaging& paging) {
        Database db(CurrentSession().ConnectionString);
        return RefreshStatView(db, filter, paging);
    };
    StatPaging paging;
    // The first refresh fills in paging, including PageCount, which the page choice below needs.
    StatView view = refresh(paging);
    // The window reaches a later page only through the paging panes, so a page beyond the last
    // one is the last one.
    if (options.has("--last") || options.has("--page")) {
        // Pages past the end are clamped. With PageCount 3, "--page 7" shows page 3 and "--last"
        // also shows page 3.
        int wanted = options.has("--last") ? paging.PageCount
                                           : WholeNumber(options.get("--page"), "--page", 1, 1 << 30);
        paging.CurrentPage = std::min(wanted, paging.PageCount);
        // The first refresh is taken to show page 1, so a second refresh happens only when another
        // page was chosen.
        if (paging.CurrentPage != 1)
            view = refresh(paging);
    }
    out << view.pageStatus << "\n" << view.recordStatus << "\n";
    // Each grid row is printed on one line, with its cells separated by tabs.
    for (const StatGridRow& row : view.page.rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            out << (i ? "\t" : "") << row[i];
        out << "\n";
    }
    return 0;
}

} // namespace

// The usage lines of these commands, shared by main's usage text and by the usage errors below.
const char* SalesCommandsUsage()
{
    return "  db init\n"
           "  db info\n"
           "  login --user U (--password-stdin | --password P) [--timeout SECONDS]\n"
           "  sync --store NAME [--user-type T] [--trigger 1|2] [--last-sync TEXT] [--timeout SECONDS] "
           "[--full]\n"
           "  sync --user U (--password-stdin | --password P) [--trigger 1|2] [--last-sync TEXT] "
           "[--timeout SECONDS] [--full]\n"
           "  stats --store NAME --from yyyy-mm-dd --to yyyy-mm-dd [--programme 0|1|2] [--page N | --last]\n"
           "  --password-stdin takes the password from the first line of standard input. A password\n"
           "  given as --password P can be read by every user of this machine (ps) while the command\n"
           "  runs.\n";
}

int RunSalesCommand(const std::vector<std::string>& args, const std::string& appDir, std::ostream& out,
                    std::ostream& err, std::istream& in)
{
    // -1 tells the caller that the word is not a sales command, so main can try its other command
    // groups.
    if (args.empty() || (args[0] != "db" && args[0] != "sync" && args[0] != "stats" && args[0] != "login"))
        return -1;
    // login is dispatched before the try block, so its errors do not get this function's usage or
    // failure handling.
    if (args[0] == "login")
        return LoginCommand(args, out, err, in);
    try {
        if (args[0] == "db")
            return DbCommand(args, out);
        if (args[0] == "sync")
            return SyncCommand(args, out, err, in);
        return StatsCommand(args, out);
    } catch (const UsageError& error) {
        // Exit status 2 marks a usage error. The message is followed by the full usage of these
        // commands.
        err << "pellorctl " << args[0] << ": " << error.what() << "\nusage:\n" << SalesCommandsUsage();
        return 2;
    } catch (const std::exception& error) {
        // The command's outermost frame: whatever stopped it is its message and exit status.
        err << "pellorctl " << args[0] << ": " << FailureReasonAndMessage(error) << "\n";
        // Besides the message on standard error, the failure is written to the log with the
        // exception's own text.
        LogError(args[0] + " failed: " + error.what());
        return 1;
    }
}

} // namespace pellor
