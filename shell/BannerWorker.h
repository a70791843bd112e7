#pragma once

// The banner worker: keeps the two banner movies beside the program up to date with the versions the
// platform's banner folder names in its control file. A new banner is used from the next start of
// the window that plays it.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/WindowMessages.h"
#include "core/net/Http.h"

namespace pellor {

// The version a control-file line names for `fileName` ("flash1.qzv"): the line is trimmed of blanks
// and control characters, must begin with fileName + "=" exactly, and at most 100 characters after
// the "=" are taken, then trimmed. Nothing when the line does not begin so.
std::optional<std::string> BannerVersionFromLine(std::string_view line, std::string_view fileName);

// A text file as lines, split at CR LF, LF or CR; a final line break adds no empty line.
std::vector<std::string> SplitTextLines(std::string_view text);

// The cache-breaking ending of every banner-folder address: "?rand" + date and time text. A blank in
// the text is sent as %20, since an address may not hold a blank on the wire.
std::string BannerRandSuffix(const std::string& dateTimeText);

// A banner is a short looping movie of some hundred kilobytes: an answer past this is no banner, and
// is refused while it arrives rather than held.
inline constexpr std::size_t MaxBannerBytes = 8u * 1024 * 1024;
// The control file holds two short lines.
inline constexpr std::size_t MaxBannerControlBytes = 64u * 1024;
// How long one run may take in all. A server that sends a byte now and then passes every
// per-transfer timeout and would hold the worker for hours.
inline constexpr std::chrono::milliseconds BannerRunDeadline{120 * 1000};

class TDownLoadFile_Thread
{
public:
    struct Options
    {
        // Pause after each banner download, before the swap.
        int pauseMs = 2000;
        // A run still under way this long after its start stops where it is: nothing more is
        // swapped or recorded.
        std::chrono::milliseconds deadline = BannerRunDeadline;
        // The sizes above cap its maxBytes; a smaller one stands.
        FetchOptions fetch{};
        // The date and time text of the "?rand" ending; the local clock when empty.
        std::function<std::string()> dateTimeText;
    };

    // Creates a suspended worker on the heap; it deletes itself when its run has ended. The texts are
    // copied: after construction the worker shares nothing with its creator.
    static TDownLoadFile_Thread* create(WindowHandle windowHandle, std::string baseUrl, std::string localDir,
                                        std::string banner1Version, std::string banner2Version);
    static TDownLoadFile_Thread* create(WindowHandle windowHandle, std::string baseUrl, std::string localDir,
                                        std::string banner1Version, std::string banner2Version,
                                        Options options);

    // Runs the worker on its own thread and returns at once; the creator must not touch it after.
    void start();

    // The run itself, on the calling thread (the thread body; tests call it through RunBannerUpdate).
    // Every error ends the run quietly: banners already swapped stay swapped.
    void Execute();

private:
    friend void RunBannerUpdate(const std::string&, const std::string&, const std::string&,
                                const std::string&, Options);
    TDownLoadFile_Thread(WindowHandle windowHandle, std::string baseUrl, std::string localDir,
                         std::string banner1Version, std::string banner2Version, Options options);
    ~TDownLoadFile_Thread() = default;
    void run();
    void updateBanner(const std::string& line, const std::string& fileName, const std::string& recorded);
    std::string randSuffix() const;
    bool stopping() const;
    bool pastDeadline() const;
    std::string deadlineText() const;
    FetchOptions fetchOptions(std::size_t maxBytes) const;

    ::pellor::WindowHandle m_windowHandle; // kept for the record; the worker posts nothing
    std::string m_baseUrl;
    std::string m_localDir;
    std::string m_banner1Version;
    std::string m_banner2Version;
    Options m_options;
    std::chrono::steady_clock::time_point m_deadline{};
};

// One run on the calling thread, for tests and tools.
void RunBannerUpdate(const std::string& baseUrl, const std::string& localDir,
                     const std::string& banner1Version, const std::string& banner2Version,
                     TDownLoadFile_Thread::Options options = {});

// Number of banner workers whose thread has not finished, and a wait for them (orderly exits, tests).
int RunningBannerWorkers();
bool WaitForBannerWorkers(int timeoutMs);

// Ends the download or pause each worker is in, without swapping or recording anything more, and
// joins their threads. The main window calls it as it goes away, so no worker touches the
// configuration or the session once the program's objects are being destroyed.
void StopBannerWorkers();

} // namespace pellor
