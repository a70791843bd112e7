#include "shell/BannerWorker.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/text/Codec.h"
#include "core/text/DateTime.h"
#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

constexpr std::size_t MaxVersionChars = 100;

// The running workers. The program stops and joins them before its objects go away
// (StopBannerWorkers); the record itself is never destroyed, so a worker that outlives a test's
// window still finds it.
struct WorkerCount
{
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};
};
WorkerCount& Workers()
{
    static WorkerCount* workers = new WorkerCount;
    return *workers;
}

// The first `count` characters of UTF-8 text (never a part of one).
std::string_view FirstChars(std::string_view text, std::size_t count)
{
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
            ++pos;
    }
    return text.substr(0, pos);
}

// The player shows GIF, WebP and PNG movies. A download is swapped in only when it is one of them
// and complete: an error page, an empty or a cut-off answer that arrives with status 200 must never
// replace the banner in use. Only the file's head and tail are read: that tells, whatever its size.
bool IsCompleteMovie(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 12)), '\0');
    std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(size, 8)), '\0');
    in.seekg(0);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    in.seekg(static_cast<std::streamoff>(size - tail.size()));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!in)
        return false;
    auto startsWith = [&](std::string_view prefix) { return head.compare(0, prefix.size(), prefix) == 0; };
    if (startsWith("GIF87a") || startsWith("GIF89a"))
        return size > 13 && tail.back() == '\x3B'; // the trailer ends every whole GIF
    if (startsWith("RIFF") && size >= 12 && head.compare(8, 4, "WEBP") == 0) {
        const auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])); };
        const std::uint32_t riffSize = u(4) | u(5) << 8 | u(6) << 16 | u(7) << 24;
        return static_cast<std::uint64_t>(riffSize) + 8 == size;
    }
    if (startsWith("\x89PNG\r\n\x1A\n"))
        return size >= 20 && tail.compare(0, 4, "IEND") == 0;
    return false;
}

void RemoveQuietly(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

std::optional<std::string> BannerVersionFromLine(std::string_view line, std::string_view fileName)
{
    const std::string trimmed = Trim(line);
    const std::string prefix = std::string(fileName) + "=";
    if (trimmed.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return Trim(FirstChars(std::string_view(trimmed).substr(prefix.size()), MaxVersionChars));
}

std::vector<std::string> SplitTextLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string BannerRandSuffix(const std::string& dateTimeText)
{
    std::string suffix = "?rand";
    for (char c : dateTimeText) {
        if (c == ' ')
            suffix += "%20";
        else
            suffix += c;
    }
    return suffix;
}

TDownLoadFile_Thread* TDownLoadFile_Thread::create(::pellor::WindowHandle windowHandle, std::string baseUrl,
                                                   std::string localDir, std::string banner1Version,
                                                   std::string banner2Version)
{
    return create(windowHandle, std::move(baseUrl), std::move(localDir), std::move(banner1Version),
                  std::move(banner2Version), Options{});
}

TDownLoadFile_Thread* TDownLoadFile_Thread::create(::pellor::WindowHandle windowHandle, std::string baseUrl,
                                                   std::string localDir, std::string banner1Version,
                                                   std::string banner2Version, Options options)
{
    return new TDownLoadFile_Thread(windowHandle, std::move(baseUrl), std::move(localDir),
                                    std::move(banner1Version), std::move(banner2Version), std::move(options));
}

TDownLoadFile_Thread::TDownLoadFile_Thread(::pellor::WindowHandle windowHandle, std::string baseUrl,
                                           std::string localDir, std::string banner1Version,
                                           std::string banner2Version, Options options)
    : m_windowHandle(windowHandle), m_baseUrl(std::move(baseUrl)), m_localDir(std::move(localDir)),
      m_banner1Version(std::move(banner1Version)), m_banner2Version(std::move(banner2Version)),
      m_options(std::move(options))
{
}

void TDownLoadFile_Thread::start()
{
    WorkerCount& workers = Workers();
    {
        std::lock_guard lock(workers.mutex);
        ++workers.running;
    }
    // An exit ends the transfer under way and every pause at once.
    m_options.fetch.cancel = &workers.stopping;
    std::thread thread([this, &workers] {
        Execute();
        delete this;
        std::lock_guard lock(workers.mutex);
        --workers.running;
        workers.done.notify_all();
    });
    std::lock_guard lock(workers.mutex);
    workers.threads.push_back(std::move(thread));
}

void StopBannerWorkers()
{
    WorkerCount& workers = Workers();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(workers.mutex);
        threads.swap(workers.threads);
        workers.stopping = true;
    }
    workers.done.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
    std::lock_guard lock(workers.mutex);
    workers.stopping = false;
}

void TDownLoadFile_Thread::Execute()
{
    const std::string controlFile = m_localDir + "config.ini";
    m_deadline = std::chrono::steady_clock::now() + m_options.deadline;
    try {
        run();
    } catch (const std::exception& error) {
        // The banners are a nicety: a server that cannot be reached, a file that cannot be written or
        // a configuration that refuses the version end this run without a word to the clerk, and the
        // next start of the main window tries again. Support finds the reason in the log. This is
        // the outermost frame of the worker's thread, where an escaping error would end the
        // program, so every failure ends here, whatever its type.
        LogError(std::string("banner update failed: ") + (pastDeadline() ? deadlineText() + ": " : "") +
                 error.what());
    } catch (...) {
        LogError("banner update failed");
    }
    RemoveQuietly(controlFile);
}

std::string TDownLoadFile_Thread::randSuffix() const
{
    return BannerRandSuffix(m_options.dateTimeText ? m_options.dateTimeText() : DefaultDateTimeText(Now()));
}

bool TDownLoadFile_Thread::stopping() const
{
    return m_options.fetch.cancel && m_options.fetch.cancel->load();
}

bool TDownLoadFile_Thread::pastDeadline() const
{
    return std::chrono::steady_clock::now() >= m_deadline;
}

std::string TDownLoadFile_Thread::deadlineText() const
{
    const long long ms = m_options.deadline.count();
    return "the banner update ran past its deadline of " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

FetchOptions TDownLoadFile_Thread::fetchOptions(std::size_t maxBytes) const
{
    FetchOptions fetch = m_options.fetch;
    fetch.maxBytes = std::min(fetch.maxBytes, maxBytes);
    fetch.deadline = fetch.deadline ? std::min(*fetch.deadline, m_deadline) : m_deadline;
    return fetch;
}

void TDownLoadFile_Thread::run()
{
    const std::string controlFile = m_localDir + "config.ini";
    DownloadToFile(m_baseUrl + "config.ini" + randSuffix(), controlFile, fetchOptions(MaxBannerControlBytes));
    const std::vector<std::string> lines = SplitTextLines(Cp936ToUtf8(ReadWholeFile(controlFile)));
    if (lines.size() != 2)
        return;
    // Strictly one after the other, and each line only for its own banner: a control file with the
    // lines swapped updates neither.
    updateBanner(lines[0], "flash1.qzv", m_banner1Version);
    if (stopping())
        return;
    if (pastDeadline()) {
        LogError("banner flash2.qzv not updated: " + deadlineText());
        return;
    }
    updateBanner(lines[1], "flash2.qzv", m_banner2Version);
}

void TDownLoadFile_Thread::updateBanner(const std::string& line, const std::string& fileName,
                                        const std::string& recorded)
{
    const std::optional<std::string> version = BannerVersionFromLine(line, fileName);
    if (!version || *version == recorded)
        return;

    const std::string target = m_localDir + fileName;
    const std::string incoming = target + "~";
    // A "~" left by an interrupted run must never be taken for this run's download.
    RemoveQuietly(incoming);
    bool downloaded = true;
    try {
        DownloadToFile(m_baseUrl + fileName + randSuffix(), incoming, fetchOptions(MaxBannerBytes));
    } catch (const NetError& error) {
        // The banner in use stays; the other banner still gets its chance, time permitting.
        LogError(std::string("banner ") + fileName +
                 " not updated: " + (pastDeadline() ? deadlineText() + ": " : "") + error.what());
        downloaded = false;
    }
    if (m_options.pauseMs > 0) {
        WorkerCount& workers = Workers();
        std::unique_lock lock(workers.mutex);
        workers.done.wait_until(
            lock,
            std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.pauseMs),
                     m_deadline),
            [&] { return workers.stopping.load(); });
    }
    if (stopping()) {
        RemoveQuietly(incoming);
        return;
    }
    if (!downloaded || !FileExists(incoming))
        return;
    if (pastDeadline()) {
        LogError("banner " + fileName + " not updated: " + deadlineText());
        RemoveQuietly(incoming);
        return;
    }
    if (!IsCompleteMovie(incoming)) {
        LogError("banner " + fileName + " not updated: the download is no complete movie");
        RemoveQuietly(incoming);
        return;
    }

    // rename() replaces the banner in use in one step, so a window starting meanwhile finds either
    // the old or the new movie, never none.
    std::error_code error;
    std::filesystem::rename(incoming, target, error);
    if (error) {
        LogError("banner " + fileName + " not updated: " + error.message());
        RemoveQuietly(incoming);
        return;
    }
    LogInfo("banner " + fileName + " updated to version " + *version);
    // Recorded only once the new file is really in place: a version recorded for a failed download
    // would never be fetched again.
    WriteConfigString("system", fileName, *version);
}

void RunBannerUpdate(const std::string& baseUrl, const std::string& localDir,
                     const std::string& banner1Version, const std::string& banner2Version,
                     TDownLoadFile_Thread::Options options)
{
    TDownLoadFile_Thread worker(0, baseUrl, localDir, banner1Version, banner2Version, std::move(options));
    worker.Execute();
}

int RunningBannerWorkers()
{
    std::lock_guard lock(Workers().mutex);
    return Workers().running;
}

bool WaitForBannerWorkers(int timeoutMs)
{
    WorkerCount& workers = Workers();
    std::unique_lock lock(workers.mutex);
    return workers.done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return workers.running == 0; });
}

} // namespace pellor
