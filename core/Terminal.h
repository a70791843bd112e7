#pragma once

#include <string>

namespace pellor {

// Where the terminal's identity comes from. The platform issues an identifier to each store
// terminal; it is kept in `terminal.id` in the data folder (seeded from the program folder). A
// terminal without one gets a stable identifier derived from the machine id and, for a data folder of
// its own, from that folder too: the platform files the sales lists it sends under the store an
// identifier last logged in for, so accounts of two stores on one machine must not share one.
struct TerminalIdentity
{
    std::string id;
    std::string type; // one character: "2" until a login answer has said otherwise
};

// `account` is empty for a folder every account of the machine shares (a portable installation):
// then the identifier is the machine's alone, as it has always been.
TerminalIdentity LoadTerminalIdentity(const std::string& appDir, const std::string& account = {},
                                      const std::string& machineIdPath = "/etc/machine-id");

// The `account` of a data folder: the folder itself when it is the account's own, "" when it is the
// program folder every account shares.
std::string TerminalAccountOf(const std::string& appDir, const std::string& programFolder);

// After a successful login the terminal's type is the one the answer's terminal list gives it. It
// is kept in `terminal.type` beside the identifier, so that the next start's login request says
// what the terminal is; a folder that cannot keep it only costs that (the log says why).
// Also records, in `terminal.store`, the identifier and the store the platform answered for.
void RefreshTerminalType();

// The identifier and store of the last login in this data folder; empty fields when none is recorded.
struct TerminalLogin
{
    std::string terminalId;
    std::string store;
};
TerminalLogin LastTerminalLogin(const std::string& appDir);

// Lists asked for with `terminalId` come from the store that identifier last logged in for. Throws
// UserFacingError when this folder recorded a login with it for another store than `store`: the rows
// would be filed under the wrong store. Without a recorded login the platform's answer is taken as
// it comes.
void CheckTerminalServesStore(const std::string& appDir, const std::string& terminalId,
                              const std::string& store);
} // namespace pellor
