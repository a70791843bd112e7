#pragma once

#include <string>

namespace pellor {

// Where the terminal's identity comes from. The platform issues an identifier to each store
// terminal; it is kept in `terminal.id` beside the program. A terminal without one gets a stable
// identifier derived from the machine id, so the same PC always logs in as the same terminal.
struct TerminalIdentity
{
    std::string id;
    std::string type; // one character: "2" until a login answer has said otherwise
};

TerminalIdentity LoadTerminalIdentity(const std::string& appDir,
                                      const std::string& machineIdPath = "/etc/machine-id");

// After a successful login the terminal's type is the one the answer's terminal list gives it. It
// is kept in `terminal.type` beside the identifier, so that the next start's login request says
// what the terminal is; a folder that cannot keep it only costs that (the log says why).
void RefreshTerminalType();

} // namespace pellor
