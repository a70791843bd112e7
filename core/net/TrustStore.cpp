#include "core/net/TrustStore.h"

#include <memory>
#include <mutex>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace pellor {

namespace {

std::mutex g_bundleMutex;
std::string g_bundle = SystemCaBundle;

struct StoreFree
{
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

bool Refuse(std::string* why, const std::string& reason)
{
    if (why)
        *why = reason;
    return false;
}

bool IsIpAddress(const std::string& host)
{
    return host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
}

} // namespace

std::string CaBundle()
{
    std::lock_guard lock(g_bundleMutex);
    return g_bundle;
}

void SetCaBundle(const std::string& path)
{
    std::lock_guard lock(g_bundleMutex);
    g_bundle = path;
}

bool ChainTrusted(const std::vector<std::string>& derChain, const std::string& host, std::string* why)
{
    if (derChain.empty())
        return Refuse(why, "the server sent no certificate");
    const std::string bundle = CaBundle();
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), bundle.c_str()) != 1)
        return Refuse(why, "cannot read the CA bundle " + bundle);

    std::unique_ptr<X509, StoreFree> leaf;
    std::unique_ptr<STACK_OF(X509), StoreFree> intermediates(sk_X509_new_null());
    for (const std::string& der : derChain) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        if (!certificate)
            return Refuse(why, "the server sent a certificate that cannot be read");
        if (!leaf)
            leaf.reset(certificate);
        else
            sk_X509_push(intermediates.get(), certificate);
    }

    std::unique_ptr<X509_STORE_CTX, StoreFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return Refuse(why, "cannot start the certificate check");
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const bool hostSet = IsIpAddress(host)
                             ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                             : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
    if (host.empty() || !hostSet)
        return Refuse(why, "no host to check the certificate against");
    if (X509_verify_cert(context.get()) == 1)
        return true;
    return Refuse(why, X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
}

} // namespace pellor
