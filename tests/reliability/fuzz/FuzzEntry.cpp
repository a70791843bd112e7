// The libFuzzer entry of one target, chosen at build time by PELLOR_FUZZ_TARGET.
#include "tests/reliability/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return pellor::fuzz::PELLOR_FUZZ_TARGET(data, size);
}
