#include "SimServer.h"

#include "Pages.h"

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
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pellor::sim {

const std::vector<std::string>& FaultKinds()
{
    static const std::vector<std::string> kinds = {
        "none",      "refuse",   "stall",        "slow",      "trickle",       "http500",
        "http404",   "html200",  "empty",        "truncated", "cutoff",        "garbage",
        "wrongroot", "rootattr", "missingfield", "baddate",   "doctype",       "xxe",
        "xxe-file",  "xxe-url",  "xxe-dtd",      "oversized", "otherendpoint", "badrecord"};
    return kinds;
}

namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::vector<std::string> SplitOn(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + 1)
        parts.push_back(text.substr(start, pos - start));
    parts.push_back(text.substr(start));
    return parts;
}

// An Accept-Encoding value with its brotli coding ("br", with or without a q-value) left out.
std::string WithoutBrotli(const std::string& accepted)
{
    std::string kept;
    for (const std::string& coding : SplitOn(accepted, ',')) {
        std::size_t start = coding.find_first_not_of(' ');
        if (start != std::string::npos && coding.compare(start, 2, "br") == 0 &&
            (coding.size() == start + 2 || coding[start + 2] == ';' || coding[start + 2] == ' '))
            continue;
        kept += kept.empty() ? coding.substr(start == std::string::npos ? 0 : start) : "," + coding;
    }
    return kept;
}

// The login request carries the password as typed, not percent-encoded, so a '&' inside it does
// not end it: everything up to the next parameter the login always sends belongs to it.
bool EndsPassword(const std::string& piece)
{
    return StartsWith(piece, "usbkey=") || StartsWith(piece, "type=") || StartsWith(piece, "v=") ||
           StartsWith(piece, "rnd=");
}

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
        return PercentDecode(value);
    }
    return {};
}

struct Fault
{
    std::string kind;
    int remaining = 0; // 0: until cleared
};

// A whole text handed out in one piece, so that fixed answers and lists share one sending path.
class TextWriter : public XmlListWriter
{
public:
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

class RepeatWriter : public XmlListWriter
{
public:
    RepeatWriter(std::string head, std::string unit, std::string tail, std::uint64_t bytes)
        : m_head(std::move(head)), m_unit(std::move(unit)), m_tail(std::move(tail)), m_bytes(bytes)
    {
    }
    bool next(std::string& out) override
    {
        if (m_sent == 0)
            out += m_head;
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

using ListFactory = std::function<std::unique_ptr<XmlListWriter>(XmlDamage)>;

// The sound answer of a request, before any fault is applied.
struct Answer
{
    int status = 200;
    std::string contentType = "text/html; charset=UTF-8";
    std::string text;
    ListFactory list;     // set for the sales and returns lists
    std::string listRoot; // "sell" or "return" with `list`
    std::string store;    // the store the answer is about
    std::vector<std::pair<std::string, std::string>> headers;

    std::unique_ptr<XmlListWriter> writer() const
    {
        return list ? list(XmlDamage::None) : std::make_unique<TextWriter>(text);
    }
};

Answer PageToAnswer(const PageAnswer& page)
{
    Answer a;
    a.status = page.status;
    a.text = page.html;
    return a;
}

// A fresh key and a certificate for `host` signed by that same key.
struct SelfSignedCertificate
{
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;

    explicit SelfSignedCertificate(const std::string& host)
    {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        if (!key || !cert)
            fail();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("platform-sim"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        const std::string san = "IP:" + host;
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
        if (!ext || !X509_add_ext(cert, ext, -1)) {
            X509_EXTENSION_free(ext);
            fail();
        }
        X509_EXTENSION_free(ext);
        if (!X509_sign(cert, key, EVP_sha256()))
            fail();
    }
    ~SelfSignedCertificate()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

private:
    [[noreturn]] void fail()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
        throw std::runtime_error("cannot make the TLS server's certificate");
    }
};

} // namespace

std::string LoggedTarget(const std::string& target)
{
    std::size_t q = target.find('?');
    if (q == std::string::npos)
        return target;
    std::string out = target.substr(0, q + 1);
    bool skipping = false, first = true;
    for (const std::string& piece : SplitOn(target.substr(q + 1), '&')) {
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
    int port = 0;
    std::shared_ptr<const Catalogue> catalogue;
    std::atomic<int> xmlEncoding{0};
    // 0: the login answer in UTF-8; 1: in GBK labelled GB2312 by the HTTP header; 2: by a <meta>.
    std::atomic<int> loginEncoding{0};

    std::mutex waitMutex;
    std::condition_variable waitCv;
    bool stopping = false;

    std::mutex dataMutex;
    std::map<std::string, std::shared_ptr<const StoreSales>> stores;
    std::map<std::string, std::string> terminals; // usbkey -> store, learnt at login
    std::set<std::string> sessions;               // JSESSIONID values given at login

    std::mutex faultMutex;
    std::map<std::string, Fault> faults;

    std::mutex logMutex;
    std::vector<std::string> log;
    std::FILE* logFile = nullptr;

    // The pages again over HTTPS with a certificate no browser trusts (self-signed, made at start),
    // started on the first /control/tls, for the client's certificate-error handling.
    std::mutex tlsMutex;
    std::unique_ptr<httplib::SSLServer> tls;
    std::thread tlsThread;
    int tlsPort = 0;

    std::mutex bannerMutex;
    std::string banner1, banner2;
    BannerLayout bannerLayout = BannerLayout::Normal;
    std::map<std::string, std::string> gifCache;

    explicit Impl(ServerOptions o) : opts(std::move(o))
    {
        catalogue = std::make_shared<Catalogue>(opts.data.seed);
        xmlEncoding = static_cast<int>(opts.xmlEncoding);
        banner1 = opts.banner1Version;
        banner2 = opts.banner2Version;
        if (!opts.logFile.empty()) {
            logFile = std::fopen(opts.logFile.c_str(), "a");
            if (!logFile)
                throw std::runtime_error("cannot open the request log " + opts.logFile);
        }
        if (opts.accounts.empty())
            throw std::runtime_error("no accounts to serve");
    }

    ~Impl()
    {
        stopTls();
        if (logFile)
            std::fclose(logFile);
    }

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Without certificate files the listener makes itself a self-signed certificate; with them
    // (PEM: the server's certificate, then any intermediates; its key) it serves as a real platform
    // would with a certificate from the store's CA.
    std::string startTls(const std::string& certPath = {}, const std::string& keyPath = {})
    {
        std::lock_guard lock(tlsMutex);
        if (!tls) {
            if (certPath.empty()) {
                SelfSignedCertificate certificate("127.0.0.1");
                tls = std::make_unique<httplib::SSLServer>(certificate.cert, certificate.key);
            } else {
                tls = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
            }
            if (!tls->is_valid())
                throw std::runtime_error("the TLS server cannot use its certificate");
            tls->Get(R"(/pages/(.*))",
                     [this](const auto& req, auto& res) { handlePage(req, res, req.matches[1]); });
            tls->Get("/service/login", [this](const auto& req, auto& res) { handleLogin(req, res); });
            tls->Get("/service/sales", [this](const auto& req, auto& res) { handleSales(req, res); });
            tls->Get("/service/returns", [this](const auto& req, auto& res) { handleReturns(req, res); });
            tls->Get(R"(/banner/([^/]*))",
                     [this](const auto& req, auto& res) { handleBannerFile(req, res, req.matches[1]); });
            tls->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
                record(req);
                return httplib::Server::HandlerResponse::Unhandled;
            });
            tlsPort = tls->bind_to_any_port("127.0.0.1");
            if (tlsPort <= 0)
                throw std::runtime_error("cannot bind 127.0.0.1 on a free port for TLS");
            tlsThread = std::thread([server = tls.get()] { server->listen_after_bind(); });
        }
        return "https://127.0.0.1:" + std::to_string(tlsPort) + "/";
    }

    void stopTls()
    {
        std::lock_guard lock(tlsMutex);
        if (tls)
            tls->stop();
        if (tlsThread.joinable())
            tlsThread.join();
    }
    XmlEncoding encoding() const { return static_cast<XmlEncoding>(xmlEncoding.load()); }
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
        std::unique_lock lock(waitMutex);
        return !waitCv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping; });
    }

    void record(const httplib::Request& req)
    {
        std::string line = req.method + " " + LoggedTarget(req.target);
        std::lock_guard lock(logMutex);
        log.push_back(line);
        if (logFile) {
            std::fprintf(logFile, "%s\n", line.c_str());
            std::fflush(logFile);
        }
    }

    std::string defaultStore() const
    {
        for (const Account& a : opts.accounts)
            if (a.userType == "2" && a.outcome == LoginOutcome::Accept)
                return a.store;
        return opts.accounts.front().store;
    }

    std::string storeOfTerminal(const std::string& usbkey)
    {
        std::lock_guard lock(dataMutex);
        auto it = terminals.find(usbkey);
        return it != terminals.end() ? it->second : defaultStore();
    }

    std::shared_ptr<const StoreSales> salesOf(const std::string& store)
    {
        std::lock_guard lock(dataMutex);
        auto& entry = stores[store];
        if (!entry)
            entry = std::make_shared<StoreSales>(catalogue, opts.data, store);
        return entry;
    }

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
        DIR* dir = ::opendir("/proc/self/fd");
        if (!dir)
            return false;
        bool found = false;
        while (dirent* entry = ::readdir(dir)) {
            int fd = std::atoi(entry->d_name);
            if (fd <= 2)
                continue;
            struct stat st;
            if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
                continue;
            sockaddr_in local{}, peer{};
            socklen_t localLen = sizeof local, peerLen = sizeof peer;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
                ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ||
                local.sin_family != AF_INET)
                continue;
            if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::shutdown(fd, SHUT_RDWR);
                found = true;
                break;
            }
        }
        ::closedir(dir);
        return found;
    }

    void sendStream(httplib::Response& res, int status, const std::string& contentType,
                    std::unique_ptr<XmlListWriter> writer, int trickleMs)
    {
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
                if (state->pos >= state->pending.size()) {
                    state->pending.clear();
                    state->pos = 0;
                    if (state->more)
                        state->more = state->writer->next(state->pending);
                    if (state->pending.empty()) {
                        if (!state->more)
                            sink.done();
                        return true;
                    }
                }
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
                if (state->pos >= state->pending.size() && !state->more)
                    sink.done();
                return true;
            });
    }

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

    std::string firstPiece(const Answer& a)
    {
        std::string piece;
        a.writer()->next(piece);
        return piece;
    }

    ListFactory otherList(const Answer& a, bool wantReturns)
    {
        auto sales = salesOf(a.store.empty() ? defaultStore() : a.store);
        XmlEncoding enc = encoding();
        if (wantReturns)
            return [sales, enc](XmlDamage d) { return MakeReturnsWriter(sales, {}, enc, d); };
        return [sales, enc](XmlDamage d) { return MakeSalesWriter(sales, {}, enc, d); };
    }

    std::string entityRecord(const std::string& root, const std::string& field1, const std::string& field2)
    {
        if (root == "return")
            return "<returnInfo><ownSys>1</ownSys><id>" + field1 + "</id><returnDate>" + field2 +
                   "</returnDate></returnInfo>\n";
        return "<sellInfo><ownSys>1</ownSys><id>1000001</id><pdName>" + field1 + "</pdName><brandName>" +
               field2 +
               "</brandName><mdName>KFR-35GW</mdName><sellDate>2009-06-01 10:00:00</sellDate>"
               "<sellPrice>2999</sellPrice></sellInfo>\n";
    }

    std::string doctypeDocument(const std::string& kind, const std::string& root)
    {
        std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        if (kind == "doctype") {
            // Nine levels of tenfold expansion: a billion copies of "lol" for a naive parser.
            doc += "<!DOCTYPE " + root + " [\n<!ENTITY lol \"lol\">\n";
            std::string previous = "lol";
            for (int level = 1; level <= 9; ++level) {
                std::string name = "lol" + std::to_string(level);
                doc += "<!ENTITY " + name + " \"";
                for (int i = 0; i < 10; ++i)
                    doc += "&" + previous + ";";
                doc += "\">\n";
                previous = name;
            }
            doc += "]>\n<" + root + ">\n" + entityRecord(root, "&lol9;", "&lol9;") + "</" + root + ">\n";
            return doc;
        }
        const std::string probe = baseUrl() + "/probe/";
        if (kind == "xxe-dtd") {
            doc += "<!DOCTYPE " + root + " SYSTEM \"" + probe + "dtd\" [\n<!ENTITY % remote SYSTEM \"" +
                   probe + "param\">\n%remote;\n]>\n";
            doc += "<" + root + ">\n" + entityRecord(root, "1000001", "2009-06-01 10:00:00") + "</" + root +
                   ">\n";
            return doc;
        }
        bool file = kind == "xxe" || kind == "xxe-file";
        bool url = kind == "xxe" || kind == "xxe-url";
        doc += "<!DOCTYPE " + root + " [\n";
        if (file)
            doc += "<!ENTITY xfile SYSTEM \"file:///etc/passwd\">\n";
        if (url)
            doc += "<!ENTITY xurl SYSTEM \"" + probe + "entity\">\n";
        doc += "]>\n<" + root + ">\n" +
               entityRecord(root, file ? "&xfile;" : "1000001", url ? "&xurl;" : "2009-06-01 10:00:00") +
               "</" + root + ">\n";
        return doc;
    }

    void respond(const httplib::Request& req, httplib::Response& res,
                 const std::vector<std::string>& endpoints, const Answer& normal)
    {
        std::optional<std::string> fault = takeFault(endpoints);
        if (!fault || *fault == "none") {
            send(res, normal);
            return;
        }
        const std::string& kind = *fault;
        const std::string contentType = normal.list ? xmlContentType() : normal.contentType;
        const std::string root = normal.listRoot.empty() ? std::string("sell") : normal.listRoot;

        if (kind == "refuse") {
            dropConnection(req);
        } else if (kind == "stall") {
            sleepFor(opts.stallSeconds * 1000);
            dropConnection(req);
        } else if (kind == "slow") {
            if (sleepFor(opts.slowMilliseconds))
                send(res, normal);
        } else if (kind == "trickle") {
            send(res, normal, std::max(1, opts.trickleMilliseconds));
        } else if (kind == "http500") {
            send(res, PageToAnswer(ServletExceptionPage("java.lang.IllegalStateException: 服务暂停")));
        } else if (kind == "http404") {
            send(res, PageToAnswer(NotFoundPage()));
        } else if (kind == "html200") {
            send(res, PageToAnswer(BusyPage()));
        } else if (kind == "empty") {
            res.status = 200;
            res.set_content("", contentType);
        } else if (kind == "truncated") {
            std::string piece = firstPiece(normal);
            res.status = 200;
            res.set_content(piece.substr(0, piece.size() / 2), contentType);
        } else if (kind == "cutoff") {
            // The length promises the whole answer; half of it comes, then the connection ends.
            auto half = std::make_shared<std::string>(firstPiece(normal));
            std::size_t announced = half->size() + 1;
            half->resize(half->size() / 2);
            res.status = 200;
            res.set_content_provider(announced, contentType,
                                     [half](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(half->data(), half->size());
                                         return false;
                                     });
        } else if (kind == "garbage") {
            std::string junk(4096, '\0');
            std::uint32_t x = 2463534242u;
            for (char& c : junk) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<char>(x & 0xff);
            }
            res.status = 200;
            res.set_content(junk, contentType);
        } else if (kind == "wrongroot" || kind == "rootattr" || kind == "missingfield" || kind == "baddate" ||
                   kind == "badrecord") {
            XmlDamage damage = kind == "wrongroot"      ? XmlDamage::WrongRoot
                               : kind == "rootattr"     ? XmlDamage::RootAttribute
                               : kind == "missingfield" ? XmlDamage::MissingField
                               : kind == "baddate"      ? XmlDamage::BadDate
                                                        : XmlDamage::BadRecord;
            ListFactory list = normal.list ? normal.list : otherList(normal, false);
            sendStream(res, 200, xmlContentType(), list(damage), 0);
        } else if (kind == "doctype" || StartsWith(kind, "xxe")) {
            res.status = 200;
            res.set_content(doctypeDocument(kind, root), "text/xml; charset=UTF-8");
        } else if (kind == "oversized") {
            if (normal.list) {
                auto sales = salesOf(normal.store.empty() ? defaultStore() : normal.store);
                sendStream(res, 200, xmlContentType(),
                           MakeOversizedSalesWriter(sales, opts.oversizedBytes, encoding(), root), 0);
            } else {
                sendStream(res, 200, normal.contentType,
                           std::make_unique<RepeatWriter>(
                               "<!DOCTYPE html>\n<html><head><meta "
                               "charset=\"utf-8\"><title>家电下乡</title></head><body>\n",
                               "<p>家电下乡 以旧换新 门店服务平台 家电下乡 以旧换新 门店服务平台</p>\n",
                               "</body></html>\n", opts.oversizedBytes),
                           0);
            }
        } else if (kind == "otherendpoint") {
            ListFactory list = otherList(normal, normal.listRoot == "sell");
            sendStream(res, 200, xmlContentType(), list(XmlDamage::None), 0);
        } else {
            send(res, normal);
        }
    }

    void setFault(const std::string& endpoint, const std::string& kind, int times)
    {
        if (endpoint.empty())
            throw std::invalid_argument("a fault needs an endpoint");
        const auto& kinds = FaultKinds();
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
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
        LoginRequest login;
        login.username = req.get_param_value("username");
        login.password = RawPassword(req.target);
        login.usbkey = req.get_param_value("usbkey");
        login.type = req.get_param_value("type");
        login.version = req.get_param_value("v");
        LoginResult result = AnswerLogin(opts.accounts, login);
        Answer a;
        a.text = HtmlDocument("登录", HtmlEscape(result.record));
        if (const int encoding = loginEncoding.load(); encoding != 0) {
            // As a platform on Chinese Windows writes its pages: GBK under the name GB2312, declared
            // in the header or in the page. A record GBK cannot hold stays in UTF-8.
            std::string html = a.text;
            const std::string utf8Meta = "<meta charset=\"utf-8\">";
            html.replace(html.find(utf8Meta), utf8Meta.size(),
                         encoding == 2
                             ? "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                             : "");
            try {
                a.text = Utf8ToGbk(html);
                a.contentType = encoding == 1 ? "text/html; charset=gb2312" : "text/html";
            } catch (const std::exception&) {
            }
        }
        if (result.account) {
            a.store = result.account->store;
            if (!login.usbkey.empty()) {
                std::lock_guard lock(dataMutex);
                terminals[login.usbkey] = result.account->store;
            }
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
        respond(req, res, {"login", "service"}, a);
    }

    static std::optional<std::optional<std::int64_t>> ParseId(const std::string& text)
    {
        if (text.empty())
            return std::optional<std::int64_t>();
        if (text.size() > 18 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::optional<std::int64_t>(std::stoll(text));
    }

    static std::optional<std::optional<long long>> ParseTime(const std::string& text)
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
        if (!opts.requireSession)
            return false;
        bool known = false;
        const std::string cookies = req.get_header_value("Cookie");
        for (std::size_t at = cookies.find("JSESSIONID="); at != std::string::npos;
             at = cookies.find("JSESSIONID=", at + 1)) {
            if (at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';')
                continue;
            const std::size_t start = at + 11;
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
        answer.headers.emplace_back("Set-Cookie", std::string("lastService=") + service + "; Path=/");
        return false;
    }

    void handleSales(const httplib::Request& req, httplib::Response& res)
    {
        Answer a;
        if (refusedWithoutSession(req, res, "sales", a))
            return;
        auto jdxx = ParseId(req.get_param_value("jdxxid"));
        auto yjhx = ParseId(req.get_param_value("yjhxid"));
        if (!jdxx || !yjhx) {
            // What the platform's servlet does with a sale number it cannot read.
            respond(req, res, {"sales", "service"},
                    PageToAnswer(ServletExceptionPage(
                        "java.lang.NumberFormatException: jdxxid=" + req.get_param_value("jdxxid") +
                        " yjhxid=" + req.get_param_value("yjhxid"))));
            return;
        }
        a.store = storeOfTerminal(req.get_param_value("usbkey"));
        auto sales = salesOf(a.store);
        SalesQuery query{*jdxx, *yjhx};
        XmlEncoding enc = encoding();
        a.list = [sales, query, enc](XmlDamage d) { return MakeSalesWriter(sales, query, enc, d); };
        a.listRoot = "sell";
        respond(req, res, {"sales", "service"}, a);
    }

    void handleReturns(const httplib::Request& req, httplib::Response& res)
    {
        Answer a;
        if (refusedWithoutSession(req, res, "returns", a))
            return;
        auto jdxx = ParseTime(req.get_param_value("jdxxdate"));
        auto yjhx = ParseTime(req.get_param_value("yjhxdate"));
        if (!jdxx || !yjhx) {
            respond(req, res, {"returns", "service"},
                    PageToAnswer(ServletExceptionPage(
                        "java.text.ParseException: jdxxdate=" + req.get_param_value("jdxxdate") +
                        " yjhxdate=" + req.get_param_value("yjhxdate"))));
            return;
        }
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
        if (file != "flash1.qzv" && file != "flash2.qzv") {
            respond(req, res, {"banner"}, PageToAnswer(NotFoundPage()));
            return;
        }
        int slot = file == "flash1.qzv" ? 1 : 2;
        {
            std::lock_guard lock(bannerMutex);
            std::string version = slot == 1 ? banner1 : banner2;
            std::string key = std::to_string(slot) + ":" + version;
            auto it = gifCache.find(key);
            if (it == gifCache.end())
                it = gifCache.emplace(key, MakeBannerGif(version, slot)).first;
            a.text = it->second;
        }
        a.contentType = "image/gif";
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
        constexpr std::size_t MaxSize = 1ull << 30;
        std::size_t size = file->defaultSize;
        int pace = 0;
        try {
            if (req.has_param("size"))
                size = std::min<std::size_t>(std::stoull(req.get_param_value("size")), MaxSize);
            if (req.has_param("pace"))
                pace = std::clamp(std::stoi(req.get_param_value("pace")), 0, 60000);
        } catch (const std::exception&) {
            respond(req, res, {"files"},
                    PageToAnswer(ServletExceptionPage("java.lang.NumberFormatException")));
            return;
        }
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
                const std::size_t piece = std::min<std::size_t>(length, 16384);
                std::string bytes = DownloadBytes(offset, piece);
                if (!sink.write(bytes.data(), bytes.size()))
                    return false;
                return sleepFor(pace);
            });
    }

    // The upload form's answer: every file that arrived, with its name and size.
    void handleUpload(const httplib::Request& req, httplib::Response& res)
    {
        std::string body = "<h1>上传完成</h1>\n<ul id=\"received\">\n";
        int n = 0;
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
        server.Post("/pages/upload", [this](const auto& req, auto& res) { handleUpload(req, res); });
        server.Get(R"(/files/([^/]*))",
                   [this](const auto& req, auto& res) { handleFile(req, res, req.matches[1]); });
        server.Get(R"(/probe/(.*))", [](const auto&, auto& res) {
            res.set_content("<!ENTITY probe \"leaked\">\n", "application/xml-dtd");
        });

        server.Get("/control/health", [](const auto&, auto& res) { plain(res, 200, "ok\n"); });
        server.Get("/control/fault", [this](const httplib::Request& req, httplib::Response& res) {
            try {
                int times = req.has_param("times") ? std::stoi(req.get_param_value("times")) : 0;
                setFault(req.get_param_value("endpoint"), req.get_param_value("kind"), times);
                plain(res, 200, "ok\n");
            } catch (const std::exception& e) {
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
            if (req.has_param("layout") && !ParseBannerLayout(req.get_param_value("layout"), bannerLayout)) {
                plain(res, 400, "layout: normal, padded, swapped, one-line or three-lines\n");
                return;
            }
            if (req.has_param("flash1"))
                banner1 = req.get_param_value("flash1");
            if (req.has_param("flash2"))
                banner2 = req.get_param_value("flash2");
            plain(res, 200, MakeBannerControlFile(banner1, banner2, bannerLayout));
        });
        server.Get("/control/xml-encoding", [this](const httplib::Request& req, httplib::Response& res) {
            std::string value = req.get_param_value("value");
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
                plain(res, 200, startTls(req.get_param_value("cert"), req.get_param_value("key")) + "\n");
            } catch (const std::exception& e) {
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
        server.Get(R"(/.*)", [this](const auto& req, auto& res) {
            respond(req, res, {"pages"}, PageToAnswer(NotFoundPage()));
        });
    }
};

SimServer::SimServer(ServerOptions options) : m(std::make_unique<Impl>(std::move(options)))
{
    for (const std::string& fault : m->opts.faults)
        setFaultSpec(fault);
    int threads = std::max(4, m->opts.threads);
    m->server.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<std::size_t>(threads));
    };
    m->server.set_read_timeout(30, 0);
    m->server.set_write_timeout(60, 0);
    m->server.set_keep_alive_max_count(1000);
    m->routes();
}

SimServer::~SimServer() = default;

int SimServer::bind()
{
    if (m->opts.port == 0) {
        m->port = m->server.bind_to_any_port("127.0.0.1");
        if (m->port <= 0)
            throw std::runtime_error("cannot bind 127.0.0.1 on a free port");
    } else {
        if (!m->server.bind_to_port("127.0.0.1", m->opts.port))
            throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(m->opts.port));
        m->port = m->opts.port;
    }
    return m->port;
}

bool SimServer::run()
{
    return m->server.listen_after_bind();
}

void SimServer::stop()
{
    {
        std::lock_guard lock(m->waitMutex);
        m->stopping = true;
    }
    m->waitCv.notify_all();
    m->server.stop();
    m->stopTls();
}

void SimServer::setFault(const std::string& endpoint, const std::string& kind, int times)
{
    m->setFault(endpoint, kind, times);
}

void SimServer::setFaultSpec(const std::string& fault)
{
    std::size_t eq = fault.find('=');
    if (eq == std::string::npos)
        throw std::invalid_argument("--fault wants ENDPOINT=KIND[:TIMES], not '" + fault + "'");
    std::string endpoint = fault.substr(0, eq);
    std::string kind = fault.substr(eq + 1);
    int times = 0;
    if (std::size_t colon = kind.find(':'); colon != std::string::npos) {
        try {
            times = std::stoi(kind.substr(colon + 1));
        } catch (const std::exception&) {
            throw std::invalid_argument("--fault " + fault + ": TIMES is a number");
        }
        kind.erase(colon);
    }
    m->setFault(endpoint, kind, times);
}

int SimServer::port() const
{
    return m->port;
}

std::string SimServer::baseUrl() const
{
    return m->baseUrl();
}

} // namespace pellor::sim
