// SPDX-License-Identifier: MIT
// Animated PNG.
//
// Opening walks the chunks once without decompressing anything. The file is animated when an
// acTL chunk comes before the first IDAT and at least one frame control chunk (fcTL) follows.
// Every frame is "RGBA" at the size of the canvas (the IHDR size): the frames composed over
// one another as viewers show them, with each frame's dispose and blend operations. Frame 0 is
// the default image when an fcTL precedes the IDAT chunks (the default image is part of the
// animation); otherwise the default image is only the picture shown by readers without
// animation, and the frames are the fdAT ones.
//
// Each frame is decoded by the still PNG decoder from a PNG built in memory: the file's IHDR
// with the frame's size, the chunks that shape how pixels read (PLTE, tRNS, gAMA, ...), the
// frame's data as IDAT, and IEND. A frame that reaches outside the canvas, or frame chunks
// out of order, make the file damaged.
//
// Metadata: the default image's (resolution, ICC profile), "duration" (ms) of each frame and
// "loop" (0 = for ever) from acTL.
#include "raster/codecs/apng.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "raster/codecs/blend.h"
#include "plume/ops.h"

namespace plume {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
    put32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

struct Span {
    std::size_t at = 0, size = 0;  // chunk data within the file
};

struct ApngFrame {
    int width = 0, height = 0, x = 0, y = 0;
    int dispose = 0, blend = 0;
    int duration_ms = 0;
    std::vector<Span> data;  // IDAT data, or fdAT data past its sequence number
};

class ApngDecoder final : public FrameListDecoder {
public:
    ApngDecoder(FileData data, Span ihdr, std::vector<Span> shaping, std::vector<ApngFrame> frames, int plays)
        : data_(std::move(data)), ihdr_(ihdr), shaping_(std::move(shaping)), frames_(std::move(frames)), plays_(plays) {
        still_ = open_png_still(data_);
        canvas_w_ = static_cast<int>(be32(bytes() + ihdr_.at));
        canvas_h_ = static_cast<int>(be32(bytes() + ihdr_.at + 4));
        check_dimensions(canvas_w_, canvas_h_);
    }

    FrameInfo frame_info() const override { return {canvas_w_, canvas_h_, Mode::RGBA}; }

    std::optional<Metadata> header_metadata() override {
        Metadata info = still_->header_metadata().value_or(Metadata{});
        info["duration"] = std::int64_t{frames_[current()].duration_ms};
        info["loop"] = std::int64_t{plays_};
        return info;
    }

    Image decode() override {
        if (composed_ < 0 || composed_ > frame_index()) {
            canvas_ = Image();  // the old canvas goes before the new one is made
            canvas_ = Image(Mode::RGBA, canvas_w_, canvas_h_);  // fully transparent
            composed_ = -1;
        }
        while (composed_ < frame_index()) {
            if (composed_ >= 0) dispose(composed_);
            draw(composed_ + 1);
            ++composed_;
        }
        Image out = canvas_;
        out.info() = *header_metadata();
        return out;
    }

private:
    int frame_count() const override { return static_cast<int>(frames_.size()); }
    const std::uint8_t* bytes() const { return data_->data(); }

    Image decode_frame(const ApngFrame& f) const {
        std::vector<std::uint8_t> png(kSignature, kSignature + 8);
        std::vector<std::uint8_t> ihdr(bytes() + ihdr_.at, bytes() + ihdr_.at + ihdr_.size);
        for (int i = 0; i < 4; ++i) {
            ihdr[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(f.width) >> (24 - 8 * i));
            ihdr[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(f.height) >> (24 - 8 * i));
        }
        put_chunk(png, "IHDR", ihdr.data(), ihdr.size());
        for (const Span& s : shaping_) {
            // The type sits just before the data.
            put_chunk(png, reinterpret_cast<const char*>(bytes() + s.at - 4), bytes() + s.at, s.size);
        }
        for (const Span& s : f.data) put_chunk(png, "IDAT", bytes() + s.at, s.size);
        put_chunk(png, "IEND", nullptr, 0);
        Image img = decode_from_memory(png, "PNG");
        return img.mode() == Mode::RGBA ? img : convert(img, Mode::RGBA);
    }

    void draw(int i) {
        const ApngFrame& f = frames_[static_cast<std::size_t>(i)];
        if (f.dispose == 2) {
            saved_ = crop(canvas_, Box{f.x, f.y, f.x + f.width, f.y + f.height});
        }
        const Image src = decode_frame(f);
        for (int y = 0; y < f.height; ++y) {
            const std::uint8_t* s = src.row(y);
            std::uint8_t* d = canvas_.mutable_row(f.y + y) + static_cast<std::size_t>(f.x) * 4;
            if (f.blend == 0) {
                std::memcpy(d, s, static_cast<std::size_t>(f.width) * 4);
                continue;
            }
            detail::blend_row_over(s, d, f.width);
        }
    }

    void dispose(int i) {
        const ApngFrame& f = frames_[static_cast<std::size_t>(i)];
        if (f.dispose == 1 || (f.dispose == 2 && saved_.empty())) {
            for (int y = 0; y < f.height; ++y) {
                std::memset(canvas_.mutable_row(f.y + y) + static_cast<std::size_t>(f.x) * 4, 0,
                            static_cast<std::size_t>(f.width) * 4);
            }
        } else if (f.dispose == 2) {
            for (int y = 0; y < f.height; ++y) {
                std::memcpy(canvas_.mutable_row(f.y + y) + static_cast<std::size_t>(f.x) * 4, saved_.row(y),
                            static_cast<std::size_t>(f.width) * 4);
            }
        }
        saved_ = Image();
    }

    FileData data_;
    Span ihdr_;
    std::vector<Span> shaping_;
    std::vector<ApngFrame> frames_;
    int plays_ = 0;
    std::unique_ptr<Decoder> still_;
    int canvas_w_ = 0, canvas_h_ = 0;
    Image canvas_;
    Image saved_;
    int composed_ = -1;
};

[[noreturn]] void damaged(const std::string& why) { throw Error("PNG animation is damaged: " + why); }

}  // namespace

std::unique_ptr<Decoder> open_apng(const FileData& data) {
    const FileBytes& b = *data;
    if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return nullptr;
    Span ihdr;
    std::vector<Span> shaping;
    std::vector<ApngFrame> frames;
    bool animated = false, seen_idat = false, default_in_animation = false;
    int plays = 0;
    std::uint32_t canvas_w = 0, canvas_h = 0;
    for (std::size_t pos = 8; pos + 12 <= b.size();) {
        const std::uint32_t length = be32(&b[pos]);
        const char* type = reinterpret_cast<const char*>(&b[pos + 4]);
        const std::size_t at = pos + 8;
        if (length > b.size() - at || b.size() - at - length < 4) break;  // cut short: the still decoder reports it
        const std::string name(type, 4);
        pos = at + length + 4;
        if (name == "IHDR" && length >= 13) {
            // A second header would give the canvas another size after frames were checked
            // against the first.
            if (ihdr.size != 0) damaged("more than one IHDR chunk");
            ihdr = {at, length};
            canvas_w = be32(&b[at]);
            canvas_h = be32(&b[at + 4]);
        } else if (name == "acTL" && !seen_idat && length >= 8) {
            animated = be32(&b[at]) > 0;
            plays = static_cast<int>(std::min<std::uint32_t>(be32(&b[at + 4]), 1u << 30));
        } else if (name == "fcTL" && animated && length >= 26) {
            ApngFrame f;
            const std::uint32_t w = be32(&b[at + 4]), h = be32(&b[at + 8]), x = be32(&b[at + 12]), y = be32(&b[at + 16]);
            if (w == 0 || h == 0 || x > canvas_w || y > canvas_h || w > canvas_w - x || h > canvas_h - y) {
                damaged("a frame reaches outside the canvas");
            }
            f.width = static_cast<int>(w), f.height = static_cast<int>(h), f.x = static_cast<int>(x), f.y = static_cast<int>(y);
            const unsigned num = be16(&b[at + 20]), den = be16(&b[at + 22]);
            f.duration_ms = static_cast<int>(num * 1000u / (den ? den : 100u));
            f.dispose = b[at + 24];
            f.blend = b[at + 25];
            if (f.dispose > 2 || f.blend > 1) damaged("unknown dispose or blend operation");
            if (frames.empty() && f.dispose == 2) f.dispose = 1;  // nothing to restore to
            if (!seen_idat) default_in_animation = true;
            frames.push_back(std::move(f));
        } else if (name == "IDAT") {
            // The animation control chunk must come before the first IDAT: a still picture
            // is known here, without walking (and faulting in) the rest of a large file.
            if (!animated) return nullptr;
            if (default_in_animation && frames.size() == 1) frames.back().data.push_back({at, length});
            seen_idat = true;
        } else if (name == "fdAT" && animated && length >= 4) {
            if (frames.empty() || (default_in_animation && frames.size() == 1)) damaged("frame data before its control chunk");
            frames.back().data.push_back({at + 4, length - 4});
        } else if (name == "IEND") {
            break;
        } else if (!seen_idat && (name == "PLTE" || name == "tRNS" || name == "gAMA" || name == "cHRM" ||
                                  name == "sRGB" || name == "sBIT" || name == "iCCP")) {
            shaping.push_back({at, length});
        }
    }
    if (!animated || frames.empty() || ihdr.size == 0) return nullptr;
    // Frames whose data never came (a file cut short) are dropped; the first must be whole.
    while (!frames.empty() && frames.back().data.empty()) frames.pop_back();
    if (frames.empty()) return nullptr;
    return std::make_unique<ApngDecoder>(data, ihdr, std::move(shaping), std::move(frames), plays);
}

}  // namespace plume
