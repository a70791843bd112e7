#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace pellor::test {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellor-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
        m_path += '/';
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, with a trailing '/', like AppDir.
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

} // namespace pellor::test
