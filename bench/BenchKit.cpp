/*
 * Runs benchmark processes and turns their timings into a Markdown table. RunProcess forks the
 * command, through the launcher set by SetLauncher when there is one, captures its stdout through
 * a pipe, and times it from fork to reap. It takes the peak memory from wait4, or from the report
 * file that the launcher's Measure writes. Series gathers the seconds of repeated runs and their
 * largest peak; Row holds our series, an anchor series and a Goal. Table renders each row's
 * medians, ratio and verdict, then the notes, and missed() lists the rows whose verdict is a miss.
 */
#include "bench/BenchKit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellor::bench {

namespace {

// Empty until SetLauncher is called; while empty, RunProcess runs commands directly and reads
// their peak from its own wait4.
std::string g_launcher;
std::string g_reportFile;

// The char pointers point into the strings of argv, so argv must outlive execv. execv does not
// search PATH, so argv[0] must be a path. A failed exec ends the child with 127, which Wait
// reports as the exit code.
pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd, int closeFd)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork() failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (stdoutFd >= 0) {
            ::dup2(stdoutFd, STDOUT_FILENO);
            ::close(stdoutFd);
        }
        // Only the child closes this descriptor; the parent's copy is untouched.
        if (closeFd >= 0)
            ::close(closeFd);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid, rusage* usage)
{
    int status = 0;
    // Retries only when a signal interrupts the wait. The status is decoded as an exit code, or -1
    // when a signal ended the child.
    while (::wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

void SetLauncher(const std::string& launcher, const std::string& reportFile)
{
    g_launcher = launcher;
    g_reportFile = reportFile;
}

// The launcher runs argv with stdout uncaptured and writes ru_maxrss, in kB on Linux, as a single
// line that RunProcess reads back.
int Measure(const std::string& reportFile, const std::vector<std::string>& argv)
{
    rusage usage{};
    const int code = Wait(Spawn(argv, -1, -1), &usage);
    // wait4 reports the child together with the children it waited for; ru_maxrss is their largest.
    std::ofstream(reportFile) << usage.ru_maxrss << "\n";
    return code;
}

ProcessRun RunProcess(const std::vector<std::string>& argv)
{
    std::vector<std::string> command = argv;
    if (!g_launcher.empty()) {
        command = {g_launcher, "measure", g_reportFile};
        command.insert(command.end(), argv.begin(), argv.end());
        // The old report is removed first, so a launcher that writes nothing yields a peak of 0
        // rather than a previous run's figure.
        std::remove(g_reportFile.c_str());
    }
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe() failed");
    // The clock starts before the fork, so the time includes process start-up and, when used, the
    // launcher.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(command, out[1], out[0]);
    ::close(out[1]);
    ProcessRun run;
    char buffer[65536];
    // The output is drained fully before the wait, because a child blocked on a full pipe would
    // otherwise never exit.
    for (;;) {
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    rusage usage{};
    run.exitCode = Wait(pid, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long peakKb = usage.ru_maxrss;
    if (!g_launcher.empty()) {
        std::ifstream report(g_reportFile);
        peakKb = 0;
        report >> peakKb;
    }
    // The peak is in kB, so 204800 kB gives 200 MB.
    run.peakMb = peakKb / 1024.0;
    return run;
}

ProcessRun RunShell(const std::string& script)
{
    return RunProcess({"/bin/sh", "-c", script});
}

// Each quote becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& word)
{
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

void Series::add(double s, double mb)
{
    seconds.push_back(s);
    peakMb = std::max(peakMb, mb);
}

// An odd count takes the middle value: {3,1,2} gives 2. An even count averages the two middle
// values: {1,2,3,4} gives 2.5. An empty series gives 0.
double Series::median() const
{
    if (seconds.empty())
        return 0;
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double Series::min() const
{
    return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
}

double Series::max() const
{
    return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
}

std::string Goal::text() const
{
    char buffer[64];
    switch (kind) {
    case RatioAtMost:
        std::snprintf(buffer, sizeof buffer, "<= %.2f", value);
        return buffer;
    case FasterAtLeast:
        std::snprintf(buffer, sizeof buffer, ">= %.0fx faster", value);
        return buffer;
    case MillisAtMost:
        std::snprintf(buffer, sizeof buffer, "< %.0f ms", value);
        return buffer;
    case PeakMbAtMost:
        std::snprintf(buffer, sizeof buffer, "< %.0f MB", value);
        return buffer;
    case None:
        break;
    }
    return "-";
}

// A ratio goal fails when its divisor is 0. MillisAtMost compares strictly, so 0.050 s against 50
// fails. RatioAtMost 3 with ours 0.5 s and anchor 0.2 s gives 2.5 and is met. None always counts
// as met.
bool Goal::met(double ours, double anchor, double oursPeakMb) const
{
    switch (kind) {
    case RatioAtMost:
        return anchor > 0 && ours / anchor <= value;
    case FasterAtLeast:
        return ours > 0 && anchor / ours >= value;
    case MillisAtMost:
        return ours * 1000 < value;
    case PeakMbAtMost:
        return oursPeakMb < value;
    case None:
        break;
    }
    return true;
}

// 0.0042 gives "4.20 ms", 0.25 gives "250 ms" and 1.5 gives "1.50 s".
std::string FormatSeconds(double seconds)
{
    char buffer[32];
    if (seconds < 0.01)
        std::snprintf(buffer, sizeof buffer, "%.2f ms", seconds * 1000);
    else if (seconds < 1)
        std::snprintf(buffer, sizeof buffer, "%.0f ms", seconds * 1000);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f s", seconds);
    return buffer;
}

std::string FormatMb(double mb)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", mb);
    return buffer;
}

void Table::add(const Row& row)
{
    m_rows.push_back(row);
}

namespace {

// "n" for one run, "n: min - max" for several: a median alone hides how far the runs spread.
std::string Spread(const Series& series)
{
    const std::string n = std::to_string(series.seconds.size());
    if (series.seconds.size() < 2)
        return n;
    return n + ": " + FormatSeconds(series.min()) + " - " + FormatSeconds(series.max());
}

// With ours 0.1 s and anchor 2 s, a faster-style row reads "20x faster"; a plain row reads "0.05".
std::string RatioText(const Row& row)
{
    if (row.ours.empty() || row.anchor.empty())
        return "-";
    const double ours = row.ours.median();
    const double anchor = row.anchor.median();
    char buffer[64];
    if (row.goal.kind == Goal::FasterAtLeast || row.showAsFaster)
        std::snprintf(buffer, sizeof buffer, "%.0fx faster", ours > 0 ? anchor / ours : 0.0);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f", anchor > 0 ? ours / anchor : 0.0);
    return buffer;
}

// Absolute goals need only our series; ratio goals also need the anchor. missed() matches the
// exact "**MISSED**" string returned here.
std::string Verdict(const Row& row)
{
    if (row.goal.kind == Goal::None)
        return "";
    const bool absolute = row.goal.kind == Goal::MillisAtMost || row.goal.kind == Goal::PeakMbAtMost;
    if (row.ours.empty() || (!absolute && row.anchor.empty()))
        return "not measured";
    return row.goal.met(row.ours.median(), row.anchor.median(), row.ours.peakMb) ? "met" : "**MISSED**";
}

} // namespace

std::string Table::text() const
{
    std::ostringstream out;
    out << "| job | size | ours (median, n: min - max) | anchor | anchor (median, n: min - max) | ratio | "
           "goal | "
           "verdict | peak MB ours / anchor |\n";
    out << "|---|---|---|---|---|---|---|---|---|\n";
    for (const Row& row : m_rows) {
        out << "| " << row.job << " | " << row.size << " | ";
        if (row.ours.empty())
            out << "-";
        else if (!row.oursText.empty())
            out << row.oursText << " (" << row.ours.seconds.size() << ")";
        else
            out << FormatSeconds(row.ours.median()) << " (" << Spread(row.ours) << ")";
        out << " | " << (row.anchorName.empty() ? "-" : row.anchorName) << " | ";
        if (row.anchor.empty())
            out << "-";
        else
            out << FormatSeconds(row.anchor.median()) << " (" << Spread(row.anchor) << ")";
        out << " | " << RatioText(row) << " | " << row.goal.text() << " | " << Verdict(row) << " | ";
        // An anchor peak of 0 prints "-" as well as an empty anchor.
        out << (row.ours.empty() ? "-" : FormatMb(row.ours.peakMb)) << " / "
            << (row.anchor.empty() || row.anchor.peakMb == 0 ? "-" : FormatMb(row.anchor.peakMb)) << " |\n";
    }
    // Notes follow the table after a single blank line, in row order, one per row that has one.
    bool notes = false;
    for (const Row& row : m_rows) {
        if (row.note.empty())
            continue;
        if (!notes)
            out << "\n";
        notes = true;
        out << "- " << row.job << " (" << row.size << "): " << row.note << "\n";
    }
    return out.str();
}

std::vector<std::string> Table::missed() const
{
    std::vector<std::string> lines;
    for (const Row& row : m_rows) {
        if (Verdict(row) != "**MISSED**")
            continue;
        std::string figure = "ratio " + RatioText(row);
        if (row.goal.kind == Goal::MillisAtMost)
            figure = FormatSeconds(row.ours.median());
        else if (row.goal.kind == Goal::PeakMbAtMost)
            figure = FormatMb(row.ours.peakMb) + " MB";
        lines.push_back(row.job + " (" + row.size + "): " + figure + ", goal " + row.goal.text() +
                        (row.whyMissed.empty() ? "" : ". " + row.whyMissed));
    }
    return lines;
}

namespace {

// Matches key at the start of the line and returns the text after the first colon, with leading
// blanks stripped: "MemTotal:   16318480 kB" gives "16318480 kB". It returns "" when no line
// matches or the file can't be read.
std::string FirstLineWith(const char* path, const std::string& key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            std::size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "";
}

} // namespace

std::string LoadAverages()
{
    std::ifstream in("/proc/loadavg");
    // An unreadable file leaves all three averages at 0.
    double a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f %.2f %.2f", a, b, c);
    return buffer;
}

std::string MachineLine()
{
    std::string cpu = FirstLineWith("/proc/cpuinfo", "model name");
    std::string memory = FirstLineWith("/proc/meminfo", "MemTotal");
    // atol stops at the space and yields kB. Integer division truncates, so 16318480 kB shows as
    // 15 GB.
    long kb = std::atol(memory.c_str());
    std::ostringstream out;
    out << "machine: " << (cpu.empty() ? "unknown CPU" : cpu) << ", " << std::thread::hardware_concurrency()
        << " cores, " << (kb / 1024 / 1024) << " GB memory, load " << LoadAverages()
        << " (1/5/15 min), SQLite " << sqlite3_libversion();
    return out.str();
}

} // namespace pellor::bench
