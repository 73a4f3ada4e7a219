// SPDX-License-Identifier: MIT
#include "raster/codecs/hevc_sps.h"

#include <cstddef>
#include <vector>

namespace plume {

namespace {

// The type is the six bits after the first bit of a unit's first byte: 0x42 >> 1 is 33.
constexpr int kSpsType = 33;

// Bits of a NAL unit's payload with the emulation prevention bytes (00 00 03) taken out.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> payload) {
        bytes_.reserve(payload.size());
        int zeros = 0;
        for (std::uint8_t b : payload) {
            // 00 00 03 01 becomes 00 00 01. The count starts again after a dropped byte, so the 03
            // in a following 00 00 03 goes too.
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            bytes_.push_back(b);
        }
    }

    bool ok() const { return ok_; }

    // Reading past the end gives zeros and clears ok_ for good, so callers can read a run of
    // fields and check once.
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    void skip(int count) {
        for (int i = 0; i < count; ++i) bit();
    }
    // Exp-Golomb, as the parameter sets code their sizes; anything past 32 bits is damage.
    std::uint32_t ue() {
        // The zeros before the first 1 tell how many bits follow it: 00101 has two, so the value
        // is 4 - 1 + 1 = 4.
        int zeros = 0;
        while (ok_ && bit() == 0) {
            if (++zeros > 31) ok_ = false;
        }
        if (!ok_) return 0;
        const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + bits(zeros);
        if (value > 0xffffffffu) ok_ = false;
        return static_cast<std::uint32_t>(value);
    }

private:
    // The highest bit of each byte comes first.
    std::uint32_t bit() {
        if (at_ >= bytes_.size() * 8) {
            ok_ = false;
            return 0;
        }
        const std::uint32_t b = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u;
        ++at_;
        return b;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> hevc_sps_size(std::span<const std::uint8_t> nal) {
    // Two header bytes are skipped below, and at least one byte of payload must follow them.
    if (nal.size() < 3 || ((nal[0] >> 1) & 0x3f) != kSpsType) return std::nullopt;
    BitReader r(nal.subspan(2));
    r.skip(4);  // video parameter set id
    const int sub_layers = static_cast<int>(r.bits(3));
    r.skip(1);  // temporal id nesting
    // profile_tier_level: the general profile, its flags and the level, then what each
    // sub-layer says of itself.
    r.skip(88 + 8);
    // The flags of all sub-layers come before any of their data, so they are kept until the second
    // loop. Three bits limit the count to 7.
    std::vector<bool> profile(static_cast<std::size_t>(sub_layers)), level(static_cast<std::size_t>(sub_layers));
    for (int i = 0; i < sub_layers; ++i) {
        profile[static_cast<std::size_t>(i)] = r.bits(1) != 0;
        level[static_cast<std::size_t>(i)] = r.bits(1) != 0;
    }
    // Pads the flags to eight pairs: two sub-layers use 4 bits, and 12 more are skipped.
    if (sub_layers > 0) r.skip(2 * (8 - sub_layers));
    for (int i = 0; i < sub_layers; ++i) {
        if (profile[static_cast<std::size_t>(i)]) r.skip(88);
        if (level[static_cast<std::size_t>(i)]) r.skip(8);
    }
    // Its value is not needed, but its length varies, so it has to be decoded to reach what
    // follows.
    r.ue();  // sequence parameter set id
    if (r.ue() == 3) r.skip(1);  // chroma format; 4:4:4 says whether its planes are separate
    const std::uint32_t width = r.ue();
    const std::uint32_t height = r.ue();
    // One check covers every read above, since a failure sticks.
    if (!r.ok()) return std::nullopt;
    return std::pair{width, height};
}

// Units are handed over as they are found, so when this returns false some may already have gone
// to the callback.
bool for_each_hvcc_unit(std::span<const std::uint8_t> config, const std::function<void(std::span<const std::uint8_t>)>& unit) {
    // The fixed part is 23 bytes, the last being the number of arrays.
    if (config.size() < 23) return false;
    const int arrays = config[22];
    std::size_t at = 23;
    for (int a = 0; a < arrays; ++a) {
        // at stays within config.size(), so these subtractions cannot wrap.
        if (config.size() - at < 3) return false;
        const int units = (config[at + 1] << 8) | config[at + 2];
        at += 3;
        for (int u = 0; u < units; ++u) {
            if (config.size() - at < 2) return false;
            const std::size_t length = (std::size_t{config[at]} << 8) | config[at + 1];
            at += 2;
            if (config.size() - at < length) return false;
            unit(config.subspan(at, length));
            at += length;
        }
    }
    return true;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> hvcc_sps_size(std::span<const std::uint8_t> config) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> largest;
    // The result is ignored on purpose of use here: a configuration cut short still gives the
    // largest size among the units before the break.
    for_each_hvcc_unit(config, [&](std::span<const std::uint8_t> nal) {
        const auto size = hevc_sps_size(nal);
        // Sizes are compared by area, multiplied in 64 bits as two 32-bit sides can overflow; on a
        // tie the first stays.
        if (size && (!largest || std::uint64_t{size->first} * size->second > std::uint64_t{largest->first} * largest->second)) {
            largest = size;
        }
    });
    return largest;
}

bool HevcSizeGuard::admit(std::span<const std::uint8_t> nal) {
    // Units of other types pass unchecked.
    if (nal.size() < 2 || ((nal[0] >> 1) & 0x3f) != kSpsType) return true;
    const auto size = hevc_sps_size(nal);
    if (!size) return false;  // a parameter set that does not read would only mislead the decoder
    const std::uint64_t pixels = std::uint64_t{size->first} * size->second;
    // The first size seen sets the limit, and it never grows. After 512 x 512, a set of 1024 x 256
    // passes, having the same 262144 pixels, but 1024 x 512 does not.
    if (!pixels_) {
        pixels_ = pixels;
        return true;
    }
    return pixels <= *pixels_;
}

}  // namespace plume
