#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/io/AtomicOutputFile.h"

namespace pellor {

// A file that cannot be read or written, with its path and the system's reason in the message.
struct FileError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk and renames it over
// `path`, so the file at `path` is always either the old one or the complete new one. A new file gets
// `mode`; one that is replaced keeps its own (a symbolic link at `path` is replaced, not followed).
// Throws FileError (or, from the temporary file, UserFacingError) naming the path when any step
// fails; the target is then untouched.
void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         NewFileMode mode = NewFileMode::FromUmask);

// Replaces the content of the existing file at `path` in place: truncate, write, flush, fsync. For
// a file whose folder cannot take the temporary file of an atomic write; a crash part-way can leave
// the file cut short. Throws FileError naming the path when the file is missing, marked
// read-only, a symbolic link (never written through) or cannot be written.
void WriteFileInPlace(const std::string& path, std::string_view bytes);

// Reads the whole file; throws FileError naming the path when it cannot be read.
std::string ReadWholeFile(const std::string& path);

bool FileExists(const std::string& path);

// True when a write to `path` failed for want of space: `error` (an errno value) says so, or, for
// writers that do not pass errno on (0, EIO), the file system of `path` has next to nothing left.
bool IsDiskFull(int error, const std::string& path);

// What the user is told when a file cannot be written for want of space, naming the file.
std::string DiskFullText(const std::string& path);

} // namespace pellor
