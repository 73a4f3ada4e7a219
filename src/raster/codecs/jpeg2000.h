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

// Plume's own reading of the main header (jpeg2000_header.cpp, in the core like the
// signatures): the SIZ marker, at the start of a bare codestream or of a JP2 file's codestream
// box, read before openjpeg sees the data. openjpeg allocates a record of about 10 KB for
// every tile the grid declares while it reads the header, so a file of a hundred bytes could
// otherwise cost hundreds of megabytes before its size is refused.
struct Jpeg2000Header {
    std::uint32_t width = 0;   // of the picture area, without its offset
    std::uint32_t height = 0;
    int components = 0;        // 1 to 16384
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    std::uint32_t tiles_across = 0;  // the grid from the tile origin to the picture's far edge
    std::uint32_t tiles_down = 0;
};

// Reads the SIZ marker. Throws Error ("... holds damaged JPEG 2000 data: ...") for data whose
// codestream or SIZ marker is missing or cut short, and for impossible values: no pixels,
// tiles of no pixels, a tile grid that starts after the picture or misses it, no components
// or more than the format allows, depths over 38 bits, a sampling step of 0.
Jpeg2000Header read_jpeg2000_header(std::span<const std::uint8_t> bytes, const char* container);

// Working memory openjpeg and the conversion need per sample to decode a picture (see
// jpeg2000.cpp), and per tile and per tile and component for the records of the tile grid.
inline constexpr std::uint64_t kJpeg2000BytesPerSample = 9;
inline constexpr std::uint64_t kJpeg2000BytesPerTile = 10 << 10;
inline constexpr std::uint64_t kJpeg2000BytesPerTileComponent = 1 << 10;

// Holds a header to what Plume reads and to its limits (plume::limits()): the picture's
// pixels, up to 4 components, at most 65535 tiles, and tile records that cost no more than
// decoding the picture would (a few thousand tiles are always allowed) nor than the working
// memory budget. Throws Error.
void check_jpeg2000_limits(const Jpeg2000Header& header, const char* container);

// Reads the header only, after both of the above. `container` names the format the data sits
// in, for messages ("ICNS entry holds damaged JPEG 2000 data: ..."). Throws Error.
Jpeg2000Info read_jpeg2000_info(std::span<const std::uint8_t> bytes, const char* container);

// Decodes the whole picture at full resolution: "L", "LA", "RGB" or "RGBA" by its components
// (a fourth component is alpha), samples of any precision scaled to 8 bits, subsampled
// components stretched, sYCC turned into RGB. Throws Error.
Image decode_jpeg2000(std::span<const std::uint8_t> bytes, const char* container);

}  // namespace plume
