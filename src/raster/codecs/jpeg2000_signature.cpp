// SPDX-License-Identifier: MIT
// The signatures of JPEG 2000 data (jpeg2000.h), apart from the decoder, which is a module of
// its own where modules are built: an ICNS file is read without it until an entry needs it.
#include <cstring>

#include "raster/codecs/jpeg2000.h"

namespace plume {

namespace {
constexpr std::uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, then SIZ
}  // namespace

bool is_jp2_file(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= sizeof kJp2Signature && std::memcmp(bytes.data(), kJp2Signature, sizeof kJp2Signature) == 0;
}

bool is_jpeg2000(std::span<const std::uint8_t> bytes) {
    return is_jp2_file(bytes) || (bytes.size() >= sizeof kCodestreamStart &&
                                  std::memcmp(bytes.data(), kCodestreamStart, sizeof kCodestreamStart) == 0);
}

}  // namespace plume
