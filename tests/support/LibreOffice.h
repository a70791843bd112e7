#pragma once

#include <cstdlib>
#include <string>

namespace pellor::test {

// The command that starts LibreOffice here ("soffice" or "libreoffice"), or empty when it is not
// installed: the tests that read a report back through it skip then.
inline std::string FindLibreOffice()
{
    for (const char* name : {"soffice", "libreoffice"}) {
        const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0)
            return name;
    }
    return {};
}

} // namespace pellor::test
