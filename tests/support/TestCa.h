#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor::test {

// A certificate authority made for one test with the openssl command, and a certificate from it
// for a TLS server on 127.0.0.1 (PEM files in the CA's own folder).
class TestCa
{
public:
    explicit TestCa(const std::string& name)
    {
        const std::string script =
            "set -e; cd " + ShellQuote(m_dir.path()) +
            "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj " +
            ShellQuote("/CN=" + name) +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
            "; openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1"
            "; printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
            "extendedKeyUsage=serverAuth\\n' > server.ext"
            "; openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2"
            " -extfile server.ext -out server.crt";
        const CommandResult made = RunCommand("sh", {"-c", script});
        if (made.exitCode != 0)
            throw std::runtime_error("cannot make the test CA: " + made.output);
    }

    std::string caCert() const { return m_dir.file("ca.crt"); }
    std::string serverCert() const { return m_dir.file("server.crt"); }
    std::string serverKey() const { return m_dir.file("server.key"); }

private:
    TempDir m_dir;
};

// The system's CA bundle as Debian builds it, in a tree of its own: each certificate put into
// local/share/ca-certificates as a technician does, then update-ca-certificates, which writes
// etc/ssl/certs/ca-certificates.crt. Returns that bundle's path.
inline std::string DebianCaBundle(const TempDir& tree, const std::vector<std::string>& localCaCerts)
{
    namespace fs = std::filesystem;
    for (const char* dir :
         {"usr/share/ca-certificates", "local/share/ca-certificates", "etc/ssl/certs", "hooks"})
        fs::create_directories(tree.file(dir));
    int n = 0;
    for (const std::string& cert : localCaCerts)
        fs::copy_file(cert,
                      tree.file("local/share/ca-certificates/store-ca-" + std::to_string(++n) + ".crt"));
    const CommandResult updated =
        RunCommand("update-ca-certificates", {"--certsconf", tree.file("ca-certificates.conf"), "--certsdir",
                                              tree.file("usr/share/ca-certificates"), "--localcertsdir",
                                              tree.file("local/share/ca-certificates"), "--etccertsdir",
                                              tree.file("etc/ssl/certs"), "--hooksdir", tree.file("hooks")});
    if (updated.exitCode != 0)
        throw std::runtime_error("update-ca-certificates failed: " + updated.output);
    return tree.file("etc/ssl/certs/ca-certificates.crt");
}

} // namespace pellor::test
