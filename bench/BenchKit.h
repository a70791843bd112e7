#pragma once

// What every benchmark line is made of: a process run with its wall time and peak memory, the
// median of several runs, and a table row held against its goal.

#include <string>
#include <utility>
#include <vector>

namespace pellor::bench {

struct ProcessRun
{
    double seconds = 0; // wall time from start to exit, as the parent sees it
    double peakMb = 0;  // peak resident memory of the process and every child it waited for
    int exitCode = -1;  // -1 when killed by a signal
    std::string output; // what it wrote to stdout
};

// Runs argv[0] with the arguments, stdout captured, stderr passed through. Linux carries a
// process's peak resident size across fork and exec, so a child forked from this (large) process
// would report this process's size as its own peak; every run therefore goes through a small
// launcher process (SetLauncher), whose children start small.
ProcessRun RunProcess(const std::vector<std::string>& argv);
// `launcher measure REPORT-FILE PROGRAM ARGS...` is a program that runs PROGRAM, writes its peak
// resident size in kB to REPORT-FILE and exits with its exit code (see Measure).
void SetLauncher(const std::string& launcher, const std::string& reportFile);
// The launcher's side: runs argv, writes the peak to reportFile, returns the exit code.
int Measure(const std::string& reportFile, const std::vector<std::string>& argv);
// The same for a /bin/sh script; the peak is the largest of the processes it ran.
ProcessRun RunShell(const std::string& script);
// Single-quotes a word for /bin/sh.
std::string ShellQuote(const std::string& word);

// Several runs of one side of a line.
struct Series
{
    std::vector<double> seconds;
    double peakMb = 0;

    void add(double s, double mb);
    double median() const;
    double min() const;
    double max() const;
    bool empty() const { return seconds.empty(); }
};

// What a line is held against.
struct Goal
{
    enum Kind
    {
        None,
        RatioAtMost,   // ours / anchor <= value
        FasterAtLeast, // anchor / ours >= value
        MillisAtMost,  // ours, absolute, <= value milliseconds
        PeakMbAtMost,  // our peak memory <= value MB
    } kind = None;
    double value = 0;

    std::string text() const;
    bool met(double ours, double anchor, double oursPeakMb = 0) const;
};

struct Row
{
    Row() = default;
    Row(std::string job, std::string size) : job(std::move(job)), size(std::move(size)) {}

    std::string job;
    std::string size;
    Series ours;
    std::string anchorName; // empty: the line has no anchor
    Series anchor;
    Goal goal;
    std::string note;          // why a number is missing or how it was made
    std::string whyMissed;     // the reason found for a miss, printed only when the goal is missed
    bool showAsFaster = false; // a line without a goal whose ratio reads as "Nx faster"
    std::string oursText;      // in place of our median time, for a line that measures something else
};

// The table printed to stdout, in Markdown so that RESULTS.md can hold it as it is.
class Table
{
public:
    void add(const Row& row);
    std::string text() const;
    // "job: reason" for every missed goal.
    std::vector<std::string> missed() const;

private:
    std::vector<Row> m_rows;
};

std::string FormatSeconds(double seconds);
std::string FormatMb(double mb);

// One line about the machine: CPU, cores, memory, load averages, SQLite and libxml2 versions.
std::string MachineLine();
std::string LoadAverages();

} // namespace pellor::bench
