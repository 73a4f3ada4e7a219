// SPDX-License-Identifier: MIT
// libFuzzer entry point; FUZZ_FORMAT names the codec this build of the target exercises, or
// "ANY" (the codec the bytes' signature names), "BOMB" (the same at the full limits),
// "ROUNDTRIP" (decode, convert, encode, decode), "ICC" (a colour profile) or "EXIF" (an EXIF
// block and XMP packet).
#include <cstddef>
#include <cstdint>

#include "fuzz_decode.h"

// Keeps the work from being optimised away.
volatile unsigned fuzz_sink;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plume::set_limits(fuzzing::limits_for(FUZZ_FORMAT));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_sink = fuzzing::run(FUZZ_FORMAT, data, size);
    return 0;
}
