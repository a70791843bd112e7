/*
 * Starts the platform server binary as a child process and talks to it over plain loopback HTTP.
 * The constructor runs the binary with port 0, reads its first output line to learn the port, then
 * hands the rest of the output pipe to a drain thread. All control calls and get() go through
 * SimHttpGet, which opens a fresh connection for each request, asks the server to close it and
 * reads until end of file. stop() ends the process, then joins the drain thread and closes the
 * pipe, in that order.
 */
#include "platform-sim/PlatformSimProcess.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

// How long a server may take to print its first line before it counts as never started.
constexpr int StartSeconds = 60;

// True when `fd` has something to read before `deadline`.
bool ReadableBefore(int fd, std::chrono::steady_clock::time_point deadline)
{
    pollfd p{fd, POLLIN, 0};
    // A deadline already passed, or less than a millisecond away, counts as nothing to read, so
    // poll is never given a negative or zero wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0;
}

// Rebuilds a chunked body. Each chunk is a hex size line, its data and a CRLF; a zero size ends
// the body and any trailers are ignored. For "5\r\nhello\r\n0\r\n\r\n" the result is "hello".
std::string DecodeChunked(const std::string& raw)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t lineEnd = raw.find("\r\n", pos);
        if (lineEnd == std::string::npos)
            break;
        // strtoul reads only the hex digits, so a chunk extension after ';' is ignored.
        std::size_t size = std::strtoul(raw.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
        pos = lineEnd + 2;
        if (size == 0)
            break;
        // A chunk cut short by the end of the data adds only what is there; pos then passes
        // raw.size() and the loop ends.
        out.append(raw, pos, size);
        pos += size + 2;
    }
    return out;
}

} // namespace

SimHttpAnswer SimHttpGet(int port, const std::string& target, int timeoutSeconds, const std::string& cookie)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("platform-sim: socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("platform-sim: cannot connect to port " + std::to_string(port));
    }
    // Connection: close makes the server end the connection after its answer. That close is how
    // the read loop below knows the answer is whole, since no Content-Length is read.
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                          "\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        // With MSG_NOSIGNAL, a peer that has closed gives an error here instead of a SIGPIPE that
        // ends the program.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("platform-sim: send failed for " + target);
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[65536];
    // One deadline covers the whole answer, not each read, so a server that trickles bytes still
    // fails after timeoutSeconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        if (!ReadableBefore(fd, deadline)) {
            ::close(fd);
            throw std::runtime_error("platform-sim: no answer in time for " + target);
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes means the server closed the connection, which is the end of the answer.
        if (n <= 0)
            break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);

    SimHttpAnswer answer;
    std::size_t headerEnd = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || headerEnd == std::string::npos)
        throw std::runtime_error("platform-sim: not an HTTP answer for " + target);
    // The status is the number after the first space of the status line, e.g. 404 from "HTTP/1.1
    // 404 Not Found".
    std::size_t statusStart = raw.find(' ');
    answer.status = std::atoi(raw.c_str() + statusStart + 1);
    std::size_t firstLineEnd = raw.find("\r\n");
    answer.headers = raw.substr(firstLineEnd + 2, headerEnd - firstLineEnd - 2);
    answer.body = raw.substr(headerEnd + 4);
    // Only this copy is lowered, for a search that ignores case; answer.headers keeps the server's
    // spelling.
    std::string lowerHeaders = answer.headers;
    for (char& c : lowerHeaders)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowerHeaders.find("transfer-encoding: chunked") != std::string::npos)
        answer.body = DecodeChunked(answer.body);
    return answer;
}

PlatformSimProcess::PlatformSimProcess(std::vector<std::string> extraArgs) : m_extraArgs(std::move(extraArgs))
{
    // Port 0 lets the server choose a free port, which it reports on its first output line.
    std::vector<std::string> args{binaryPath(), "--port", "0"};
    args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("platform-sim: pipe() failed");
    m_pid = spawn(args, outPipe[1]);
    ::close(outPipe[1]);
    // The write end is closed in the parent just above so that the pipe reaches end of file once
    // the server exits. Without that, a server dying before its first line would only be noticed
    // at the deadline.
    m_outFd = outPipe[0];

    std::string firstLine = readFirstLine();
    const std::string prefix = "listening on http://127.0.0.1:";
    if (firstLine.compare(0, prefix.size(), prefix) != 0) {
        stop();
        throw std::runtime_error("platform-sim: " + args.front() +
                                 " --port 0 printed an unexpected first line: " + firstLine);
    }
    // atoi stops at the first non-digit, so anything after the port number is ignored.
    m_port = std::atoi(firstLine.c_str() + prefix.size());
    // The thread starts only after the first line, so it never competes with readFirstLine for the
    // same pipe.
    m_drain = std::thread([this] { drainOutput(); });
}

PlatformSimProcess::~PlatformSimProcess()
{
    stop();
}

std::string PlatformSimProcess::writeConfig(const std::string& dir)
{
    // Runs a second copy of the binary with --no-serve, which writes the file for this server's
    // port and exits; it must exit with status 0. Its output goes to this program's own standard
    // output.
    std::vector<std::string> args{binaryPath()};
    args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
    args.insert(args.end(), {"--port", std::to_string(m_port), "--write-config", dir, "--no-serve"});
    pid_t writer = spawn(args, -1);
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("platform-sim: --write-config " + dir + " failed");
    return dir + "/config.dll";
}

void PlatformSimProcess::setFault(const std::string& endpoint, const std::string& kind, int times)
{
    control("/control/fault?endpoint=" + PercentEncode(endpoint) + "&kind=" + PercentEncode(kind) +
            "&times=" + std::to_string(times));
}

void PlatformSimProcess::clearFaults()
{
    control("/control/clear-faults");
}

void PlatformSimProcess::setLoginEncoding(const std::string& value)
{
    control("/control/login-encoding?value=" + value);
}

std::string PlatformSimProcess::requestLog()
{
    return control("/control/log");
}

void PlatformSimProcess::clearLog()
{
    control("/control/clear-log");
}

void PlatformSimProcess::setBannerVersions(const std::string& flash1, const std::string& flash2)
{
    control("/control/banner?flash1=" + PercentEncode(flash1) + "&flash2=" + PercentEncode(flash2));
}

std::string PlatformSimProcess::tlsBaseUrl(const std::string& certFile, const std::string& keyFile)
{
    std::string target = "/control/tls";
    // Without a certificate file no query is sent, and keyFile is not used.
    if (!certFile.empty())
        target += "?cert=" + PercentEncode(certFile) + "&key=" + PercentEncode(keyFile);
    std::string url = control(target);
    while (!url.empty() && (url.back() == '\n' || url.back() == '/'))
        url.pop_back();
    return url;
}

SimHttpAnswer PlatformSimProcess::get(const std::string& target, int timeoutSeconds,
                                      const std::string& cookie) const
{
    return SimHttpGet(m_port, target, timeoutSeconds, cookie);
}

int PlatformSimProcess::unusedPort()
{
    // Binding to port 0 makes the system pick a free loopback port. The socket is closed without
    // ever listening, so a connection to that port is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("platform-sim: no free loopback port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string PlatformSimProcess::binaryPath()
{
    // A non-empty PELLOR_PLATFORM_SIM in the environment wins over the path built into the
    // program.
    if (const char* env = std::getenv("PELLOR_PLATFORM_SIM"); env && *env)
        return env;
    return PELLOR_PLATFORM_SIM;
}

std::string PlatformSimProcess::control(const std::string& target)
{
    // Every control request must answer 200; any other status throws, with the server's body as
    // the reason.
    SimHttpAnswer answer = SimHttpGet(m_port, target);
    if (answer.status != 200)
        throw std::runtime_error("platform-sim: " + target + " answered " + std::to_string(answer.status) +
                                 ": " + answer.body);
    return answer.body;
}

pid_t PlatformSimProcess::spawn(const std::vector<std::string>& args, int stdoutFd)
{
    // argv is built before fork, so the child needs no allocation. Its pointers point into args,
    // which is not changed before exec.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("platform-sim: fork() failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The server must not outlive a
        // program that crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent was already gone before prctl took effect, no death signal would ever
        // come, so the child ends itself.
        if (::getppid() != parent)
            ::_exit(127);
        // dup2 gives fd 1 the pipe's write end without close-on-exec, while the pipe's own
        // descriptors close at exec. A stdoutFd of -1 leaves the inherited output.
        if (stdoutFd >= 0)
            ::dup2(stdoutFd, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::string PlatformSimProcess::readFirstLine()
{
    // Reads one byte at a time so that nothing after the newline is taken from the pipe; the
    // newline itself is dropped. End of file, or StartSeconds without a whole line, stops the
    // server and throws. Only the end-of-file error carries the text read so far.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(StartSeconds);
    char c;
    for (;;) {
        if (!ReadableBefore(m_outFd, deadline)) {
            stop();
            throw std::runtime_error("platform-sim: " + binaryPath() +
                                     " --port 0 printed no 'listening on' line in " +
                                     std::to_string(StartSeconds) + " s");
        }
        ssize_t n = ::read(m_outFd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            stop();
            throw std::runtime_error("platform-sim: " + binaryPath() +
                                     " --port 0 exited before listening on 127.0.0.1 (" + line + ")");
        }
        if (c == '\n')
            return line;
        line += c;
    }
}

void PlatformSimProcess::drainOutput()
{
    // Discards the server's output until end of file or an error, so the server never blocks
    // writing to a full pipe.
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(m_outFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

void PlatformSimProcess::stop()
{
    // Asks with SIGTERM, then checks up to 100 times with 50 ms between checks, about 5 s, before
    // SIGKILL. A waitpid error other than EINTR, such as no such child, also counts as gone. A
    // second call does nothing, because m_pid and m_outFd are reset.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            gone = r == m_pid || (r < 0 && errno != EINTR);
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!gone) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    // Joined only once the server is gone: the thread's read ends at end of file when the
    // process's write end closes.
    if (m_drain.joinable())
        m_drain.join();
    // Closed after the join so that the thread never reads from a closed or reused descriptor.
    if (m_outFd >= 0) {
        ::close(m_outFd);
        m_outFd = -1;
    }
}

} // namespace pellor
