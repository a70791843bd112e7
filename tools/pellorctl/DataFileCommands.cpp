/*
 * Runs pellorctl's export, import and report commands. RunDataFileCommand recognises the command,
 * removes the first --progress, and dispatches to Export, Import or Report with the arguments
 * still starting at the command name. Export and Report open an already existing sales database.
 * Import hands the database path and the source file to ImportXml through a JobContext. The exit
 * status is 2 for bad usage, 1 for any failure caught in Import or in the outer handler, and 0 for
 * success; -1 tells the caller that the command is not one of these.
 */
#include "tools/pellorctl/DataFileCommands.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>

#include "core/FailureReason.h"
#include "core/WindowMessages.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "data/datafile/DataFileStore.h"
#include "data/db/SalesDatabase.h"
#include "data/jobs/ImportJob.h"
#include "data/jobs/JobKind.h"
#include "data/report/ReportQueries.h"
#include "data/stat/StatFilter.h"

namespace pellor {

namespace {

int Usage()
{
    // Exit status 2 marks a usage error for any command here.
    std::cerr << "usage: pellorctl [--app-dir DIR]\n" << DataFileCommandsUsage();
    return 2;
}

// "--name value" pairs after the positional arguments; false for anything else.
bool ReadOptions(const std::vector<std::string>& args, std::size_t first,
                 std::map<std::string, std::string>& options)
{
    // A trailing name without a value fails. With args report KIND --store A --from, starting at
    // 2, the step at i = 4 finds no value and returns false. A repeated name keeps its last value.
    for (std::size_t i = first; i < args.size(); i += 2) {
        if (args[i].rfind("--", 0) != 0 || i + 1 >= args.size())
            return false;
        options[args[i].substr(2)] = args[i + 1];
    }
    return true;
}

using Progress = std::function<void(int)>;

// Progress is for a person watching: on standard error, and only when that is a terminal or it is
// asked for. Standard output holds the result alone, for a script to read.
Progress ProgressFor(bool asked)
{
    // When progress is not wanted, a do-nothing callback is returned, so callers never check for
    // an empty function.
    if (!asked && !isatty(STDERR_FILENO))
        return [](int) {};
    return [](int percent) { std::cerr << "progress: " << percent << "%\n" << std::flush; };
}

// Export and report read an existing installation; a mistyped folder must not leave a new, empty
// database behind.
std::string ExistingDatabase(const std::string& appDir)
{
    const std::string path = SalesDatabasePath(appDir);
    // The DatabaseError is caught by RunDataFileCommand and becomes exit status 1.
    if (!FileExists(path))
        throw DatabaseError("no sales database at " + path);
    return path;
}

int Export(const std::vector<std::string>& args, const std::string& appDir)
{
    std::map<std::string, std::string> options;
    // The size check rejects any option besides store and out, such as --programme.
    if (!ReadOptions(args, 1, options) || !options.count("store") || !options.count("out") ||
        options.size() != 2)
        return Usage();
    // The database is opened only after the arguments pass, so a usage error never touches it.
    Database db(ExistingDatabase(appDir));
    const std::size_t count = ExportStoreDataFile(db, options["store"], options["out"]);
    std::cout << "export: " << count << " records written to " << options["out"] << "\n";
    return 0;
}

int Import(const std::vector<std::string>& args, const std::string& appDir, const Progress& progress)
{
    // Only the command and the file may remain, because --progress has already been removed.
    if (args.size() != 2)
        return Usage();
    JobContext job;
    job.Connection = SalesDatabasePath(appDir);
    job.Source = args[1];
    job.Mode = ModeText(JobKind::ImportXml);
    try {
        ImportXml(job, progress);
    } catch (const std::exception& e) {
        // Any failure of the import is its result -100, as the progress window shows it.
        std::cerr << "pellorctl: import failed: " << FailureReasonAndMessage(e) << "\n";
        LogError(std::string("import failed: ") + e.what());
        // The failure is reported twice: the reason goes to standard error, and the failed result
        // value goes to standard output for a script.
        std::cout << "import: " << MessageValue(JobResult::Failed) << "\n";
        return 1;
    }
    std::cout << "import: " << MessageValue(JobResult::Succeeded) << "\n";
    return 0;
}

int Report(const std::vector<std::string>& args, const std::string& appDir, const Progress& progress)
{
    if (args.size() < 2)
        return Usage();
    const auto kind = ReportKindFromMode(args[1]);
    std::map<std::string, std::string> options;
    // An unknown report kind, or any option not given as a name and value pair, gives the usage
    // text.
    if (!kind || !ReadOptions(args, 2, options))
        return Usage();
    for (const char* required : {"store", "from", "to", "out"})
        if (!options.count(required))
            return Usage();
    StatFilter filter;
    filter.StoreName = options["store"];
    filter.startDate = options["from"];
    filter.endDate = options["to"];
    const std::string programme = options.count("programme") ? options["programme"] : "0";
    // Accepting only these one-character strings keeps the index below within 0 to 2. For "2", '2'
    // - '0' gives index 2, which selects ProgrammeChoiceItems[2].
    if (programme != "0" && programme != "1" && programme != "2")
        return Usage();
    filter.programmeIndex = programme[0] - '0';
    filter.programmeText = ProgrammeChoiceItems[filter.programmeIndex];
    Database db(ExistingDatabase(appDir));
    const int rows = WriteReport(db, *kind, filter, ReportHeading(filter), options["out"], progress);
    std::cout << "report: " << rows << " rows below the headings written to " << options["out"] << "\n";
    return 0;
}

} // namespace

const char* DataFileCommandsUsage()
{
    return "  export --store NAME --out FILE\n"
           "  import FILE [--progress]\n"
           "  report 销售明细|退货明细|销售统计 --store NAME --from yyyy-mm-dd --to yyyy-mm-dd [--programme "
           "0|1|2] "
           "--out FILE.xlsx [--progress]\n";
}

int RunDataFileCommand(std::vector<std::string> args, const std::string& appDir)
{
    // An empty list and an unknown name both return -1, so the caller can try its other commands.
    if (args.empty())
        return -1;
    const std::string command = args[0];
    if (command != "export" && command != "import" && command != "report")
        return -1;
    // Only the first --progress is removed; a second one stays in `args` and makes the option
    // parsing fail.
    const auto asked = std::find(args.begin(), args.end(), "--progress");
    const bool progressAsked = asked != args.end();
    if (progressAsked)
        args.erase(asked);
    try {
        // Export gets no progress callback even when --progress was given.
        if (command == "export")
            return Export(args, appDir);
        if (command == "import")
            return Import(args, appDir, ProgressFor(progressAsked));
        return Report(args, appDir, ProgressFor(progressAsked));
    } catch (const std::exception& e) {
        // The command's outermost frame: whatever stopped it is its message and exit status.
        std::cerr << "pellorctl: " << command << " failed: " << FailureReasonAndMessage(e) << "\n";
        LogError(command + " failed: " + e.what());
        return 1;
    }
}

} // namespace pellor
