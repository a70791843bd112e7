#pragma once

#include <ostream>
#include <string>

namespace pellor {

// Checks a platform's config.dll before it is shipped to the terminals: the file reads as the
// code page the client reads it in, the list and login services are there, every encoded entry
// decodes, and every address in it is one the client can open. Prints one line per finding
// ("error: …" or "warning: …") and a summary; returns 0 when there is no error, 1 otherwise.
int CheckConfigFile(const std::string& path, std::ostream& out);

// Sections whose values are stored as they are; every other section holds base64 entries.
bool IsPlainSection(const std::string& section);

} // namespace pellor
