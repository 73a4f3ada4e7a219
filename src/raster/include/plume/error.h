// SPDX-License-Identifier: MIT
#pragma once
// The one exception type Plume raises. Messages are meant for the user to read.
#include <stdexcept>
#include <string>

namespace plume {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest image Plume allocates, in pixels (2^28, about 268 megapixels). Decoders check a
// header against it before allocating anything, so a hostile size fails early and cleanly.
inline constexpr long long kMaxPixels = 1LL << 28;

// Memory a decoder may use beyond the image it produces (JPEG's coefficient buffers, JPEG
// 2000's sample planes); a picture that would need more is refused before decoding.
inline constexpr long long kMaxWorkingMemory = 512LL << 20;

// What one image may cost, for every decode and operation in the process. The defaults are the
// ceilings above; a caller may lower them (a batch job on a small machine, a fuzzer that wants
// every input cheap) but not raise them.
struct Limits {
    long long pixels = kMaxPixels;
    long long working_memory = kMaxWorkingMemory;  // bytes
};
Limits limits();
// Takes effect for every thread at once. Values above the ceilings are held to them; a value
// below 1 throws Error.
void set_limits(const Limits& limits);

// Throws Error unless 0 <= width, height and width * height <= limits().pixels.
void check_dimensions(long long width, long long height);

}  // namespace plume
