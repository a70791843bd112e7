#pragma once

#include <string>
#include <string_view>

namespace pellor {

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk and renames it over
// `path`, so the file at `path` is always either the old one or the complete new one.
// Throws std::runtime_error naming the path when any step fails; the target is then untouched.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Reads the whole file; throws std::runtime_error naming the path when it cannot be read.
std::string ReadWholeFile(const std::string& path);

bool FileExists(const std::string& path);

} // namespace pellor
