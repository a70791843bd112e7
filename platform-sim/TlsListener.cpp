#include "platform-sim/TlsListener.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pellor::sim {

namespace {

// A fresh key and a certificate for `host` signed by that same key.
struct SelfSignedCertificate
{
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;

    explicit SelfSignedCertificate(const std::string& host)
    {
        // A 2048-bit RSA key: the certificate gets its public half and is signed with it, so
        // subject and issuer are one name.
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        if (!key || !cert)
            fail();
        // The version field counts from zero, so 2 is X.509 v3, the version that carries the
        // subjectAltName extension added below.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour back, which allows for a slow clock, to 30 days ahead: 3600 × 24 × 30
        // = 2592000 seconds.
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
    // A constructor that throws never runs its destructor, so this frees the key and certificate
    // itself before throwing.
    [[noreturn]] void fail()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
        throw TlsError("cannot make the TLS server's certificate");
    }
};

} // namespace

TlsListener::TlsListener() = default;

TlsListener::~TlsListener()
{
    stop();
}

std::string TlsListener::start(const std::string& certPath, const std::string& keyPath,
                               const Routes& addRoutes)
{
    std::lock_guard lock(m_mutex);
    if (!m_server) {
        if (certPath.empty()) {
            // The certificate object ends with this block, after the server has been made from its
            // certificate and key.
            SelfSignedCertificate certificate("127.0.0.1");
            m_server = std::make_unique<httplib::SSLServer>(certificate.cert, certificate.key);
        } else {
            m_server = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
        }
        if (!m_server->is_valid())
            throw TlsError("the TLS server cannot use its certificate");
        addRoutes(*m_server);
        // bind_to_any_port gives the chosen port, or a value of zero or less when nothing could be
        // bound.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw TlsError("cannot bind 127.0.0.1 on a free port for TLS");
        // The thread holds a raw pointer; m_server keeps owning the server, which outlives the
        // thread because stop() joins it first.
        m_thread = std::thread([server = m_server.get()] { server->listen_after_bind(); });
    }
    return "https://127.0.0.1:" + std::to_string(m_port) + "/";
}

void TlsListener::stop()
{
    std::lock_guard lock(m_mutex);
    // Stopping the server ends listen_after_bind, so the join below returns; the mutex stays held
    // throughout, so a concurrent start() waits for the stop to finish.
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace pellor::sim
