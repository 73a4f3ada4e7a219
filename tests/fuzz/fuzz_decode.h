// SPDX-License-Identifier: MIT
#pragma once
// The work every fuzz target does on one input, shared with the test that replays the inputs
// the fuzzers found. plume::Error is the only failure a file may cause; any other exception
// (or a frame that differs from what its header announced, or our own encoder writing a file
// our decoder refuses) escapes.
//
//   decode_all   one codec: the headers and metadata of every frame (the `info` path), then
//                the frames decoded out of order (last, then first, then the rest, as the
//                window's walk and seeking do), then the first frame at reduced scale
//   decode_any   the codec the bytes' signature names, as a file is opened
//   round_trip   decode the first frame, convert it through the pixel modes, encode it to
//                every format that takes the mode and decode that again
//   icc_profile  (fuzz_icc.h) an embedded colour profile, as the window shows a tagged picture
//   exif_metadata (fuzz_exif.h) an EXIF block and XMP packet, read and fitted for writing
//
// Every target but "BOMB" runs under a small budget (kBudget: Plume's own limits, lowered as a
// caller may lower them), so an input costs milliseconds and the fuzzer reaches millions of
// executions; "BOMB" decodes what the signature names up to the full limits, where a small
// file that makes a decoder spend gigabytes is the finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "fuzz_exif.h"
#include "fuzz_icc.h"
#include "raster/codecs/codec.h"
#include "plume/error.h"
#include "plume/ops.h"

namespace fuzzing {

// Frames decoded per input, and pixels per frame. Within the budget the frames Plume accepts
// are decoded up to kBudgetDecodedPixels in all; the bomb target decodes frames up to the full pixel limit, so a small file that
// costs gigabytes is a finding (under -rss_limit_mb); its replay in the normal test run keeps
// to frames of a size it can afford.
inline constexpr int kMaxFrames = 64;
inline constexpr plume::Limits kBudget{1LL << 24, 256LL << 20};  // 16.7 megapixels, 256 MB
// Pixels decoded per input under the budget, all frames and the reduced decode together. A few
// bytes of GIF declare a canvas of 16 megapixels, and composing a megapixel costs about 15 ms
// under ASan: without this cap the fuzzer would spend its time composing such canvases. Frames
// beyond it are opened and their headers read; the bomb target decodes them.
inline constexpr long long kBudgetDecodedPixels = 1LL << 20;
inline constexpr long long kFuzzFramePixels = plume::kMaxPixels;
inline constexpr long long kReplayFramePixels = 1LL << 24;

// Plume's limits for a target: the budget for all but the bomb target.
inline plume::Limits limits_for(const std::string& target) {
    return target == "BOMB" ? plume::Limits{} : kBudget;
}
// The round trip encodes every format several times over: small pictures only.
inline constexpr long long kRoundTripPixels = 1LL << 16;

inline unsigned touch_metadata(const plume::Metadata& info) {
    unsigned sum = 0;
    for (const auto& [key, value] : info) {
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

// Reads every byte of the first megabyte of pixels and one byte per 4 KB page beyond: a canvas
// of 2^28 pixels read byte by byte under the sanitizers' instrumentation would take longer than
// the fuzzer's per-input time-out, and every frame read whole would halve a budgeted target's
// rate, for no gain (the image owns its buffer; a decoder's fault shows while it writes).
inline unsigned touch(const plume::Image& img) {
    unsigned sum = 0;
    const std::uint8_t* p = img.data();
    const std::size_t n = img.byte_size(), dense = std::min<std::size_t>(n, std::size_t{1} << 20);
    for (std::size_t i = 0; i < dense; ++i) sum += p[i];
    for (std::size_t i = dense; i < n; i += 4096) sum += p[i];
    if (const plume::Palette* pal = img.palette()) {
        for (const plume::Rgba& c : pal->colors) sum += c.r + c.g + c.b + c.a;
    }
    return sum + touch_metadata(img.info());
}

inline void expect(bool ok, const std::string& what) {
    if (!ok) throw std::logic_error(what);
}

inline plume::FileData file_data(const std::uint8_t* bytes, std::size_t size) {
    return std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + size);
}

// Decodes the current frame and checks it against what its header announced.
inline unsigned decode_checked(plume::Decoder& decoder, const std::string& what) {
    const plume::FrameInfo info = decoder.frame_info();
    const plume::Image img = decoder.decode();
    expect(img.width() == info.width && img.height() == info.height && img.mode() == info.mode,
           what + " differs from the size or mode its header announced");
    expect(!img.empty(), what + " is empty");
    return touch(img);
}

// Returns a value derived from every byte decoded, so the work cannot be optimised away.
// Frames over max_pixels are not decoded, nor frames beyond the first total_pixels of the
// input (each frame's header is still read).
inline unsigned decode_with(const plume::Codec& codec, const std::uint8_t* bytes, std::size_t size,
                            long long max_pixels, long long total_pixels) {
    unsigned sum = 0;
    const std::string format = codec.name;
    long long spent = 0;
    const auto fits = [&](const plume::FrameInfo& info) {
        const long long pixels = static_cast<long long>(info.width) * info.height;
        if (pixels > max_pixels || pixels > total_pixels - spent) return false;
        spent += pixels;
        return true;
    };
    try {
        std::unique_ptr<plume::Decoder> decoder = codec.open(file_data(bytes, size));
        const int presented = decoder->frame_index();
        // The headers of every frame, as `info` reads them.
        int frames = 0;
        while (frames < kMaxFrames && decoder->seek(frames)) {
            if (std::optional<plume::Metadata> header = decoder->header_metadata()) sum += touch_metadata(*header);
            sum += static_cast<unsigned>(decoder->frame_info().width);
            ++frames;
        }
        // Last, first, then the rest: a composing decoder has to start again.
        std::vector<int> order;
        if (frames > 0) order.push_back(frames - 1);
        if (frames > 1) order.push_back(0);
        for (int n = 1; n + 1 < frames; ++n) order.push_back(n);
        for (int n : order) {
            expect(decoder->seek(n), format + " frame " + std::to_string(n) + " went missing");
            if (fits(decoder->frame_info())) sum += decode_checked(*decoder, format + " frame " + std::to_string(n));
        }
        decoder.reset();  // its canvas goes before the next decoder makes one
        // The presented frame at reduced scale, as a batch resize asks for it.
        std::unique_ptr<plume::Decoder> reduced = codec.open(file_data(bytes, size));
        expect(reduced->frame_index() == presented, format + " presents another frame on a second open");
        const plume::FrameInfo full = reduced->frame_info();
        reduced->reduce(std::max(1, full.width / 5), std::max(1, full.height / 5));
        if (fits(reduced->frame_info())) sum += decode_checked(*reduced, format + " reduced frame");
        reduced.reset();
        // The stored YCbCr planes, as a conversion to JPEG takes them.
        std::unique_ptr<plume::Decoder> planar = codec.open(file_data(bytes, size));
        if (planar->stores_ycbcr420() && fits(planar->frame_info())) {
            const plume::FrameInfo info = planar->frame_info();
            if (const std::optional<plume::YCbCr420> planes = planar->decode_ycbcr420()) {
                expect(planes->width == info.width && planes->height == info.height,
                       format + " planes differ from the size the header announced");
                const int chroma_rows = (planes->height + 1) / 2, chroma_columns = (planes->width + 1) / 2;
                for (int y = 0; y < planes->height; ++y) sum += planes->planes[0][y * planes->strides[0] + planes->width - 1];
                for (int c = 1; c < 3; ++c) {
                    for (int y = 0; y < chroma_rows; ++y) sum += planes->planes[c][y * planes->strides[c] + chroma_columns - 1];
                }
            }
        }
    } catch (const plume::Error&) {
    }
    return sum;
}

inline unsigned decode_all(const std::string& format, const std::uint8_t* bytes, std::size_t size,
                           long long max_pixels, long long total_pixels) {
    const plume::Codec* codec = plume::find_codec(format);
    if (!codec || !codec->open) throw std::logic_error("no decoder for " + format);
    return decode_with(*codec, bytes, size, max_pixels, total_pixels);
}

inline unsigned decode_any(const std::uint8_t* bytes, std::size_t size, long long max_pixels, long long total_pixels) {
    const plume::Codec* codec = plume::sniff_codec(std::span(bytes, std::min<std::size_t>(size, 64)));
    return codec ? decode_with(*codec, bytes, size, max_pixels, total_pixels) : 0;
}

inline unsigned round_trip(const std::uint8_t* bytes, std::size_t size) {
    const plume::Codec* codec = plume::sniff_codec(std::span(bytes, std::min<std::size_t>(size, 64)));
    if (!codec) return 0;
    plume::Image first;
    try {
        std::unique_ptr<plume::Decoder> decoder = codec->open(file_data(bytes, size));
        const plume::FrameInfo info = decoder->frame_info();
        if (static_cast<long long>(info.width) * info.height > kRoundTripPixels) return 0;
        first = decoder->decode();
    } catch (const plume::Error&) {
        return 0;
    }
    unsigned sum = 0;
    using plume::Mode;
    for (Mode mode : {Mode::One, Mode::L, Mode::P, Mode::RGB, Mode::RGBA, Mode::CMYK, Mode::YCbCr, Mode::LAB,
                      Mode::HSV, Mode::I, Mode::F, Mode::LA}) {
        plume::Image converted;
        try {
            converted = plume::convert(first, mode);
        } catch (const plume::Error&) {
            continue;  // a conversion Plume does not offer
        }
        for (const plume::Codec& target : plume::codecs()) {
            if (!target.encode) continue;
            std::vector<std::uint8_t> encoded;
            try {
                encoded = plume::encode_to_memory(converted, target.name);
            } catch (const plume::Error&) {
                continue;  // a mode the format cannot store
            }
            const std::string what = std::string(target.name) + " written from mode " +
                                     std::string(plume::mode_name(mode));
            try {
                std::unique_ptr<plume::Decoder> again = target.open(file_data(encoded.data(), encoded.size()));
                sum += decode_checked(*again, what);
            } catch (const plume::Error& e) {
                throw std::logic_error(what + " cannot be read back: " + e.what());
            }
        }
    }
    return sum;
}

// Pixels a target decodes per input: all it may for the bomb target, the budget for the others.
inline long long decoded_pixels_for(const std::string& target) {
    return target == "BOMB" ? std::numeric_limits<long long>::max() : kBudgetDecodedPixels;
}

// The work of one fuzz target (a format name, "ANY", "BOMB", "ROUNDTRIP", "ICC" or "EXIF") on
// one input, under the limits limits_for(target) has set: frames up to max_pixels each and
// total_pixels in all (decoded_pixels_for(target) when not given) are decoded.
inline unsigned run(const std::string& target, const std::uint8_t* bytes, std::size_t size,
                    long long max_pixels = kFuzzFramePixels, std::optional<long long> total_pixels = std::nullopt) {
    const long long total = total_pixels.value_or(decoded_pixels_for(target));
    if (target == "ANY" || target == "BOMB") return decode_any(bytes, size, max_pixels, total);
    if (target == "ROUNDTRIP") return round_trip(bytes, size);
    if (target == "ICC") return icc_profile(bytes, size);
    if (target == "EXIF") return exif_metadata(bytes, size);
    return decode_all(target, bytes, size, max_pixels, total);
}

}  // namespace fuzzing
