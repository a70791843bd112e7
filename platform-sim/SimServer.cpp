#include "platform-sim/SimServer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include "core/text/Codec.h"
#include "platform-sim/HostileXml.h"
#include "platform-sim/Pages.h"
#include "platform-sim/TlsListener.h"

namespace pellor::sim {

namespace {

// rfind with position 0 can only match at the very start, so this is a prefix test; an empty
// prefix always matches.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Always returns at least one piece. For example, "a&&b" gives "a", "" and "b", an empty text
// gives one empty piece, and a trailing separator gives a trailing empty piece.
std::vector<std::string> SplitOn(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `pos` is set in the condition, and `start` moves one past each separator that is found.
    for (std::size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + 1)
        parts.push_back(text.substr(start, pos - start));
    parts.push_back(text.substr(start));
    return parts;
}

// An Accept-Encoding value with its brotli coding ("br", with or without a q-value) left out.
std::string WithoutBrotli(const std::string& accepted)
{
    // Trace: "gzip, br;q=1.0, deflate" splits into "gzip", " br;q=1.0" and " deflate". The middle
    // piece is skipped, giving "gzip, deflate". A coding that merely starts with "br", such as
    // "brotli", is kept because the character after "br" is neither ';' nor a space.
    std::string kept;
    for (const std::string& coding : SplitOn(accepted, ',')) {
        // npos for an empty or all-space piece; the test is then skipped and the piece is kept as
        // it came.
        std::size_t start = coding.find_first_not_of(' ');
        if (start != std::string::npos && coding.compare(start, 2, "br") == 0 &&
            (coding.size() == start + 2 || coding[start + 2] == ';' || coding[start + 2] == ' '))
            continue;
        // Only the first kept piece loses its leading spaces; later ones keep theirs after the
        // restored comma.
        kept += kept.empty() ? coding.substr(start == std::string::npos ? 0 : start) : "," + coding;
    }
    return kept;
}

// The login request carries the password as typed, not percent-encoded, so a '&' inside it does
// not end it: everything up to the next parameter the login always sends belongs to it.
bool EndsPassword(const std::string& piece)
{
    // A password that itself contains "&v=" or "&type=" is cut at that point, because those pieces
    // are taken as the next parameter.
    return StartsWith(piece, "usbkey=") || StartsWith(piece, "type=") || StartsWith(piece, "v=") ||
           StartsWith(piece, "rnd=");
}

// '+' becomes a space and "%41" becomes 'A'. A '%' without two hex digits after it, as in "%4" at
// the end of the text, stays as it is.
std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() + 0 &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Reads the raw request target rather than httplib's parsed parameters, which would split the
// password at each '&'. Trace: "?username=u&pass=a&b&usbkey=k" gives pieces "pass=a", "b" and
// "usbkey=k", and the password "a&b". Only the first "pass=" piece counts; a target with no query
// or no password gives an empty string.
std::string RawPassword(const std::string& target)
{
    std::size_t q = target.find('?');
    if (q == std::string::npos)
        return {};
    std::vector<std::string> pieces = SplitOn(target.substr(q + 1), '&');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!StartsWith(pieces[i], "pass="))
            continue;
        std::string value = pieces[i].substr(5);
        for (std::size_t j = i + 1; j < pieces.size() && !EndsPassword(pieces[j]); ++j)
            value += "&" + pieces[j];
        // Decoding comes after the pieces are joined again, so "%26" also becomes '&' and '+'
        // becomes a space.
        return PercentDecode(value);
    }
    return {};
}

// One injected fault. `kind` is always a name from the fault table, because setFault checks it
// before storing.
struct Fault
{
    std::string kind;
    // A positive count goes down by one on each request the fault hits (see takeFault).
    int remaining = 0; // 0: until cleared
};

// A whole text handed out in one piece, so that fixed answers and lists share one sending path.
class TextWriter : public XmlListWriter
{
public:
    // next() hands out the whole text and reports the end at once. An empty text yields an empty
    // piece, which sendStream treats as the end of the answer.
    explicit TextWriter(std::string text) : m_text(std::move(text)) {}
    bool next(std::string& out) override
    {
        out += m_text;
        m_text.clear();
        return false;
    }

private:
    std::string m_text;
};

// Writes the head once, then the unit as many times as needed, then the tail once the running
// total has reached `bytes`. The whole answer is therefore at least `bytes` plus the tail long.
class RepeatWriter : public XmlListWriter
{
public:
    RepeatWriter(std::string head, std::string unit, std::string tail, std::uint64_t bytes)
        : m_head(std::move(head)), m_unit(std::move(unit)), m_tail(std::move(tail)), m_bytes(bytes)
    {
    }
    // Trace with bytes=100, a 20-byte head and a 30-byte unit: the first call grows `out` to 20,
    // 50, 80 and then 110, because 80 < 100. m_sent becomes 110, so the tail is appended and the
    // call returns false.
    bool next(std::string& out) override
    {
        if (m_sent == 0)
            out += m_head;
        // A piece is capped at about 64 KiB, so the memory used stays bounded; the last unit may
        // carry the total past `bytes`.
        while (out.size() < 64 * 1024 && m_sent + out.size() < m_bytes)
            out += m_unit;
        m_sent += out.size();
        if (m_sent >= m_bytes) {
            out += m_tail;
            return false;
        }
        return true;
    }

private:
    std::string m_head, m_unit, m_tail;
    std::uint64_t m_bytes, m_sent = 0;
};

// A whole GIF grown to `bytes` (or one byte less) by comment blocks before its trailer: still a
// complete movie, of any size, made piece by piece.
class PaddedGifWriter : public XmlListWriter
{
public:
    // The GIF passed in must end with its trailer byte, because the last byte is removed and
    // written again at the very end.
    PaddedGifWriter(std::string gif, std::uint64_t bytes) : m_gif(std::move(gif))
    {
        // The comment extension costs 3 bytes (introducer, label, terminator) and each sub-block
        // one length byte before up to 255 bytes.
        const std::uint64_t payload = bytes > m_gif.size() + 3 ? bytes - m_gif.size() - 3 : 0;
        // Trace with a 100-byte GIF and bytes=1000: payload is 897, which gives 3 full sub-blocks
        // of 256 bytes (768 bytes) and a last sub-block of 128 data bytes plus its length byte
        // (129 bytes). Adding 99 + 2 + 768 + 129 + 2 gives exactly 1000.
        m_fullBlocks = payload / 256;
        // A remainder of 1 cannot form a sub-block, since a length byte of 0 is the terminator. It
        // is dropped, and the file comes out one byte short.
        m_lastBlock = payload % 256 > 1 ? payload % 256 - 1 : 0;
        m_gif.pop_back(); // the trailer comes last
    }
    bool next(std::string& out) override
    {
        if (!m_started) {
            // On the first call, writes the GIF without its trailer, then the extension introducer
            // 0x21 and the comment label 0xFE.
            out += m_gif + "\x21\xFE";
            m_started = true;
        }
        // A full sub-block: the length byte 0xFF (255) followed by 255 filler bytes.
        const std::string block = '\xFF' + std::string(255, '.');
        // On the first call `out` already holds the GIF head, so that piece carries fewer blocks.
        while (out.size() < 64 * 1024 && m_fullBlocks > 0) {
            out += block;
            --m_fullBlocks;
        }
        if (m_fullBlocks > 0)
            return true;
        if (m_lastBlock > 0)
            out += static_cast<char>(m_lastBlock) + std::string(m_lastBlock, '.');
        // The block terminator 0x00 and the GIF trailer 0x3B; the explicit length of 2 keeps the
        // embedded zero byte.
        out += std::string("\x00\x3B", 2);
        return false;
    }

private:
    std::string m_gif;
    std::uint64_t m_fullBlocks = 0, m_lastBlock = 0;
    bool m_started = false;
};

using ListFactory = std::function<std::unique_ptr<XmlListWriter>(XmlDamage)>;

// The sound answer of a request, before any fault is applied.
struct Answer
{
    // The sound answer a handler builds. Fault entries read it, and send() writes it as is.
    int status = 200;
    std::string contentType = "text/html; charset=UTF-8";
    std::string text;
    // Takes the damage to apply, so that a fault can rebuild the same query's list in a spoilt
    // form.
    ListFactory list;     // set for the sales and returns lists
    std::string listRoot; // "sell" or "return" with `list`
    std::string store;    // the store the answer is about
    std::vector<std::pair<std::string, std::string>> headers;

    // Returns a fresh writer on each call, so firstPiece() and send() each start from the
    // beginning. A non-list answer yields a TextWriter holding a copy of `text`.
    std::unique_ptr<XmlListWriter> writer() const
    {
        return list ? list(XmlDamage::None) : std::make_unique<TextWriter>(text);
    }
};

// Carries over only the status and the HTML. The content type stays the UTF-8 HTML default, and no
// store or list is set.
Answer PageToAnswer(const PageAnswer& page)
{
    Answer a;
    a.status = page.status;
    a.text = page.html;
    return a;
}

} // namespace

// The request target as it goes into the log, without the password. Trace:
// "/service/login?username=u&pass=a&b&usbkey=k" becomes "/service/login?username=u&usbkey=k". A
// bare "pass" piece is dropped too, and a target without '?' is returned unchanged.
std::string LoggedTarget(const std::string& target)
{
    std::size_t q = target.find('?');
    if (q == std::string::npos)
        return target;
    std::string out = target.substr(0, q + 1);
    bool skipping = false, first = true;
    for (const std::string& piece : SplitOn(target.substr(q + 1), '&')) {
        // While skipping, every piece up to the next parameter that EndsPassword recognises
        // belongs to the raw password.
        if (skipping && !EndsPassword(piece))
            continue;
        skipping = false;
        if (piece == "pass" || StartsWith(piece, "pass=")) {
            skipping = true;
            continue;
        }
        if (!first)
            out += '&';
        out += piece;
        first = false;
    }
    return out;
}

struct SimServer::Impl
{
    ServerOptions opts;
    httplib::Server server;
    // Set by bind(); stays 0 until then.
    int port = 0;
    std::shared_ptr<const Catalogue> catalogue;
    // Holds an XmlEncoding as an int, atomic so that /control/xml-encoding can change it while
    // other threads serve requests. Each list captures the value when its request is handled.
    std::atomic<int> xmlEncoding{0};
    // 0: the login answer in UTF-8; 1: in GBK labelled GB2312 by the HTTP header; 2: by a <meta>.
    std::atomic<int> loginEncoding{0};

    std::mutex waitMutex;
    std::condition_variable waitCv;
    // Guarded by waitMutex and set once, by stop().
    bool stopping = false;

    std::mutex dataMutex;
    // Filled lazily by salesOf(); all requests about one store share a single StoreSales.
    std::map<std::string, std::shared_ptr<const StoreSales>> stores;
    std::map<std::string, std::string> terminals; // usbkey -> store, learnt at login
    // Entries are only added, at login; a listed id is what refusedWithoutSession accepts.
    std::set<std::string> sessions;               // JSESSIONID values given at login

    std::mutex faultMutex;
    // Keyed by endpoint name, or by "*" for every endpoint.
    std::map<std::string, Fault> faults;

    std::mutex logMutex;
    // Grows with each logged request until /control/clear-log empties it.
    std::vector<std::string> log;
    std::FILE* logFile = nullptr;

    // The pages again over HTTPS, started on the first /control/tls, for the client's handling of
    // certificates.
    TlsListener tls;

    std::mutex bannerMutex;
    std::string banner1, banner2;
    BannerLayout bannerLayout = BannerLayout::Normal;
    // Keyed "slot:version"; each distinct version that is asked for adds one entry.
    std::map<std::string, std::string> gifCache;
    // A banner padded to this many bytes (0: as made), sent without announcing its length.
    std::uint64_t banner1Bytes = 0, banner2Bytes = 0;

    // The HTTPS listener's address once it runs, where /to-https/ leads.
    std::mutex tlsAddressMutex;
    std::string tlsAddress;

    // Throws ServerError when the log file cannot be opened or when no account is configured.
    // defaultStore() depends on there being at least one account.
    explicit Impl(ServerOptions o) : opts(std::move(o))
    {
        catalogue = std::make_shared<Catalogue>(opts.data.seed);
        xmlEncoding = static_cast<int>(opts.xmlEncoding);
        banner1 = opts.banner1Version;
        banner2 = opts.banner2Version;
        if (!opts.logFile.empty()) {
            logFile = std::fopen(opts.logFile.c_str(), "a");
            if (!logFile)
                throw ServerError("cannot open the request log " + opts.logFile);
        }
        if (opts.accounts.empty())
            throw ServerError("no accounts to serve");
    }

    // The HTTPS listener is stopped first, because its handlers write to logFile through record().
    ~Impl()
    {
        tls.stop();
        if (logFile)
            std::fclose(logFile);
    }

    // Meaningful only after bind() has set `port`.
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

    // The HTTPS listener gets the scheme redirects, pages, the three services and banners, but no
    // files, upload, probe or control routes. Every request on it is logged. The returned address
    // is kept for /to-https/.
    std::string startTls(const std::string& certPath, const std::string& keyPath)
    {
        const std::string address = tls.start(certPath, keyPath, [this](httplib::Server& pages) {
            addSchemeRedirects(pages);
            pages.Get(R"(/pages/(.*))",
                      [this](const auto& req, auto& res) { handlePage(req, res, req.matches[1]); });
            pages.Get("/service/login", [this](const auto& req, auto& res) { handleLogin(req, res); });
            pages.Get("/service/sales", [this](const auto& req, auto& res) { handleSales(req, res); });
            pages.Get("/service/returns", [this](const auto& req, auto& res) { handleReturns(req, res); });
            pages.Get(R"(/banner/([^/]*))",
                      [this](const auto& req, auto& res) { handleBannerFile(req, res, req.matches[1]); });
            pages.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
                record(req);
                return httplib::Server::HandlerResponse::Unhandled;
            });
        });
        std::lock_guard lock(tlsAddressMutex);
        tlsAddress = address;
        return address;
    }

    // "/to-http/REST?QUERY" and "/to-https/REST?QUERY" answer 302 to /REST?QUERY on the plain or
    // the HTTPS listener, on either listener, so that a chain of them crosses between the two as
    // often as a client is to be tried with. The query goes on as it came, a raw password included.
    void addSchemeRedirects(httplib::Server& on)
    {
        // Both prefixes are registered on each listener, so a chain of redirects can switch scheme
        // at every hop.
        for (const bool secure : {false, true}) {
            on.Get(secure ? R"(/to-https/(.*))" : R"(/to-http/(.*))",
                   [this, secure](const httplib::Request& req, httplib::Response& res) {
                       std::string base = baseUrl() + "/";
                       if (secure) {
                           std::lock_guard lock(tlsAddressMutex);
                           base = tlsAddress;
                       }
                       if (base.empty())
                           return plain(res, 503, "the HTTPS listener is not started (/control/tls)\n");
                       // The query is copied from the raw target rather than rebuilt from the
                       // parameters, so the '&' pieces of a raw password arrive unchanged.
                       const std::size_t query = req.target.find('?');
                       res.set_redirect(base + std::string(req.matches[1]) +
                                        (query == std::string::npos ? "" : req.target.substr(query)));
                   });
        }
    }

    XmlEncoding encoding() const { return static_cast<XmlEncoding>(xmlEncoding.load()); }
    // The charset label follows the current list encoding; Utf8 falls through to the UTF-8 label.
    std::string xmlContentType() const
    {
        switch (encoding()) {
        case XmlEncoding::Gbk:
            return "text/xml; charset=GBK";
        case XmlEncoding::Gb2312Label:
            return "text/xml; charset=GB2312";
        case XmlEncoding::Utf8:
            break;
        }
        return "text/xml; charset=UTF-8";
    }

    // Waits, but wakes at once when the server stops. False when it stopped.
    bool sleepFor(int milliseconds)
    {
        // wait_for with a predicate returns the predicate's value. The function therefore returns
        // true after the full wait, and false at once if stopping is, or becomes, true. A zero
        // wait returns at once.
        std::unique_lock lock(waitMutex);
        return !waitCv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping; });
    }

    void record(const httplib::Request& req)
    {
        // The line is built before taking the lock. Each line is flushed as it is written, so a
        // reader of the file sees it straight away.
        std::string line = req.method + " " + LoggedTarget(req.target);
        std::lock_guard lock(logMutex);
        log.push_back(line);
        if (logFile) {
            std::fprintf(logFile, "%s\n", line.c_str());
            std::fflush(logFile);
        }
    }

    // The store of the first accepted account of user type "2", otherwise the first account's
    // store. It serves requests from terminals that never logged in.
    std::string defaultStore() const
    {
        for (const Account& a : opts.accounts)
            if (a.userType == "2" && a.outcome == LoginOutcome::Accept)
                return a.store;
        return opts.accounts.front().store;
    }

    // An unknown usbkey, or an empty one, falls back to the default store; login only records
    // non-empty keys.
    std::string storeOfTerminal(const std::string& usbkey)
    {
        std::lock_guard lock(dataMutex);
        auto it = terminals.find(usbkey);
        return it != terminals.end() ? it->second : defaultStore();
    }

    // operator[] inserts an empty pointer for a new store, which is then filled under the same
    // lock, so each store name gets exactly one StoreSales.
    std::shared_ptr<const StoreSales> salesOf(const std::string& store)
    {
        std::lock_guard lock(dataMutex);
        auto& entry = stores[store];
        if (!entry)
            entry = std::make_shared<StoreSales>(catalogue, opts.data, store);
        return entry;
    }

    // Checks the given endpoint names in order, then "*", and the first match wins; a login
    // request, for example, checks "login", "service" and "*". A count of 0 leaves the fault in
    // place. A positive count is decremented, and the fault is erased when the count reaches 0, so
    // times=2 hits exactly two requests.
    std::optional<std::string> takeFault(const std::vector<std::string>& endpoints)
    {
        std::lock_guard lock(faultMutex);
        std::vector<std::string> names = endpoints;
        names.push_back("*");
        for (const std::string& name : names) {
            auto it = faults.find(name);
            if (it == faults.end())
                continue;
            std::string kind = it->second.kind;
            if (it->second.remaining > 0 && --it->second.remaining == 0)
                faults.erase(it);
            return kind;
        }
        return std::nullopt;
    }

    // Ends the client's connection without a byte of answer. httplib gives handlers no socket, so
    // the connection is found among the process's sockets by its two ports.
    static bool dropConnection(const httplib::Request& req)
    {
        // Entries that are not numbers ("." and "..") read as 0 and are skipped together with the
        // standard streams.
        DIR* dir = ::opendir("/proc/self/fd");
        if (!dir)
            return false;
        bool found = false;
        while (dirent* entry = ::readdir(dir)) {
            int fd = std::atoi(entry->d_name);
            if (fd <= 2)
                continue;
            struct stat st;
            // Only sockets are examined; other descriptors are passed over.
            if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
                continue;
            sockaddr_in local{}, peer{};
            socklen_t localLen = sizeof local, peerLen = sizeof peer;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
                ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ||
                local.sin_family != AF_INET)
                continue;
            // The connection is matched by its local and remote ports, and only for IPv4 sockets.
            if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
                // A zero linger timeout makes the socket's eventual close abort with a reset
                // instead of a graceful close; shutdown ends both directions at once.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::shutdown(fd, SHUT_RDWR);
                found = true;
                break;
            }
        }
        ::closedir(dir);
        // False when no socket matched. The response object is left untouched in either case.
        return found;
    }

    void sendStream(httplib::Response& res, int status, const std::string& contentType,
                    std::unique_ptr<XmlListWriter> writer, int trickleMs)
    {
        // The provider lambda is copied by httplib and runs after this function has returned, so
        // its state lives in a shared_ptr. `pending` is the current piece and `pos` is how much of
        // it has been sent.
        struct State
        {
            std::unique_ptr<XmlListWriter> writer;
            bool more = true;
            std::string pending;
            std::size_t pos = 0;
        };
        auto state = std::make_shared<State>();
        state->writer = std::move(writer);
        res.status = status;
        res.set_chunked_content_provider(
            contentType, [this, state, trickleMs](std::size_t, httplib::DataSink& sink) {
                // A new piece is fetched only once the current one is fully written.
                if (state->pos >= state->pending.size()) {
                    state->pending.clear();
                    state->pos = 0;
                    if (state->more)
                        state->more = state->writer->next(state->pending);
                    // An empty piece either ends the answer (no more to come) or asks httplib to
                    // call again.
                    if (state->pending.empty()) {
                        if (!state->more)
                            sink.done();
                        return true;
                    }
                }
                // Trickle mode sends one byte per call and sleeps in between. Example: a 200-byte
                // piece at 50 ms takes about 10 s. A stop during the sleep aborts the transfer.
                if (trickleMs > 0) {
                    if (!sink.write(state->pending.data() + state->pos, 1))
                        return false;
                    ++state->pos;
                    if (!sleepFor(trickleMs))
                        return false;
                } else {
                    if (!sink.write(state->pending.data() + state->pos, state->pending.size() - state->pos))
                        return false;
                    state->pos = state->pending.size();
                }
                // Finishes as soon as the last byte is out, so the provider is not called again
                // just to fetch an empty piece.
                if (state->pos >= state->pending.size() && !state->more)
                    sink.done();
                return true;
            });
    }

    // Lists and trickled answers go out chunked, without a length. Everything else is one body
    // with its length. Headers such as Set-Cookie are set first in both cases. A list always gets
    // the XML content type of the current encoding, whatever `a.contentType` says.
    void send(httplib::Response& res, const Answer& a, int trickleMs = 0)
    {
        for (const auto& [name, value] : a.headers)
            res.set_header(name, value);
        if (a.list || trickleMs > 0) {
            sendStream(res, a.status, a.list ? xmlContentType() : a.contentType, a.writer(), trickleMs);
        } else {
            res.status = a.status;
            res.set_content(a.text, a.contentType);
        }
    }

    // Only the first piece of a fresh writer: the whole text for a non-list answer, and up to
    // about one piece for a list.
    std::string firstPiece(const Answer& a)
    {
        std::string piece;
        a.writer()->next(piece);
        return piece;
    }

    // The unfiltered list (an empty query) for the answer's store, or the default store, in the
    // current encoding. wantReturns picks the returns list, otherwise the sales list.
    ListFactory otherList(const Answer& a, bool wantReturns)
    {
        auto sales = salesOf(a.store.empty() ? defaultStore() : a.store);
        XmlEncoding enc = encoding();
        if (wantReturns)
            return [sales, enc](XmlDamage d) { return MakeReturnsWriter(sales, {}, enc, d); };
        return [sales, enc](XmlDamage d) { return MakeSalesWriter(sales, {}, enc, d); };
    }

    // What a fault answers a request with: the request, its response and its sound answer.
    struct FaultCall
    {
        // These references are valid only while the fault's apply function runs.
        const httplib::Request& req;
        httplib::Response& res;
        const Answer& normal;
        std::string contentType; // of the sound answer
        std::string root;        // of its list; "sell" when it is no list
    };

    // One fault kind: its name, as --fault and /control/fault take it, and how it answers.
    struct FaultEntry
    {
        const char* name;
        // A plain function pointer; each captureless lambda in the table converts to it.
        void (*apply)(Impl& server, const FaultCall& call);
    };

    // Defined after Impl, where its entries can call Impl's members.
    static const std::vector<FaultEntry>& faultTable();

    // Linear search by name; null for an unknown kind.
    static const FaultEntry* findFault(const std::string& kind)
    {
        for (const FaultEntry& entry : faultTable())
            if (kind == entry.name)
                return &entry;
        return nullptr;
    }

    static std::vector<std::string> faultNames()
    {
        std::vector<std::string> names;
        for (const FaultEntry& entry : faultTable())
            names.emplace_back(entry.name);
        return names;
    }

    // A list with one kind of damage: the sound answer's list, or the sales list for an answer
    // that is none.
    void sendDamaged(const FaultCall& call, XmlDamage damage)
    {
        // Always status 200 with an XML content type, even when the sound answer was an HTML page
        // such as the login answer; such answers get their store's whole sales list.
        ListFactory list = call.normal.list ? call.normal.list : otherList(call.normal, false);
        sendStream(call.res, 200, xmlContentType(), list(damage), 0);
    }

    static void sendHostile(const FaultCall& call, const std::string& document)
    {
        // Labelled UTF-8 whatever the current list encoding is.
        call.res.status = 200;
        call.res.set_content(document, "text/xml; charset=UTF-8");
    }

    // The hostile documents point their external references here. /probe/ is logged like any other
    // request, so a fetch by the client shows up in /control/log.
    std::string probeUrl() const { return baseUrl() + "/probe/"; }

    void respond(const httplib::Request& req, httplib::Response& res,
                 const std::vector<std::string>& endpoints, const Answer& normal)
    {
        // Consumes one use of the fault, if there is one, before the answer is sent.
        std::optional<std::string> kind = takeFault(endpoints);
        const FaultEntry* fault = kind ? findFault(*kind) : nullptr;
        if (!fault) {
            send(res, normal);
            return;
        }
        // The content type and root are worked out once for the fault entry: the XML type for
        // lists, and "sell" as the root when the answer is no list.
        fault->apply(*this, FaultCall{req, res, normal, normal.list ? xmlContentType() : normal.contentType,
                                      normal.listRoot.empty() ? std::string("sell") : normal.listRoot});
    }

    // Throws invalid_argument for an empty endpoint, an unknown kind or a negative count. "none"
    // clears the endpoint's fault instead of storing it. A count of 0 keeps the fault until it is
    // cleared.
    void setFault(const std::string& endpoint, const std::string& kind, int times)
    {
        if (endpoint.empty())
            throw std::invalid_argument("a fault needs an endpoint");
        if (!findFault(kind))
            throw std::invalid_argument("unknown fault kind '" + kind + "'");
        if (times < 0)
            throw std::invalid_argument("a fault's count cannot be negative");
        std::lock_guard lock(faultMutex);
        if (kind == "none")
            faults.erase(endpoint);
        else
            faults[endpoint] = Fault{kind, times};
    }

    // --- the platform's services -------------------------------------------------------------

    void handleLogin(const httplib::Request& req, httplib::Response& res)
    {
        // The password comes from the raw target (see RawPassword); the other fields come from
        // httplib's decoded parameters.
        LoginRequest login;
        login.username = req.get_param_value("username");
        login.password = RawPassword(req.target);
        login.usbkey = req.get_param_value("usbkey");
        login.type = req.get_param_value("type");
        login.version = req.get_param_value("v");
        LoginResult result = AnswerLogin(opts.accounts, login);
        Answer a;
        // The login record is HTML-escaped into the page body.
        a.text = HtmlDocument("登录", HtmlEscape(result.record));
        if (const int encoding = loginEncoding.load(); encoding != 0) {
            // As a platform on Chinese Windows writes its pages: GBK under the name GB2312, declared
            // in the header or in the page. A record GBK cannot hold stays in UTF-8.
            std::string html = a.text;
            // Relies on HtmlDocument writing exactly this meta tag. Mode 1 removes it and puts the
            // charset in the header; mode 2 replaces it with an http-equiv meta and sends a bare
            // "text/html".
            const std::string utf8Meta = "<meta charset=\"utf-8\">";
            html.replace(html.find(utf8Meta), utf8Meta.size(),
                         encoding == 2
                             ? "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                             : "");
            // If conversion fails, both the text and the content type keep their UTF-8 forms,
            // including the original meta tag.
            try {
                a.text = Utf8ToGbk(html);
                a.contentType = encoding == 1 ? "text/html; charset=gb2312" : "text/html";
            } catch (const EncodingError&) {
                // A record GBK cannot hold is answered in UTF-8, as the page was made.
            }
        }
        // Only an accepted account sets the store, records the terminal's store and opens a
        // session.
        if (result.account) {
            a.store = result.account->store;
            if (!login.usbkey.empty()) {
                std::lock_guard lock(dataMutex);
                terminals[login.usbkey] = result.account->store;
            }
            // The id is 16 hex digits of a hash of username and usbkey, so within one run the same
            // user and key get the same id on every login. 32 bytes hold the 16 digits and the
            // terminator.
            char session[32];
            std::snprintf(
                session, sizeof session, "%016llx",
                static_cast<unsigned long long>(std::hash<std::string>{}(login.username + login.usbkey)));
            {
                std::lock_guard lock(dataMutex);
                sessions.insert(session);
            }
            a.headers.emplace_back("Set-Cookie", std::string("JSESSIONID=") + session + "; Path=/; HttpOnly");
        }
        // Faults on "login" or "service" hit this answer.
        respond(req, res, {"login", "service"}, a);
    }

    // Three outcomes: nullopt for an unreadable value, an empty inner optional for an absent or
    // empty parameter (the whole list), or the number itself. At most 18 digits, so stoll cannot
    // overflow. "007" reads as 7, while "-1" and "1e3" are unreadable.
    static std::optional<std::optional<std::int64_t>> parseId(const std::string& text)
    {
        if (text.empty())
            return std::optional<std::int64_t>();
        if (text.size() > 18 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::optional<std::int64_t>(std::stoll(text));
    }

    // The same three outcomes as parseId, with ParseWallTime deciding what text is readable.
    static std::optional<std::optional<long long>> parseTime(const std::string& text)
    {
        if (text.empty())
            return std::optional<long long>();
        auto t = ParseWallTime(text);
        if (!t)
            return std::nullopt;
        return std::optional<long long>(*t);
    }

    // Under --require-session: true (and a 403 answer sent) when the request carries no session of
    // a login. An answer to a request that does carry one sets a cookie of its own, as servers that
    // renew their sessions do, so that a client can be seen to take it back.
    bool refusedWithoutSession(const httplib::Request& req, httplib::Response& res, const char* service,
                               Answer& answer)
    {
        // Without --require-session every request passes and no cookie is added.
        if (!opts.requireSession)
            return false;
        bool known = false;
        const std::string cookies = req.get_header_value("Cookie");
        for (std::size_t at = cookies.find("JSESSIONID="); at != std::string::npos;
             at = cookies.find("JSESSIONID=", at + 1)) {
            // Counts only a name that starts the header or follows ' ' or ';', so that
            // "XJSESSIONID=" is not taken as a session cookie.
            if (at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';')
                continue;
            const std::size_t start = at + 11;
            // With no ';' after it, find returns npos and substr takes the rest of the header.
            const std::string value = cookies.substr(start, cookies.find(';', start) - start);
            std::lock_guard lock(dataMutex);
            known = known || sessions.count(value) != 0;
        }
        if (!known) {
            res.status = 403;
            res.set_content(HtmlDocument("403 Forbidden", "<h1>403 Forbidden</h1><p>请先登录。</p>"),
                            "text/html; charset=UTF-8");
            return true;
        }
        // The cookie goes on the answer rather than the response, so it is sent only when the
        // answer is.
        answer.headers.emplace_back("Set-Cookie", std::string("lastService=") + service + "; Path=/");
        return false;
    }

    void handleSales(const httplib::Request& req, httplib::Response& res)
    {
        Answer a;
        if (refusedWithoutSession(req, res, "sales", a))
            return;
        auto jdxx = parseId(req.get_param_value("jdxxid"));
        auto yjhx = parseId(req.get_param_value("yjhxid"));
        // The error page goes through respond(), so faults on "sales" still apply to it.
        if (!jdxx || !yjhx) {
            // What the platform's servlet does with a sale number it cannot read.
            respond(req, res, {"sales", "service"},
                    PageToAnswer(ServletExceptionPage(
                        "java.lang.NumberFormatException: jdxxid=" + req.get_param_value("jdxxid") +
                        " yjhxid=" + req.get_param_value("yjhxid"))));
            return;
        }
        // The store is chosen by the terminal's usbkey as learnt at login, not by the session.
        a.store = storeOfTerminal(req.get_param_value("usbkey"));
        auto sales = salesOf(a.store);
        // The field order follows SalesQuery: jdxx, then yjhx.
        SalesQuery query{*jdxx, *yjhx};
        XmlEncoding enc = encoding();
        // The factory captures the query by value, so a fault can rebuild the same list with
        // damage long after this handler has returned.
        a.list = [sales, query, enc](XmlDamage d) { return MakeSalesWriter(sales, query, enc, d); };
        a.listRoot = "sell";
        respond(req, res, {"sales", "service"}, a);
    }

    void handleReturns(const httplib::Request& req, httplib::Response& res)
    {
        Answer a;
        if (refusedWithoutSession(req, res, "returns", a))
            return;
        auto jdxx = parseTime(req.get_param_value("jdxxdate"));
        auto yjhx = parseTime(req.get_param_value("yjhxdate"));
        if (!jdxx || !yjhx) {
            respond(req, res, {"returns", "service"},
                    PageToAnswer(ServletExceptionPage(
                        "java.text.ParseException: jdxxdate=" + req.get_param_value("jdxxdate") +
                        " yjhxdate=" + req.get_param_value("yjhxdate"))));
            return;
        }
        // As for sales, the usbkey picks the store, and a missing or unknown key means the default
        // store.
        a.store = storeOfTerminal(req.get_param_value("usbkey"));
        auto sales = salesOf(a.store);
        ReturnsQuery query{*jdxx, *yjhx};
        XmlEncoding enc = encoding();
        a.list = [sales, query, enc](XmlDamage d) { return MakeReturnsWriter(sales, query, enc, d); };
        a.listRoot = "return";
        respond(req, res, {"returns", "service"}, a);
    }

    void handleBannerFile(const httplib::Request& req, httplib::Response& res, const std::string& file)
    {
        Answer a;
        if (refusedWithoutSession(req, res, "banner", a))
            return;
        // The control file is built under the lock, then sent after the lock is released.
        if (file == "config.ini") {
            {
                // Not held while answering: a stalled answer would hold up every banner request.
                std::lock_guard lock(bannerMutex);
                a.text = MakeBannerControlFile(banner1, banner2, bannerLayout);
            }
            a.contentType = "text/plain; charset=UTF-8";
            respond(req, res, {"banner-config", "banner"}, a);
            return;
        }
        // Any other file name gets the not-found page, with only the "banner" endpoint open to
        // faults.
        if (file != "flash1.qzv" && file != "flash2.qzv") {
            respond(req, res, {"banner"}, PageToAnswer(NotFoundPage()));
            return;
        }
        int slot = file == "flash1.qzv" ? 1 : 2;
        std::uint64_t paddedBytes = 0;
        {
            std::lock_guard lock(bannerMutex);
            std::string version = slot == 1 ? banner1 : banner2;
            // Each slot and version is made once and then served from the cache.
            std::string key = std::to_string(slot) + ":" + version;
            auto it = gifCache.find(key);
            if (it == gifCache.end())
                it = gifCache.emplace(key, MakeBannerGif(version, slot)).first;
            a.text = it->second;
            paddedBytes = slot == 1 ? banner1Bytes : banner2Bytes;
        }
        a.contentType = "image/gif";
        // Padding applies only when the asked-for size is larger than the GIF. This path bypasses
        // respond(), so no fault reaches a padded banner, and it carries no length.
        if (paddedBytes > a.text.size()) {
            // Streamed in pieces, so that a banner of hundreds of megabytes costs the server none.
            sendStream(res, 200, a.contentType, std::make_unique<PaddedGifWriter>(a.text, paddedBytes), 0);
            return;
        }
        respond(req, res, {slot == 1 ? "flash1" : "flash2", "banner"}, a);
    }

    // A file sent as an attachment under its real name. `size` sets its length; `pace` sends it in
    // 16 KB pieces that many milliseconds apart, with its length announced, so that a client can
    // show how far it has come (and cancel it on the way).
    void handleFile(const httplib::Request& req, httplib::Response& res, const std::string& key)
    {
        const DownloadFile* file = FindDownloadFile(key);
        if (!file) {
            respond(req, res, {"files"}, PageToAnswer(NotFoundPage()));
            return;
        }
        // Sizes are capped at 1 GiB. std::stoull accepts a leading '-' and wraps it, so "size=-1"
        // also ends up as 1 GiB.
        constexpr std::size_t MaxSize = 1ull << 30;
        std::size_t size = file->defaultSize;
        int pace = 0;
        bool readable = true;
        try {
            if (req.has_param("size"))
                size = std::min<std::size_t>(std::stoull(req.get_param_value("size")), MaxSize);
            if (req.has_param("pace"))
                pace = std::clamp(std::stoi(req.get_param_value("pace")), 0, 60000);
        } catch (const std::invalid_argument&) {
            readable = false;
        } catch (const std::out_of_range&) {
            readable = false;
        }
        // An unreadable size or pace gets the exception page, with faults still applying to it.
        if (!readable) {
            respond(req, res, {"files"},
                    PageToAnswer(ServletExceptionPage("java.lang.NumberFormatException")));
            return;
        }
        // Without a pace, the whole body is built in memory and goes through respond(), so faults
        // apply. With a pace, the provider bypasses respond(): no fault applies, and the length is
        // announced.
        if (pace == 0) {
            Answer a;
            a.contentType = file->contentType;
            a.text = DownloadBytes(0, size);
            a.headers.emplace_back("Content-Disposition", ContentDisposition(file->fileName));
            respond(req, res, {"files"}, a);
            return;
        }
        res.status = 200;
        res.set_header("Content-Disposition", ContentDisposition(file->fileName));
        res.set_content_provider(
            size, file->contentType,
            [this, pace](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Each call writes at most 16 KiB from the requested offset. Example: 40000 bytes
                // at pace 100 go out as 16384 + 16384 + 7232 bytes, roughly 0.3 s apart.
                const std::size_t piece = std::min<std::size_t>(length, 16384);
                std::string bytes = DownloadBytes(offset, piece);
                if (!sink.write(bytes.data(), bytes.size()))
                    return false;
                // Returning false once the server stops ends the transfer at once.
                return sleepFor(pace);
            });
    }

    // The upload form's answer: every file that arrived, with its name and size.
    void handleUpload(const httplib::Request& req, httplib::Response& res)
    {
        std::string body = "<h1>上传完成</h1>\n<ul id=\"received\">\n";
        int n = 0;
        // Form fields that are not files, whose file name is empty, are left out; `n` numbers only
        // the files that are listed, from file-0.
        for (const auto& [field, file] : req.files) {
            if (file.filename.empty())
                continue;
            body += "<li id=\"file-" + std::to_string(n++) + "\">" + HtmlEscape(field) + ": " +
                    HtmlEscape(file.filename) + " (" + std::to_string(file.content.size()) + " 字节)</li>\n";
        }
        body += "</ul>\n<p id=\"count\">" + std::to_string(n) + "</p>\n";
        respond(req, res, {"upload", "pages"}, PageToAnswer({200, HtmlDocument("上传完成", body)}));
    }

    void handlePage(const httplib::Request& req, httplib::Response& res, const std::string& rest)
    {
        // The first path segment names the endpoint: for "item/3/2" it is "item", so faults set on
        // "item" or on "pages" apply.
        std::string name = rest.substr(0, rest.find('/'));
        PageContext context{baseUrl(), opts.chatHost};
        respond(req, res, {name, "pages"}, PageToAnswer(RenderPage(rest, req.params, context)));
    }

    // --- control interface for tests and scripts ----------------------------------------------

    static void plain(httplib::Response& res, int status, const std::string& text)
    {
        res.status = status;
        res.set_content(text, "text/plain; charset=UTF-8");
    }

    std::string accountLines() const
    {
        std::string out;
        for (const Account& a : opts.accounts)
            out += "account " + a.user + " " + a.password + " user-type=" + a.userType + " store=" + a.store +
                   "\n";
        return out;
    }

    void routes()
    {
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            // Control requests stay out of the log, so that the log shows only the client's own
            // traffic.
            if (!StartsWith(req.path, "/control/"))
                record(req);
            // Debian's cpp-httplib answers in brotli whenever a client offers it, at the encoder's
            // highest quality: about 3 s per MB of list, far slower than the platform, which gzips
            // at most. The request object is the server's own (non-const) one.
            auto offered = const_cast<httplib::Request&>(req).headers.equal_range("Accept-Encoding");
            for (auto it = offered.first; it != offered.second; ++it)
                it->second = WithoutBrotli(it->second);
            return httplib::Server::HandlerResponse::Unhandled;
        });

        server.Get("/service/login", [this](const auto& req, auto& res) { handleLogin(req, res); });
        server.Get("/service/sales", [this](const auto& req, auto& res) { handleSales(req, res); });
        server.Get("/service/returns", [this](const auto& req, auto& res) { handleReturns(req, res); });
        server.Get(R"(/banner/([^/]*))",
                   [this](const auto& req, auto& res) { handleBannerFile(req, res, req.matches[1]); });
        server.Get(R"(/pages/(.*))",
                   [this](const auto& req, auto& res) { handlePage(req, res, req.matches[1]); });
        // Only the upload takes POST; every other page is a GET.
        server.Post("/pages/upload", [this](const auto& req, auto& res) { handleUpload(req, res); });
        server.Get(R"(/files/([^/]*))",
                   [this](const auto& req, auto& res) { handleFile(req, res, req.matches[1]); });
        addSchemeRedirects(server);
        // Answers any path under /probe/ with one small DTD that declares an entity.
        server.Get(R"(/probe/(.*))", [](const auto&, auto& res) {
            res.set_content("<!ENTITY probe \"leaked\">\n", "application/xml-dtd");
        });

        server.Get("/control/health", [](const auto&, auto& res) { plain(res, 200, "ok\n"); });
        server.Get("/control/fault", [this](const httplib::Request& req, httplib::Response& res) {
            try {
                // A missing `times` means 0, that is, until cleared. stoi errors and setFault's
                // refusals all answer 400 with the exception's message.
                int times = req.has_param("times") ? std::stoi(req.get_param_value("times")) : 0;
                setFault(req.get_param_value("endpoint"), req.get_param_value("kind"), times);
                plain(res, 200, "ok\n");
            } catch (const std::invalid_argument& e) {
                plain(res, 400, std::string(e.what()) + "\n");
            } catch (const std::out_of_range& e) {
                plain(res, 400, std::string(e.what()) + "\n");
            }
        });
        server.Get("/control/clear-faults", [this](const auto&, auto& res) {
            std::lock_guard lock(faultMutex);
            faults.clear();
            plain(res, 200, "ok\n");
        });
        server.Get("/control/faults", [this](const auto&, auto& res) {
            std::string out;
            std::lock_guard lock(faultMutex);
            for (const auto& [endpoint, fault] : faults)
                out += endpoint + "=" + fault.kind + ":" + std::to_string(fault.remaining) + "\n";
            plain(res, 200, out);
        });
        server.Get("/control/log", [this](const auto&, auto& res) {
            std::string out;
            std::lock_guard lock(logMutex);
            for (const std::string& line : log)
                out += line + "\n";
            plain(res, 200, out);
        });
        server.Get("/control/clear-log", [this](const auto&, auto& res) {
            std::lock_guard lock(logMutex);
            log.clear();
            plain(res, 200, "ok\n");
        });
        server.Get("/control/banner", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(bannerMutex);
            // The layout is checked first, so a bad layout changes nothing.
            if (req.has_param("layout") && !ParseBannerLayout(req.get_param_value("layout"), bannerLayout)) {
                plain(res, 400, "layout: normal, padded, swapped, one-line or three-lines\n");
                return;
            }
            if (req.has_param("flash1"))
                banner1 = req.get_param_value("flash1");
            if (req.has_param("flash2"))
                banner2 = req.get_param_value("flash2");
            try {
                // std::stoull's errors (invalid_argument and out_of_range) both derive from
                // logic_error and are caught here.
                if (req.has_param("flash1-size"))
                    banner1Bytes = std::stoull(req.get_param_value("flash1-size"));
                if (req.has_param("flash2-size"))
                    banner2Bytes = std::stoull(req.get_param_value("flash2-size"));
            } catch (const std::logic_error&) {
                plain(res, 400, "flash1-size, flash2-size: a number of bytes\n");
                return;
            }
            // The answer shows the control file as clients will now receive it.
            plain(res, 200, MakeBannerControlFile(banner1, banner2, bannerLayout));
        });
        server.Get("/control/xml-encoding", [this](const httplib::Request& req, httplib::Response& res) {
            std::string value = req.get_param_value("value");
            // 0 is Utf8, the first enumerator. A change applies to requests handled after it; a
            // list already streaming keeps the encoding it captured.
            if (value == "utf-8")
                xmlEncoding = 0;
            else if (value == "gbk")
                xmlEncoding = static_cast<int>(XmlEncoding::Gbk);
            else if (value == "gb2312")
                xmlEncoding = static_cast<int>(XmlEncoding::Gb2312Label);
            else
                return plain(res, 400, "value: utf-8, gbk or gb2312\n");
            plain(res, 200, "ok\n");
        });
        server.Get("/control/login-encoding", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string value = req.get_param_value("value");
            if (value == "utf-8")
                loginEncoding = 0;
            else if (value == "gb2312-header")
                loginEncoding = 1;
            else if (value == "gb2312-meta")
                loginEncoding = 2;
            else
                return plain(res, 400, "value: utf-8, gb2312-header or gb2312-meta\n");
            plain(res, 200, "ok\n");
        });
        server.Get("/control/tls", [this](const httplib::Request& req, httplib::Response& res) {
            try {
                // Answers with the listener's address, which is also stored for /to-https/.
                plain(res, 200, startTls(req.get_param_value("cert"), req.get_param_value("key")) + "\n");
            } catch (const TlsError& e) {
                plain(res, 500, std::string(e.what()) + "\n");
            }
        });
        server.Get("/control/accounts", [this](const auto&, auto& res) { plain(res, 200, accountLines()); });
        server.Get("/control/terminals", [this](const auto&, auto& res) {
            std::string out;
            std::lock_guard lock(dataMutex);
            for (const auto& [usbkey, store] : terminals)
                out += usbkey + " " + store + "\n";
            plain(res, 200, out);
        });
        server.Get("/", [this](const auto& req, auto& res) {
            std::string body =
                "<h1>门店服务平台（本地）</h1>\n<ul>\n"
                "<li><a href=\"/pages/index0\">信息公告</a></li>\n"
                "<li><a href=\"/pages/welcome/2?keySeq=demo&amp;entp_type=2&amp;mod=0\">欢迎页面</a></li>\n"
                "<li><a href=\"/banner/config.ini\">banner config.ini</a></li>\n</ul>";
            respond(req, res, {"pages"},
                    PageToAnswer({200, HtmlDocument("家电下乡 以旧换新 门店服务平台", body)}));
        });
        // The catch-all for GET paths that no other route matches; a fault on "pages" reaches
        // these not-found answers too.
        server.Get(R"(/.*)", [this](const auto& req, auto& res) {
            respond(req, res, {"pages"}, PageToAnswer(NotFoundPage()));
        });
    }
};

// Every fault kind in one place: what /control/fault and --fault accept, and what each answers.
const std::vector<SimServer::Impl::FaultEntry>& SimServer::Impl::faultTable()
{
    // The table order is the order FaultKinds() lists. "none" stays in the table so that it is a
    // valid kind, which setFault uses to clear a fault.
    static const std::vector<FaultEntry> Table = {
        {"none", [](Impl& s, const FaultCall& c) { s.send(c.res, c.normal); }},
        {"refuse", [](Impl&, const FaultCall& c) { dropConnection(c.req); }},
        {"stall",
         [](Impl& s, const FaultCall& c) {
             // A stop cuts the wait short, and the connection is then dropped at once.
             s.sleepFor(s.opts.stallSeconds * 1000);
             dropConnection(c.req);
         }},
        {"slow",
         [](Impl& s, const FaultCall& c) {
             // The answer is sent only if the full wait passed without a stop.
             if (s.sleepFor(s.opts.slowMilliseconds))
                 s.send(c.res, c.normal);
         }},
        {"trickle",
         [](Impl& s, const FaultCall& c) {
             // At least 1 ms per byte, even when the option is 0.
             s.send(c.res, c.normal, std::max(1, s.opts.trickleMilliseconds));
         }},
        {"http500",
         [](Impl& s, const FaultCall& c) {
             s.send(c.res, PageToAnswer(ServletExceptionPage("java.lang.IllegalStateException: 服务暂停")));
         }},
        {"http404", [](Impl& s, const FaultCall& c) { s.send(c.res, PageToAnswer(NotFoundPage())); }},
        {"html200", [](Impl& s, const FaultCall& c) { s.send(c.res, PageToAnswer(BusyPage())); }},
        {"empty",
         [](Impl&, const FaultCall& c) {
             c.res.status = 200;
             // A complete answer with status 200 and no body, under the sound answer's content
             // type.
             c.res.set_content("", c.contentType);
         }},
        {"truncated",
         [](Impl& s, const FaultCall& c) {
             // Half of the first piece, sent with a correct length: the HTTP answer is whole, but
             // the document is cut. Example: a 1000-byte piece sends 500 bytes.
             std::string piece = s.firstPiece(c.normal);
             c.res.status = 200;
             c.res.set_content(piece.substr(0, piece.size() / 2), c.contentType);
         }},
        {"cutoff",
         [](Impl& s, const FaultCall& c) {
             // The length promises the whole answer; half of it comes, then the connection ends.
             auto half = std::make_shared<std::string>(s.firstPiece(c.normal));
             // Example: for a 1000-byte first piece the length announced is 1001. 500 bytes are
             // written, then the provider returns false and the connection ends.
             std::size_t announced = half->size() + 1;
             half->resize(half->size() / 2);
             c.res.status = 200;
             c.res.set_content_provider(announced, c.contentType,
                                        [half](std::size_t, std::size_t, httplib::DataSink& sink) {
                                            sink.write(half->data(), half->size());
                                            return false;
                                        });
         }},
        {"garbage",
         [](Impl&, const FaultCall& c) {
             std::string junk(4096, '\0');
             // An xorshift generator with a fixed seed, so every garbage answer holds the same
             // 4096 bytes.
             std::uint32_t x = 2463534242u;
             for (char& byte : junk) {
                 x ^= x << 13;
                 x ^= x >> 17;
                 x ^= x << 5;
                 byte = static_cast<char>(x & 0xff);
             }
             c.res.status = 200;
             c.res.set_content(junk, c.contentType);
         }},
        {"wrongroot", [](Impl& s, const FaultCall& c) { s.sendDamaged(c, XmlDamage::WrongRoot); }},
        {"rootattr", [](Impl& s, const FaultCall& c) { s.sendDamaged(c, XmlDamage::RootAttribute); }},
        {"missingfield", [](Impl& s, const FaultCall& c) { s.sendDamaged(c, XmlDamage::MissingField); }},
        {"baddate", [](Impl& s, const FaultCall& c) { s.sendDamaged(c, XmlDamage::BadDate); }},
        {"doctype", [](Impl&, const FaultCall& c) { sendHostile(c, EntityExpansionDocument(c.root)); }},
        {"xxe",
         [](Impl& s, const FaultCall& c) {
             sendHostile(c, ExternalEntityDocument(c.root, s.probeUrl(), true, true));
         }},
        {"xxe-file",
         [](Impl& s, const FaultCall& c) {
             sendHostile(c, ExternalEntityDocument(c.root, s.probeUrl(), true, false));
         }},
        {"xxe-url",
         [](Impl& s, const FaultCall& c) {
             sendHostile(c, ExternalEntityDocument(c.root, s.probeUrl(), false, true));
         }},
        {"xxe-dtd",
         [](Impl& s, const FaultCall& c) { sendHostile(c, ExternalDtdDocument(c.root, s.probeUrl())); }},
        {"oversized",
         [](Impl& s, const FaultCall& c) {
             // A list answer gets cycled sale records under the sound list's root, even for the
             // returns root. Any other answer gets a repeated HTML paragraph until oversizedBytes
             // is reached.
             if (c.normal.list) {
                 auto sales = s.salesOf(c.normal.store.empty() ? s.defaultStore() : c.normal.store);
                 s.sendStream(c.res, 200, s.xmlContentType(),
                              MakeOversizedSalesWriter(sales, s.opts.oversizedBytes, s.encoding(), c.root),
                              0);
                 return;
             }
             s.sendStream(c.res, 200, c.normal.contentType,
                          std::make_unique<RepeatWriter>(
                              "<!DOCTYPE html>\n<html><head><meta "
                              "charset=\"utf-8\"><title>家电下乡</title></head><body>\n",
                              "<p>家电下乡 以旧换新 门店服务平台 家电下乡 以旧换新 门店服务平台</p>\n",
                              "</body></html>\n", s.opts.oversizedBytes),
                          0);
         }},
        {"otherendpoint",
         [](Impl& s, const FaultCall& c) {
             // A sales answer gets the returns list and a returns answer gets the sales list. A
             // non-list answer, whose listRoot is empty, gets the sales list.
             ListFactory list = s.otherList(c.normal, c.normal.listRoot == "sell");
             s.sendStream(c.res, 200, s.xmlContentType(), list(XmlDamage::None), 0);
         }},
        {"badrecord", [](Impl& s, const FaultCall& c) { s.sendDamaged(c, XmlDamage::BadRecord); }},
        {"ctrlchar", [](Impl& s, const FaultCall& c) { s.sendDamaged(c, XmlDamage::ControlChar); }},
        {"ctrlref", [](Impl& s, const FaultCall& c) { s.sendDamaged(c, XmlDamage::ControlCharRef); }},
        {"badbytes", [](Impl& s, const FaultCall& c) { s.sendDamaged(c, XmlDamage::BadBytes); }},
        {"utf8text", [](Impl& s, const FaultCall& c) { s.sendDamaged(c, XmlDamage::Utf8Text); }},
        {"hugetext", [](Impl& s, const FaultCall& c) { s.sendDamaged(c, XmlDamage::HugeText); }},
    };
    return Table;
}

const std::vector<std::string>& FaultKinds()
{
    // Built once, on the first call, from the fault table.
    static const std::vector<std::string> Kinds = SimServer::Impl::faultNames();
    return Kinds;
}

SimServer::SimServer(ServerOptions options) : m_m(std::make_unique<Impl>(std::move(options)))
{
    // Faults from the command line are checked and stored here; a malformed one makes the
    // constructor throw.
    for (const std::string& fault : m_m->opts.faults)
        setFaultSpec(fault);
    // At least 4 worker threads, whatever the option says.
    int threads = std::max(4, m_m->opts.threads);
    // httplib calls this factory to make its task queue and takes ownership of the pool.
    m_m->server.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<std::size_t>(threads));
    };
    m_m->server.set_read_timeout(30, 0);
    m_m->server.set_write_timeout(60, 0);
    // One connection may carry up to 1000 requests.
    m_m->server.set_keep_alive_max_count(1000);
    m_m->routes();
}

SimServer::~SimServer() = default;

int SimServer::bind()
{
    // Port 0 means any free port; either way the server listens only on the loopback address.
    if (m_m->opts.port == 0) {
        m_m->port = m_m->server.bind_to_any_port("127.0.0.1");
        if (m_m->port <= 0)
            throw ServerError("cannot bind 127.0.0.1 on a free port");
    } else {
        if (!m_m->server.bind_to_port("127.0.0.1", m_m->opts.port))
            throw ServerError("cannot bind 127.0.0.1:" + std::to_string(m_m->opts.port));
        m_m->port = m_m->opts.port;
    }
    return m_m->port;
}

bool SimServer::run()
{
    // Blocks until stop(); bind() must have been called first.
    return m_m->server.listen_after_bind();
}

void SimServer::stop()
{
    {
        std::lock_guard lock(m_m->waitMutex);
        // `stopping` is set under the mutex before the notify, so a waiter between its check and
        // its wait cannot miss the wake-up.
        m_m->stopping = true;
    }
    m_m->waitCv.notify_all();
    m_m->server.stop();
    m_m->tls.stop();
}

void SimServer::setFault(const std::string& endpoint, const std::string& kind, int times)
{
    m_m->setFault(endpoint, kind, times);
}

void SimServer::setFaultSpec(const std::string& fault)
{
    // Example: "sales=stall:3" gives endpoint "sales", kind "stall" and count 3. Without ':' the
    // count is 0, meaning until cleared. An empty endpoint, as in "=stall", is refused by
    // setFault.
    std::size_t eq = fault.find('=');
    if (eq == std::string::npos)
        throw std::invalid_argument("--fault wants ENDPOINT=KIND[:TIMES], not '" + fault + "'");
    std::string endpoint = fault.substr(0, eq);
    std::string kind = fault.substr(eq + 1);
    int times = 0;
    if (std::size_t colon = kind.find(':'); colon != std::string::npos) {
        try {
            times = std::stoi(kind.substr(colon + 1));
        } catch (const std::invalid_argument&) {
            throw std::invalid_argument("--fault " + fault + ": TIMES is a number");
        } catch (const std::out_of_range&) {
            throw std::invalid_argument("--fault " + fault + ": TIMES is a number");
        }
        kind.erase(colon);
    }
    m_m->setFault(endpoint, kind, times);
}

int SimServer::port() const
{
    // 0 until bind() has run.
    return m_m->port;
}

std::string SimServer::baseUrl() const
{
    return m_m->baseUrl();
}

} // namespace pellor::sim
