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

// Throws Error unless 0 <= width, height and width * height <= kMaxPixels.
void check_dimensions(long long width, long long height);

}  // namespace plume
