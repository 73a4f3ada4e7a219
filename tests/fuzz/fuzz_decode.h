// SPDX-License-Identifier: MIT
#pragma once
// The work every fuzz target does on one input, shared with the test that replays the inputs
// the fuzzers found: open the bytes with one codec, decode every frame up to a cap, touch every
// pixel, the palette and the metadata. plume::Error is the only failure a file may cause; any
// other exception (or a frame that differs from what its header announced) escapes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "raster/codecs/codec.h"

namespace fuzzing {

// Frames decoded per input, and pixels per frame: enough to reach every code path, small
// enough that a legitimately large picture does not trip the fuzzer's memory limit.
inline constexpr int kMaxFrames = 64;
inline constexpr long long kMaxFramePixels = 1LL << 24;

inline unsigned touch(const plume::Image& img) {
    unsigned sum = 0;
    const std::uint8_t* p = img.data();
    for (std::size_t i = 0, n = img.byte_size(); i < n; ++i) sum += p[i];
    if (const plume::Palette* pal = img.palette()) {
        for (const plume::Rgba& c : pal->colors) sum += c.r + c.g + c.b + c.a;
    }
    for (const auto& [key, value] : img.info()) {
        sum += static_cast<unsigned>(key.size());
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, plume::Bytes>) {
                    for (std::uint8_t b : v) sum += b;
                } else if constexpr (std::is_same_v<T, std::string>) {
                    for (char c : v) sum += static_cast<unsigned char>(c);
                } else if constexpr (std::is_same_v<T, plume::RealPair>) {
                    sum += static_cast<unsigned>(v.first != v.second);
                } else {
                    sum += static_cast<unsigned>(v != 0);
                }
            },
            value);
    }
    return sum;
}

// Returns a value derived from every byte decoded, so the work cannot be optimised away.
inline unsigned decode_all(const std::string& format, const std::uint8_t* bytes, std::size_t size) {
    const plume::Codec* codec = plume::find_codec(format);
    if (!codec || !codec->open) throw std::logic_error("no decoder for " + format);
    unsigned sum = 0;
    try {
        auto data = std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + size);
        std::unique_ptr<plume::Decoder> decoder = codec->open(std::move(data));
        for (int n = 0; n < kMaxFrames && decoder->seek(n); ++n) {
            const plume::FrameInfo info = decoder->frame_info();
            if (static_cast<long long>(info.width) * info.height > kMaxFramePixels) continue;
            const plume::Image img = decoder->decode();
            if (img.width() != info.width || img.height() != info.height || img.mode() != info.mode) {
                throw std::logic_error(format + " frame " + std::to_string(n) +
                                       " differs from the size or mode its header announced");
            }
            if (img.empty()) throw std::logic_error(format + " frame " + std::to_string(n) + " is empty");
            sum += touch(img);
        }
    } catch (const plume::Error&) {
    }
    return sum;
}

}  // namespace fuzzing
