// SPDX-License-Identifier: MIT
// libFuzzer entry point; FUZZ_FORMAT names the codec this build of the target exercises, or
// "ANY" (the codec the bytes' signature names) or "ROUNDTRIP" (decode, convert, encode, decode).
#include <cstddef>
#include <cstdint>

#include "fuzz_decode.h"

// Keeps the work from being optimised away.
volatile unsigned fuzz_sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_sink = fuzzing::run(FUZZ_FORMAT, data, size);
    return 0;
}
