#pragma once

#include <cstdint>
#include <string>

namespace pellor {

// The support log: a text file beside the program's data that says what the program did and why
// something failed, in the technical words the message boxes leave out. It is kept small: past
// MaxLogBytes the file becomes "<name>.1" (replacing the one before) and a new file starts, so the
// two together never hold much more than twice that. Lines are UTF-8, one event each. Passwords
// never go into it: every line is passed through MaskSecrets before it is written, and addresses
// are also logged through AddressForLog. The file is the account's alone (0600) and is never
// written through a symbolic link put in its place. Every error of a program that opened a log also
// goes to the system journal (core/log/Journal), masked the same way, even when the file cannot be
// written.
inline constexpr std::uint64_t MaxLogBytes = 2u * 1024 * 1024;

// Where the lines go from now on; nothing is written before a log is opened. `program` names the
// writer on each line ("pellor", "pellorctl").
void OpenLog(const std::string& path, const std::string& program);
std::string LogPath();
// The store and terminal the journal's copy of each error names (see core/log/Journal).
void SetLogIdentity(const std::string& store, const std::string& terminal);

void LogInfo(const std::string& text);
void LogError(const std::string& text);

// A password (or any other secret) that no line the program writes about itself may show, for the
// rest of the process: the log, Qt's messages and pellorctl's output mask it wherever it appears.
// An empty text is ignored.
void RegisterLogSecret(const std::string& secret);

// `text` with every registered secret replaced by "***" in every form a line can quote it in: as
// typed, percent-encoded in whole or in part (hex digits in either case), and with '+' for a
// space, as a form or Qt's display of an address writes it.
std::string MaskSecrets(std::string text);

// The address with the value of every password parameter ("pass", "password", "pwd") replaced by
// "***".
std::string AddressForLog(const std::string& address);

// `text` with every password that `address` carries masked: the address itself as AddressForLog
// writes it, and each password's value wherever else the text quotes it (as it stands in the
// address, percent-decoded or percent-encoded), since a server, a proxy or curl may repeat part of
// a request in its own words. Values shorter than three bytes are masked only inside the address.
std::string TextForLog(const std::string& text, const std::string& address);

} // namespace pellor
