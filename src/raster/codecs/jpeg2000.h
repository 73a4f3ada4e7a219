// SPDX-License-Identifier: MIT
#pragma once
// Internal: JPEG 2000 data held in memory (the payloads of ICNS entries), read with openjpeg.
// Both the JP2 file format (signature box first) and a bare codestream are accepted.
#include <cstdint>
#include <span>

#include "plume/image.h"

namespace plume {

// Whether the bytes start with the JP2 signature box or a codestream's SOC and SIZ markers
// (jpeg2000_signature.cpp: the core has them, the library is needed only for what follows).
bool is_jpeg2000(std::span<const std::uint8_t> bytes);
// Whether they start with the JP2 signature box (a file, not a bare codestream).
bool is_jp2_file(std::span<const std::uint8_t> bytes);

struct Jpeg2000Info {
    int width = 0;
    int height = 0;
    int components = 0;  // as the header declares them (a palette box may add more)
};

// Reads the header only. `container` names the format the data sits in, for messages
// ("ICNS entry holds damaged JPEG 2000 data: ..."). Throws Error, also for sizes over kMaxPixels.
Jpeg2000Info read_jpeg2000_info(std::span<const std::uint8_t> bytes, const char* container);

// Decodes the whole picture at full resolution: "L", "LA", "RGB" or "RGBA" by its components
// (a fourth component is alpha), samples of any precision scaled to 8 bits, subsampled
// components stretched, sYCC turned into RGB. Throws Error.
Image decode_jpeg2000(std::span<const std::uint8_t> bytes, const char* container);

}  // namespace plume
