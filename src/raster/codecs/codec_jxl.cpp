// SPDX-License-Identifier: MIT
// JPEG XL codec (libjxl and its thread pool).
//
// Reading. Opening walks the file once without decoding pixels: the basic information (size,
// channels, bit depth, animation), the colour profile, each displayed frame's duration and the
// metadata boxes. Grey pictures are "L" ("I", the 16-bit value, for more than 8 bits without
// alpha; "LA" with alpha), colour ones "RGB" or "RGBA"; colour of more than 8 bits is reduced
// to 8 by libjxl with rounding. Floating-point samples (32 or 16-bit) are clamped to 0..1 and
// scaled the same way, in the file's own colour space and transfer: a linear-light file stays
// linear, described by a linear profile. The stored orientation is applied, so the size
// announced is the upright one and no "orientation" is set. An animation presents one frame
// per displayed frame, each the whole canvas as composed by libjxl, with "duration" (ms) and
// "loop" (0 = for ever); only the frame asked for is held in memory. "icc_profile" is the
// profile of the pixels as decoded (libjxl describes a coded colour space as a profile);
// "exif" is the TIFF structure of an Exif box (without its offset word, its Orientation tag
// set to 1 since the pixels are upright) and "xmp" the text of an XML box.
//
// Writing: "RGB", "RGBA", "L" and "LA" as one frame at effort 7. "quality" 1-100 (default 90)
// becomes a Butteraugli distance (90 is 1.0, the encoder's visually lossless default); 100 is
// lossless. ICC profile, EXIF and XMP in the metadata are written along.
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "raster/c_handle.h"
#include "raster/codecs/codec.h"
#include "raster/codecs/exif.h"
#include "plume/parallel.h"

namespace plume {

namespace {

// Metadata boxes are read whole; one claiming more than this is left out, so a hostile box
// size cannot make the reader grow a buffer without end.
constexpr std::size_t kMaxBox = std::size_t{64} << 20;

using JxlDecoderHandle = detail::CHandle<JxlDecoder, JxlDecoderDestroy>;
using JxlEncoderHandle = detail::CHandle<JxlEncoder, JxlEncoderDestroy>;
using Runner = detail::CHandle<void, JxlThreadParallelRunnerDestroy>;

Runner new_runner() {
    const int threads = detail::threads_available();
    return Runner(threads > 1 ? JxlThreadParallelRunnerCreate(nullptr, static_cast<std::size_t>(threads)) : nullptr);
}

[[noreturn]] void throw_status(JxlDecoderStatus status) {
    if (status == JXL_DEC_NEED_MORE_INPUT) throw Error("JPEG XL data ends early");
    throw Error("JPEG XL data is damaged");
}

Bytes exif_tiff_block(const Bytes& box) {
    // Big-endian offset to the TIFF header, counted from the end of these four bytes.
    if (box.size() < 4) return {};
    const std::size_t offset = (std::size_t{box[0]} << 24) | (std::size_t{box[1]} << 16) | (std::size_t{box[2]} << 8) | box[3];
    if (offset > box.size() - 4) return {};
    Bytes tiff(box.begin() + 4 + static_cast<std::ptrdiff_t>(offset), box.end());
    if (tiff.size() >= 6 && std::memcmp(tiff.data(), "Exif\0\0", 6) == 0) tiff.erase(tiff.begin(), tiff.begin() + 6);
    mark_exif_upright(tiff);  // libjxl applies the orientation
    return tiff;
}

class JxlFileDecoder : public FrameListDecoder {
public:
    explicit JxlFileDecoder(FileData data) : data_(std::move(data)), runner_(new_runner()) { scan(); }

    FrameInfo frame_info() const override { return {width_, height_, mode_}; }

    std::optional<Metadata> header_metadata() override { return frame_metadata(); }

    Image decode() override {
        JxlDecoderHandle dec = new_decoder(JXL_DEC_FULL_IMAGE);
        if (current() > 0) JxlDecoderSkipFrames(dec.get(), current());
        Image img = Image::uninitialized(mode_, width_, height_);
        const bool wide = mode_ == Mode::I;
        const JxlPixelFormat format{static_cast<std::uint32_t>(wide ? 1 : band_count(mode_)),
                                    wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN,
                                    // 16-bit rows land in the first half of each "I" row.
                                    wide ? img.row_bytes() : 0};
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
            if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                std::size_t size = 0;
                if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS || size > img.byte_size() ||
                    JxlDecoderSetImageOutBuffer(dec.get(), &format, img.mutable_data(), img.byte_size()) != JXL_DEC_SUCCESS) {
                    throw Error("JPEG XL image data does not match its header");
                }
            } else if (status == JXL_DEC_FULL_IMAGE) {
                break;
            } else {
                throw_status(status);
            }
        }
        if (wide) widen_grey16(img);
        img.info() = frame_metadata();
        return img;
    }

private:
    int frame_count() const override { return static_cast<int>(durations_.size()); }

    JxlDecoderHandle new_decoder(int events) const {
        JxlDecoderHandle dec(JxlDecoderCreate(nullptr));
        if (!dec) throw Error("not enough memory for the JPEG XL library");
        if ((runner_ && JxlDecoderSetParallelRunner(dec.get(), JxlThreadParallelRunner, runner_.get()) != JXL_DEC_SUCCESS) ||
            JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS ||
            JxlDecoderSetInput(dec.get(), data_->data(), data_->size()) != JXL_DEC_SUCCESS) {
            throw Error("the JPEG XL library does not match Plume");
        }
        JxlDecoderCloseInput(dec.get());
        return dec;
    }

    // One pass over the headers: no pixel is decoded, since no image event is asked for.
    void scan() {
        JxlDecoderHandle dec =
            new_decoder(JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_BOX);
        JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE);
        JxlBasicInfo basic{};
        Bytes box;
        std::string box_type;  // of the box being filled, "" when none
        auto finish_box = [&] {
            if (box_type.empty()) return;
            box.resize(box.size() - JxlDecoderReleaseBoxBuffer(dec.get()));
            if (box_type == "Exif" && !info_.count(key::exif)) {
                if (Bytes tiff = exif_tiff_block(box); !tiff.empty()) info_[key::exif] = std::move(tiff);
            } else if (box_type == "xml " && !info_.count(key::xmp) && !box.empty()) {
                info_[key::xmp] = std::string(box.begin(), box.end());
            }
            box_type.clear();
            box.clear();
        };
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
            if (status == JXL_DEC_SUCCESS) break;
            switch (status) {
                case JXL_DEC_BASIC_INFO: {
                    if (JxlDecoderGetBasicInfo(dec.get(), &basic) != JXL_DEC_SUCCESS) throw_status(JXL_DEC_ERROR);
                    long long w = basic.xsize, h = basic.ysize;
                    if (basic.orientation > 4) std::swap(w, h);  // those stand the picture on its side
                    check_dimensions(w, h);
                    width_ = static_cast<int>(w);
                    height_ = static_cast<int>(h);
                    const bool alpha = basic.alpha_bits > 0;
                    if (basic.num_color_channels == 1) {
                        mode_ = alpha ? Mode::LA : (basic.bits_per_sample > 8 ? Mode::I : Mode::L);
                    } else {
                        mode_ = alpha ? Mode::RGBA : Mode::RGB;
                    }
                    animated_ = basic.have_animation;
                    if (animated_) {
                        loop_ = basic.animation.num_loops;
                        if (basic.animation.tps_numerator > 0) {
                            ms_per_tick_ = 1000.0 * basic.animation.tps_denominator / basic.animation.tps_numerator;
                        }
                    }
                    break;
                }
                case JXL_DEC_COLOR_ENCODING: {
                    std::size_t size = 0;
                    if (JxlDecoderGetICCProfileSize(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
                        size > 0) {
                        Bytes icc(size);
                        if (JxlDecoderGetColorAsICCProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) ==
                            JXL_DEC_SUCCESS) {
                            info_[key::icc_profile] = std::move(icc);
                        }
                    }
                    break;
                }
                case JXL_DEC_FRAME: {
                    JxlFrameHeader header{};
                    if (JxlDecoderGetFrameHeader(dec.get(), &header) != JXL_DEC_SUCCESS) throw_status(JXL_DEC_ERROR);
                    // A layer larger than the limit would be allocated whole while composing.
                    check_dimensions(header.layer_info.xsize, header.layer_info.ysize);
                    durations_.push_back(static_cast<std::int64_t>(header.duration * ms_per_tick_ + 0.5));
                    break;
                }
                case JXL_DEC_BOX: {
                    finish_box();
                    JxlBoxType type;
                    if (JxlDecoderGetBoxType(dec.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS) break;
                    const std::string name(type, 4);
                    if (name == "Exif" || name == "xml ") {
                        box_type = name;
                        box.resize(1 << 16);
                        JxlDecoderSetBoxBuffer(dec.get(), box.data(), box.size());
                    }
                    break;
                }
                case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
                    const std::size_t unused = JxlDecoderReleaseBoxBuffer(dec.get());
                    const std::size_t filled = box.size() - unused;
                    if (box.size() * 2 > kMaxBox) {  // too big to keep: drop it, go on reading
                        box_type.clear();
                        box.clear();
                        break;
                    }
                    box.resize(box.size() * 2);
                    JxlDecoderSetBoxBuffer(dec.get(), box.data() + filled, box.size() - filled);
                    break;
                }
                default:
                    throw_status(status);
            }
        }
        finish_box();
        if (width_ == 0 || durations_.empty()) throw Error("the JPEG XL file holds no image");
    }

    Metadata frame_metadata() const {
        Metadata info = info_;
        if (animated_) {
            info["duration"] = durations_[current()];
            info["loop"] = loop_;
        }
        return info;
    }

    // Native 16-bit samples at the start of each row become int32, in place from the end.
    static void widen_grey16(Image& img) {
        for (int y = 0; y < img.height(); ++y) {
            std::uint8_t* row = img.mutable_row(y);
            for (int x = img.width() - 1; x >= 0; --x) {
                std::uint16_t v;
                std::memcpy(&v, row + 2 * x, 2);
                const std::int32_t wide = v;
                std::memcpy(row + 4 * x, &wide, 4);
            }
        }
    }

    FileData data_;
    Runner runner_;
    int width_ = 0, height_ = 0;
    Mode mode_ = Mode::RGB;
    bool animated_ = false;
    std::int64_t loop_ = 0;
    double ms_per_tick_ = 0;
    std::vector<std::int64_t> durations_;  // one per displayed frame
    Metadata info_;
};

// ---------------------------------------------------------------- writing

const Bytes* bytes_value(const Metadata& info, const char* name) {
    const auto it = info.find(name);
    if (it == info.end()) return nullptr;
    const Bytes* bytes = std::get_if<Bytes>(&it->second);
    return bytes && !bytes->empty() ? bytes : nullptr;
}

// 90 gives distance 1; each step down adds 0.09 to 30 (distance 6.4), then faster to 15 at 1.
float distance_for_quality(int quality) {
    if (quality >= 30) return 0.1f + static_cast<float>(100 - quality) * 0.09f;
    return 6.4f + static_cast<float>(30 - quality) * (15.0f - 6.4f) / 29.0f;
}

[[noreturn]] void throw_encode(JxlEncoder* enc) {
    if (enc && JxlEncoderGetError(enc) == JXL_ENC_ERR_OOM) throw Error("not enough memory to write the JPEG XL data");
    throw Error("cannot encode the JPEG XL data");
}

}  // namespace

std::unique_ptr<Decoder> open_jxl(FileData data) { return std::make_unique<JxlFileDecoder>(std::move(data)); }

void encode_jxl(const Image& image, const SaveOptions& options, Output& out) {
    const Mode mode = image.mode();
    if (mode != Mode::RGB && mode != Mode::RGBA && mode != Mode::L && mode != Mode::LA) throw_unsupported_mode("JXL", mode);
    if (image.empty()) throw Error("JPEG XL cannot store an empty image");
    const int quality = options.quality.value_or(90);
    if (quality < 1 || quality > 100) {
        throw Error("JPEG XL quality must be between 1 and 100, not " + std::to_string(quality));
    }
    const bool lossless = quality == 100;
    const bool grey = mode == Mode::L || mode == Mode::LA;
    const bool alpha = mode == Mode::RGBA || mode == Mode::LA;

    JxlEncoderHandle enc(JxlEncoderCreate(nullptr));
    if (!enc) throw Error("not enough memory for the JPEG XL library");
    JxlEncoder* e = enc.get();
    Runner runner = new_runner();
    if (runner && JxlEncoderSetParallelRunner(e, JxlThreadParallelRunner, runner.get()) != JXL_ENC_SUCCESS) throw_encode(e);

    JxlBasicInfo basic;
    JxlEncoderInitBasicInfo(&basic);
    basic.xsize = static_cast<std::uint32_t>(image.width());
    basic.ysize = static_cast<std::uint32_t>(image.height());
    basic.bits_per_sample = 8;
    basic.num_color_channels = grey ? 1 : 3;
    basic.num_extra_channels = alpha ? 1 : 0;
    basic.alpha_bits = alpha ? 8 : 0;
    basic.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(e, &basic) != JXL_ENC_SUCCESS) throw_encode(e);

    const Bytes* icc = bytes_value(image.info(), key::icc_profile);
    bool profile_set = false;
    if (icc) profile_set = JxlEncoderSetICCProfile(e, icc->data(), icc->size()) == JXL_ENC_SUCCESS;
    if (!profile_set) {  // no profile, or one libjxl cannot use: the pixels are taken as sRGB
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, grey ? JXL_TRUE : JXL_FALSE);
        if (JxlEncoderSetColorEncoding(e, &srgb) != JXL_ENC_SUCCESS) throw_encode(e);
    }

    const std::optional<Bytes> exif = exif_for_writing(image, options);
    const std::optional<std::string> xmp = xmp_for_writing(image);
    if (exif || xmp) {
        if (JxlEncoderUseBoxes(e) != JXL_ENC_SUCCESS) throw_encode(e);
        if (exif) {
            Bytes box(4, 0);  // TIFF header right after the offset word
            box.insert(box.end(), exif->begin(), exif->end());
            if (JxlEncoderAddBox(e, "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS) throw_encode(e);
        }
        const auto* packet = reinterpret_cast<const std::uint8_t*>(xmp ? xmp->data() : nullptr);
        if (xmp && JxlEncoderAddBox(e, "xml ", packet, xmp->size(), JXL_FALSE) != JXL_ENC_SUCCESS) throw_encode(e);
        JxlEncoderCloseBoxes(e);
    }

    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(e, nullptr);
    if (!settings || JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 7) != JXL_ENC_SUCCESS) {
        throw_encode(e);
    }
    if (lossless) {
        if (JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS) throw_encode(e);
    } else if (JxlEncoderSetFrameDistance(settings, distance_for_quality(quality)) != JXL_ENC_SUCCESS) {
        throw_encode(e);
    }
    const JxlPixelFormat format{static_cast<std::uint32_t>(band_count(mode)), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &format, image.data(), image.byte_size()) != JXL_ENC_SUCCESS) throw_encode(e);
    JxlEncoderCloseInput(e);

    std::vector<std::uint8_t> chunk(1 << 20);
    for (;;) {
        std::uint8_t* next = chunk.data();
        std::size_t avail = chunk.size();
        const JxlEncoderStatus status = JxlEncoderProcessOutput(e, &next, &avail);
        out.write(chunk.data(), chunk.size() - avail);
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) throw_encode(e);
    }
}

}  // namespace plume
