#include <cstdio>
#include <memory>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/net/TrustStore.h"
#include "tests/support/TestCa.h"

using namespace pellor;
using namespace pellor::test;

namespace {

std::string DerOf(const std::string& pemFile)
{
    std::FILE* file = std::fopen(pemFile.c_str(), "r");
    if (!file)
        return {};
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    unsigned char* der = nullptr;
    const int length = certificate ? i2d_X509(certificate, &der) : 0;
    std::string bytes(reinterpret_cast<const char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    X509_free(certificate);
    return bytes;
}

TEST(TrustStoreTest, AChainIsTrustedOnlyFromABundleCaForItsOwnHost)
{
    const TestCa storeCa("Pellor Store CA");
    const TestCa otherCa("Another CA");
    TempDir withStoreCa, withoutIt;
    const std::string trusting = DebianCaBundle(withStoreCa, {otherCa.caCert(), storeCa.caCert()});
    const std::string refusing = DebianCaBundle(withoutIt, {otherCa.caCert()});
    const std::string server = DerOf(storeCa.serverCert());
    ASSERT_FALSE(server.empty());
    struct Case
    {
        const char* name;
        std::string bundle;
        std::vector<std::string> chain;
        std::string host;
        bool trusted;
    } cases[] = {
        {"store CA in the bundle", trusting, {server}, "127.0.0.1", true},
        {"store CA not in the bundle", refusing, {server}, "127.0.0.1", false},
        {"certificate of another host", trusting, {server}, "platform.example", false},
        {"another address", trusting, {server}, "127.0.0.2", false},
        {"the CA's own certificate as a server's", trusting, {DerOf(storeCa.caCert())}, "127.0.0.1", false},
        {"no certificate", trusting, {}, "127.0.0.1", false},
        {"garbage", trusting, {"not a certificate"}, "127.0.0.1", false},
        {"no bundle", withoutIt.file("missing.crt"), {server}, "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SetCaBundle(c.bundle);
        std::string why;
        EXPECT_EQ(ChainTrusted(c.chain, c.host, &why), c.trusted) << c.name << ": " << why;
        EXPECT_EQ(why.empty(), c.trusted) << c.name;
    }
    SetCaBundle(SystemCaBundle);
}

} // namespace
