#pragma once

// The fuzz targets: each takes one input and must neither crash nor break its own promises, whatever
// the bytes. Built with libFuzzer (AddressSanitizer and UBSan) by scripts/reliability.sh, and run
// over the committed corpora and crash inputs by the regression test.

#include <cstddef>
#include <cstdint>

namespace pellor::fuzz {

int SplitDelimitedTarget(const std::uint8_t* data, std::size_t size);
int DecodeConfigValueTarget(const std::uint8_t* data, std::size_t size);
int IniReaderTarget(const std::uint8_t* data, std::size_t size);
int SyncListTarget(const std::uint8_t* data, std::size_t size);
int DataFileTarget(const std::uint8_t* data, std::size_t size);
int LoginAnswerTarget(const std::uint8_t* data, std::size_t size);

// Stops the run with a message when a promise is broken (a crash libFuzzer records).
[[noreturn]] void Broken(const char* target, const char* promise);
inline void Require(bool ok, const char* target, const char* promise)
{
    if (!ok)
        Broken(target, promise);
}

} // namespace pellor::fuzz
