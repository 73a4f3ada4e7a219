// SPDX-License-Identifier: MIT
// JPEG 2000 data in memory, read with openjpeg (see jpeg2000.h).
#include "raster/codecs/jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "raster/c_handle.h"
#include "raster/codecs/codec.h"
#include "plume/error.h"

namespace plume {

namespace {

// ---- openjpeg reads from memory through these callbacks

struct MemoryStream {
    // Borrowed from the caller, who must keep the bytes in place while the stream is in use.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Stays between 0 and size: the three callbacks below each check or cut a move before making
    // it, so size - pos cannot wrap.
    std::size_t pos = 0;
};

// Gives what is left when openjpeg asks for more than that, and -1 once nothing is left; 0 would
// not tell openjpeg that the data has ended.
OPJ_SIZE_T stream_read(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);  // end of stream
    const std::size_t n = std::min<std::size_t>(count, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// A skip back past the start is refused with -1 and leaves pos alone; a skip forward is cut at the
// end, and the return value tells how far it really went.
OPJ_OFF_T stream_skip(OPJ_OFF_T count, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (count < 0) {
        // For a count of -5: -(-5 + 1) + 1 = 5 bytes back.
        const auto back = static_cast<std::size_t>(-(count + 1)) + 1;  // no overflow for the minimum
        if (back > s->pos) return -1;
        s->pos -= back;
        return count;
    }
    // With 100 bytes and pos at 90, a skip of 20 moves 10 and returns 10.
    const std::size_t ahead = std::min<std::size_t>(static_cast<std::size_t>(count), s->size - s->pos);
    s->pos += ahead;
    return static_cast<OPJ_OFF_T>(ahead);
}

// Seeking to exactly size is allowed; the next read then reports the end.
OPJ_BOOL stream_seek(OPJ_OFF_T to, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (to < 0 || static_cast<std::uint64_t>(to) > s->size) return OPJ_FALSE;
    s->pos = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

// openjpeg's first error message, without its line break.
void keep_error(const char* message, void* user) {
    // Once a message is held, later ones are dropped. One that is empty after trimming leaves the
    // place free for the next.
    auto* first = static_cast<std::string*>(user);
    if (!first->empty() || !message) return;
    *first = message;
    while (!first->empty() && (first->back() == '\n' || first->back() == ' ')) first->pop_back();
}
void ignore_message(const char*, void*) {}

// One decoding session over borrowed bytes: codec, stream and the header-read image.
class Session {
public:
    // openjpeg keeps the addresses of source_ and message_ from here on, so a Session has to stay
    // where it was built. When a step throws, the handles filled so far release what they hold.
    Session(std::span<const std::uint8_t> bytes, const char* container) : container_(container) {
        if (!is_jpeg2000(bytes)) fail("it does not start with a JPEG 2000 signature");
        // Our own reading first: openjpeg's header reading allocates for every declared tile.
        check_jpeg2000_limits(read_jpeg2000_header(bytes, container), container);
        source_ = MemoryStream{bytes.data(), bytes.size(), 0};

        codec_.reset(opj_create_decompress(is_jp2_file(bytes) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
        if (!codec_) fail("openjpeg could not start");
        // Set before the setup and header calls, so that fail_with_message() can quote what
        // openjpeg says about either.
        opj_set_error_handler(codec_.get(), keep_error, &message_);
        opj_set_warning_handler(codec_.get(), ignore_message, nullptr);
        opj_set_info_handler(codec_.get(), ignore_message, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(codec_.get(), &parameters)) fail_with_message();
        opj_decoder_set_strict_mode(codec_.get(), OPJ_TRUE);  // truncated data is an error

        // An input stream with a 64 KB buffer of openjpeg's own, filled through stream_read.
        stream_.reset(opj_stream_create(1 << 16, OPJ_TRUE));
        if (!stream_) fail("openjpeg could not start");
        // No release function is given: source_ is a member, and openjpeg must not free it.
        opj_stream_set_user_data(stream_.get(), &source_, nullptr);
        opj_stream_set_user_data_length(stream_.get(), bytes.size());
        opj_stream_set_read_function(stream_.get(), stream_read);
        opj_stream_set_skip_function(stream_.get(), stream_skip);
        opj_stream_set_seek_function(stream_.get(), stream_seek);

        // The handle takes the image before the result is looked at, so one left by a failed
        // header read is freed too.
        opj_image_t* raw = nullptr;
        const bool ok = opj_read_header(stream_.get(), codec_.get(), &raw);
        image_.reset(raw);
        if (!ok || !image_) fail_with_message();
        if (image_->x1 <= image_->x0 || image_->y1 <= image_->y0) fail("the picture has no pixels");
        if (image_->numcomps == 0) fail("the picture has no components");
        // The extents are unsigned 32-bit; capping them at 2^30 keeps the cast to int from turning
        // a huge one negative before check_dimensions sees it.
        info_.width = static_cast<int>(std::min<OPJ_UINT32>(image_->x1 - image_->x0, 1u << 30));
        info_.height = static_cast<int>(std::min<OPJ_UINT32>(image_->y1 - image_->y0, 1u << 30));
        info_.components = static_cast<int>(std::min<OPJ_UINT32>(image_->numcomps, 1u << 16));
        check_dimensions(info_.width, info_.height);
        if (info_.components > 4) {
            throw Error(std::string(container_) + " holds JPEG 2000 data with " + std::to_string(info_.components) +
                        " components, which Plume cannot read");
        }
    }

    const Jpeg2000Info& info() const { return info_; }

    // Uses up the stream that the constructor left just after the header, so it is meant to be
    // called once per Session.
    Image decode() {
        check_working_memory();
        if (!opj_decode(codec_.get(), stream_.get(), image_.get()) ||
            !opj_end_decompress(codec_.get(), stream_.get())) {
            fail_with_message();
        }
        return to_image();
    }

private:
    // openjpeg holds every component as 32-bit samples twice over (the tile being decoded and
    // the picture), and the conversion adds an 8-bit plane per component: refused before
    // anything is decoded when that passes the budget, so a tiny entry cannot claim gigabytes.
    void check_working_memory() const {
        // Multiplied in 64 bits. 4000x3000 pixels in 3 components are 36,000,000 samples, at 9
        // bytes each 324,000,000 bytes.
        const std::uint64_t samples = std::uint64_t(info_.width) * std::uint64_t(info_.height) * std::uint64_t(info_.components);
        const long long budget = limits().working_memory;
        if (samples * kJpeg2000BytesPerSample > static_cast<std::uint64_t>(budget)) {
            throw Error(std::string(container_) + " holds a JPEG 2000 image that needs more than " +
                        std::to_string(budget >> 20) + " MB of working memory to decode (" +
                        std::to_string(info_.width) + "x" + std::to_string(info_.height) + " pixels in " +
                        std::to_string(info_.components) + (info_.components == 1 ? " component)" : " components)"));
        }
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw Error(std::string(container_) + " holds damaged JPEG 2000 data: " + why);
    }
    [[noreturn]] void fail_with_message() const {
        fail(message_.empty() ? std::string("openjpeg could not read it") : message_);
    }

    // One component as 8-bit samples on the full pixel grid.
    std::vector<std::uint8_t> plane(const opj_image_comp_t& c) const {
        const int width = info_.width, height = info_.height;
        // The code below depends on these: dx and dy are divisors, c.w - 1 and c.h - 1 are clamp
        // bounds, and a precision of 0 would make top 0 and the shift for signed samples negative.
        if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec == 0 || c.prec > 31) {
            fail("a component has no usable samples");
        }
        // Moves signed samples to start at 0: with 8 bits, -128..127 becomes 0..255.
        const std::int64_t offset = c.sgnd ? std::int64_t{1} << (c.prec - 1) : 0;
        const std::int64_t top = (std::int64_t{1} << c.prec) - 1;
        auto to8 = [&](OPJ_INT32 raw) -> std::uint8_t {
            const std::int64_t v = std::clamp<std::int64_t>(std::int64_t{raw} + offset, 0, top);
            if (c.prec == 8) return static_cast<std::uint8_t>(v);
            // Deeper samples keep their top 8 bits: 12-bit 4095 >> 4 = 255.
            if (c.prec > 8) return static_cast<std::uint8_t>(v >> (c.prec - 8));
            // Shallower ones are stretched with rounding, so full scale reaches 255: 4-bit 7 gives
            // (1785 + 7) / 15 = 119, and 1-bit 1 gives 255.
            return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
        };
        // Pixel x of the picture is sample floor((x0 + x) / dx) - c.x0 of the component.
        std::vector<std::uint32_t> columns(static_cast<std::size_t>(width));
        // Worked out once and used for every row. With dx = 2 and no offsets, pixels 0, 1, 2, 3
        // take samples 0, 0, 1, 1. With x0 = 1 and c.x0 = 1, pixel 0 comes to -1, which the clamp
        // brings back to 0.
        for (int x = 0; x < width; ++x) {
            const std::int64_t cx = (std::int64_t{image_->x0} + x) / c.dx - std::int64_t{c.x0};
            columns[x] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(cx, 0, c.w - 1));
        }
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            const std::int64_t cy = (std::int64_t{image_->y0} + y) / c.dy - std::int64_t{c.y0};
            const OPJ_INT32* row = c.data + static_cast<std::size_t>(std::clamp<std::int64_t>(cy, 0, c.h - 1)) * c.w;
            std::uint8_t* d = out.data() + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x) d[x] = to8(row[columns[x]]);
        }
        return out;
    }

    Image to_image() const {
        const int components = static_cast<int>(image_->numcomps);  // may have grown (palette box)
        if (components < 1 || components > 4) {
            throw Error(std::string(container_) + " holds JPEG 2000 data with " + std::to_string(components) +
                        " components, which Plume cannot read");
        }
        // Their component counts would pass the check above, and the samples would be taken for
        // RGB or RGBA.
        if (image_->color_space == OPJ_CLRSPC_CMYK || image_->color_space == OPJ_CLRSPC_EYCC) {
            throw Error(std::string(container_) + " holds JPEG 2000 data in a colour space Plume cannot read");
        }
        static constexpr Mode kModes[] = {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA};
        const Mode mode = kModes[components - 1];
        std::vector<std::vector<std::uint8_t>> planes;
        // Every plane comes back at full picture size, so one index serves them all below,
        // whatever the sampling of each component.
        for (int i = 0; i < components; ++i) planes.push_back(plane(image_->comps[i]));

        Image out = Image::uninitialized(mode, info_.width, info_.height);
        // With fewer than three components there is no chroma to convert; a fourth, alpha, passes
        // through unchanged.
        const bool ycc = image_->color_space == OPJ_CLRSPC_SYCC && components >= 3;
        const std::size_t count = static_cast<std::size_t>(info_.width) * info_.height;
        std::uint8_t* d = out.mutable_data();
        for (std::size_t i = 0; i < count; ++i, d += components) {
            for (int c = 0; c < components; ++c) d[c] = planes[c][i];
            if (ycc) {
                // All three are read before d is overwritten. For 100, 128, 228: cr = 100, giving
                // red 240, green 29, blue 100.
                const double y = d[0], cb = d[1] - 128.0, cr = d[2] - 128.0;
                // Adding 0.5 rounds to nearest; the clamp comes before the cast, since converting
                // an out-of-range double is undefined.
                auto clip = [](double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
                d[0] = clip(y + 1.402 * cr);
                d[1] = clip(y - 0.344136 * cb - 0.714136 * cr);
                d[2] = clip(y + 1.772 * cb);
            }
        }
        return out;
    }

    const char* container_;
    // source_ and message_ stand before the handles: members are destroyed in reverse order, so
    // the codec and stream go while what they point to still exists.
    MemoryStream source_;
    std::string message_;
    detail::CHandle<opj_codec_t, opj_destroy_codec> codec_;
    detail::CHandle<opj_stream_t, opj_stream_destroy> stream_;
    detail::CHandle<opj_image_t, opj_image_destroy> image_;
    // Holds the header's component count; to_image() asks image_ again after decoding.
    Jpeg2000Info info_;
};

}  // namespace

// The Info is copied out before the temporary Session ends, and no samples are decoded.
Jpeg2000Info read_jpeg2000_info(std::span<const std::uint8_t> bytes, const char* container) {
    return Session(bytes, container).info();
}

// Goes through the same header checks as read_jpeg2000_info; the bytes are needed only until this
// returns, as the pixels are written to a new Image.
Image decode_jpeg2000(std::span<const std::uint8_t> bytes, const char* container) {
    Session session(bytes, container);
    return session.decode();
}

}  // namespace plume
