// SPDX-License-Identifier: MIT
// PNG codec on libpng.
//
// libpng reports errors by calling an error function that must not return; we jump back with
// setjmp/longjmp. Every libpng call that can fail runs inside one of the small "guarded"
// functions below, which set the jump point and hold no C++ objects with destructors, so the
// jump skips nothing that needs cleaning up. The C++ callers own every resource (libpng's
// structs, buffers, the image) and turn a failed guarded call into a plume::Error.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "raster/codecs/apng.h"
#include "raster/codecs/codec.h"
#include "raster/codecs/exif.h"
#include "raster/file_map.h"

namespace plume {

namespace {

// Largest ancillary chunk (or decompressed iCCP/zTXt payload) libpng may allocate. ICC profiles
// and EXIF blocks are far smaller in practice; the cap keeps hostile chunks from exhausting memory.
constexpr png_alloc_size_t kChunkMallocMax = 32u << 20;
// Most ancillary chunks of the kinds libpng keeps in memory (text, sPLT, unknown).
constexpr png_uint_32 kChunkCacheMax = 1000;
// Bytes handed to zlib per step when reading, and the size of the IDAT chunks we write.
constexpr std::size_t kReadStep = 1 << 16;
constexpr std::size_t kWriteChunk = 1 << 18;
// Deflate cannot expand data more than about 1032:1, so a file whose pixel data would need more
// than this many bytes per byte of file cannot hold it: it has been cut short.
constexpr double kMaxInflateRatio = 1100.0;

// Hands back, every few megabytes, the pages of a mapped file that a front-to-back reader
// has passed: a large file then never stays whole in memory (the pages come back from the
// system's file cache if touched again).
class PassedPages {
public:
    explicit PassedPages(const std::uint8_t* base) : base_(base) {}
    void passed(std::size_t at) {
        constexpr std::size_t kEvery = 4 << 20;
        if (at < released_ + kEvery) return;
        detail::release_mapped_range(base_ + released_, at - released_);
        released_ = at;
    }

private:
    const std::uint8_t* base_;
    std::size_t released_ = 0;
};

// Shared by the callbacks of one libpng struct. Lives in the C++ caller's frame.
struct Context {
    // Reading: the whole file in memory.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    PassedPages passed{nullptr};
    bool truncated = false;
    // Writing.
    Output* out = nullptr;
    std::exception_ptr output_error;  // what Output::write threw
    // libpng's message for the first error.
    char message[256] = {};
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* ctx = static_cast<Context*>(png_get_error_ptr(png));
    if (ctx && ctx->message[0] == '\0') {
        std::strncpy(ctx->message, message ? message : "unknown error", sizeof ctx->message - 1);
    }
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}  // libpng must never print

void read_data(png_structp png, png_bytep out, png_size_t length) {
    auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
    if (length > ctx->size - ctx->pos) {
        ctx->truncated = true;
        png_error(png, "data ends early");
    }
    std::memcpy(out, ctx->data + ctx->pos, length);
    ctx->pos += length;
    ctx->passed.passed(ctx->pos);
}

void write_data(png_structp png, png_bytep bytes, png_size_t length) {
    auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        ctx->out->write(bytes, length);
    } catch (...) {
        ctx->output_error = std::current_exception();
        failed = true;
    }
    // Jump only once the handler above has finished, so the exception object is released.
    if (failed) png_error(png, "output failed");
}

void flush_data(png_structp) {}

// ------------------------------------------------------------------ reading

// Chunks we never use: skipping them saves work and keeps their contents out of memory.
// (iTXt is read: it carries the XMP packet.)
constexpr png_byte kIgnoredChunks[] = "tEXt\0zTXt\0sPLT\0hIST\0tIME\0bKGD\0sBIT\0sCAL\0pCAL\0oFFs\0";
constexpr int kIgnoredChunkCount = 10;
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// Sets the limits and reads every chunk before the image data. Guarded.
bool guarded_read_info(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Sizes are checked against Plume's pixel limit by the caller, with our own message.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_cache_max(png, kChunkCacheMax);
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
    png_set_compression_buffer_size(png, kReadStep);
    png_read_info(png, info);
    return true;
}

// How the file's pixels become Plume's.
struct Layout {
    int width = 0;
    int height = 0;
    int bit_depth = 0;
    int color_type = 0;
    bool transparent_color = false;  // tRNS on grey (depth < 16) or RGB: becomes an alpha band
    bool interlaced = false;
    Mode mode = Mode::L;
};

Layout layout_of(png_structp png, png_infop info) {
    Layout l;
    l.width = static_cast<int>(png_get_image_width(png, info));
    l.height = static_cast<int>(png_get_image_height(png, info));
    l.bit_depth = png_get_bit_depth(png, info);
    l.color_type = png_get_color_type(png, info);
    l.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    switch (l.color_type) {
        case PNG_COLOR_TYPE_GRAY:
            l.transparent_color = trns && l.bit_depth < 16;
            if (l.transparent_color) {
                l.mode = Mode::LA;
            } else if (l.bit_depth == 16) {
                l.mode = Mode::I;  // the 16-bit value itself; a tRNS colour is ignored
            } else {
                l.mode = l.bit_depth == 1 ? Mode::One : Mode::L;
            }
            break;
        case PNG_COLOR_TYPE_PALETTE: l.mode = Mode::P; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: l.mode = Mode::LA; break;
        case PNG_COLOR_TYPE_RGB:
            l.transparent_color = trns;
            l.mode = trns ? Mode::RGBA : Mode::RGB;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA: l.mode = Mode::RGBA; break;
        default: throw Error("PNG data is damaged: unknown colour type " + std::to_string(l.color_type));
    }
    return l;
}

// Asks libpng for Plume's layout, or for "RGBA" (rgba), and returns the bytes per decoded row.
// "RGBA" gives what converting Plume's layout would: palette entries with their alpha (indices
// past the palette's end read as opaque black, in libpng as in Plume), grey copied into red,
// green and blue, and an opaque alpha where the file has none. 16-bit grey is left as it is:
// the caller brings it to 8 bits. Guarded (0 = failed).
png_size_t guarded_set_transforms(png_structp png, png_infop info, const Layout* l, bool rgba) {
    if (setjmp(png_jmpbuf(png))) return 0;
    if (l->color_type == PNG_COLOR_TYPE_PALETTE) {
        if (rgba) {
            png_set_palette_to_rgb(png);
            if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        } else {
            png_set_packing(png);  // one index per byte
        }
    } else if (l->bit_depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);  // scaled to 0..255: 1-bit grey gives 0/255
    }
    if (l->transparent_color) png_set_tRNS_to_alpha(png);  // compared at the file's depth
    if (l->bit_depth == 16 && l->mode != Mode::I) png_set_strip_16(png);  // high byte
    if (rgba && l->mode != Mode::I) {
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha yet
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info);
}

// Reads all passes into rows, then the chunks after the image data. Guarded.
bool guarded_read_image(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

// Reads the next count rows; after the last row of the picture (last), the chunks after the
// image data. Guarded.
bool guarded_read_rows(png_structp png, png_infop info, png_bytepp rows, png_uint_32 count, bool last) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_rows(png, rows, nullptr, count);
    if (last) png_read_end(png, info);
    return true;
}

// Whether a chunk the decoder takes metadata from (eXIf, iTXt) follows the first IDAT chunk,
// where only a whole decode sees it. Data that ends early fails either way.
bool metadata_after_pixels(const FileBytes& file) {
    const std::uint8_t* p = file.data();
    const std::size_t size = file.size();
    const auto be32 = [p](std::size_t at) {
        return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) | (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
    };
    bool pixels = false;
    PassedPages walked(p);
    for (std::size_t at = 8; at + 12 <= size;) {
        walked.passed(at);
        const std::uint32_t length = be32(at);
        const char* type = reinterpret_cast<const char*>(p + at + 4);
        if (std::memcmp(type, "IEND", 4) == 0) return false;
        if (std::memcmp(type, "IDAT", 4) == 0) pixels = true;
        else if (pixels && (std::memcmp(type, "eXIf", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0)) return true;
        if (length > size - at - 12) break;
        at += 12 + static_cast<std::size_t>(length);
    }
    return false;
}

// Owns a libpng read struct over a file in memory.
class Reader {
public:
    explicit Reader(const FileBytes& file) {
        ctx.data = file.data();
        ctx.size = file.size();
        ctx.passed = PassedPages(file.data());
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
        if (png) info = png_create_info_struct(png);
        if (!png || !info) {
            png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
            throw Error("not enough memory to read the PNG data");
        }
        png_set_read_fn(png, &ctx, read_data);
    }
    ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    [[noreturn]] void fail() const {
        if (ctx.truncated) throw Error("PNG data ends early");
        throw Error(std::string("PNG data is damaged: ") + (ctx.message[0] ? ctx.message : "unknown error"));
    }

    // Reads the header and the chunks before the image data; checks the size.
    Layout read_info() {
        if (chunk_ends_early(false)) throw Error("PNG data ends early");
        if (!guarded_read_info(png, info)) fail();
        Layout l = layout_of(png, info);
        check_dimensions(l.width, l.height);
        return l;
    }

    Context ctx;
    png_structp png = nullptr;
    png_infop info = nullptr;

    // libpng allocates a text chunk's whole declared length before reading it, so a 100-byte
    // file declaring a 2 GB iTXt chunk would cost 2 GB of address space. Every chunk is read
    // whole, so one that runs past the end of the file fails anyway: the chunks before the
    // image data (when the header is read) or all of them (before the pixels are) are looked
    // at first and such a file refused before libpng sees it. Lengths beyond 2^31 are
    // libpng's to refuse; image data, read as it comes, is libpng's to find short.
    bool chunk_ends_early(bool whole_file) const {
        std::size_t at = 8;  // after the signature
        PassedPages walked(ctx.data);
        while (at + 8 <= ctx.size) {
            walked.passed(at);
            const std::uint8_t* c = ctx.data + at;
            const std::uint32_t length = std::uint32_t(c[0]) << 24 | std::uint32_t(c[1]) << 16 |
                                         std::uint32_t(c[2]) << 8 | c[3];
            const bool data = std::memcmp(c + 4, "IDAT", 4) == 0;
            if ((data && !whole_file) || std::memcmp(c + 4, "IEND", 4) == 0 || length > PNG_UINT_31_MAX) return false;
            if (std::size_t{length} + 12 > ctx.size - at) return !data;
            at += std::size_t{length} + 12;
        }
        return false;
    }
};

Palette palette_of(png_structp png, png_infop info) {
    Palette palette;
    png_colorp colors = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colors, &count) && colors) {
        png_bytep alpha = nullptr;
        int alpha_count = 0;
        png_color_16p unused = nullptr;
        if (!png_get_tRNS(png, info, &alpha, &alpha_count, &unused)) alpha = nullptr;
        for (int i = 0; i < count; ++i) {
            const std::uint8_t a = alpha && i < alpha_count ? alpha[i] : 255;
            palette.colors.push_back({colors[i].red, colors[i].green, colors[i].blue, a});
        }
    }
    return palette;
}

void read_metadata(png_structp png, png_infop info, Metadata& meta) {
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER && xppm > 0 && yppm > 0) {
        meta[key::dpi] = RealPair{xppm * 0.0254, yppm * 0.0254};
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) && profile && profile_size) {
        meta[key::icc_profile] = Bytes(profile, profile + profile_size);
    }
    png_bytep exif = nullptr;
    png_uint_32 exif_size = 0;
    if (png_get_eXIf_1(png, info, &exif_size, &exif) && exif && exif_size) add_exif_metadata({exif, exif_size}, meta);
    png_textp texts = nullptr;
    const int text_count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < text_count; ++i) {
        if (std::strcmp(texts[i].key, kXmpKeyword) != 0 || !texts[i].text) continue;
        const std::size_t length = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length
                                                                                       : texts[i].text_length;
        if (length > 0) meta[key::xmp] = std::string(texts[i].text, length);
    }
}

class PngDecoder : public SingleFrameDecoder {
public:
    // rgba: every picture is decoded straight to "RGBA" (see open_png_rgba).
    PngDecoder(FileData data, bool rgba) : data_(std::move(data)), rgba_(rgba) {
        Reader reader(*data_);
        layout_ = reader.read_info();
        // Chunks before the image data; an eXIf chunk placed after it is seen only by decode().
        read_metadata(reader.png, reader.info, header_metadata_);
    }

    FrameInfo frame_info() const override { return {layout_.width, layout_.height, rgba_ ? Mode::RGBA : layout_.mode}; }
    std::optional<Metadata> header_metadata() override { return header_metadata_; }

    Image decode() override {
        Reader reader(*data_);  // a fresh pass over the file, so decode() may be repeated
        const Layout l = prepare(reader);
        Image image = Image::uninitialized(rgba_ ? Mode::RGBA : l.mode, l.width, l.height);
        if (image.empty()) return image;

        std::vector<png_bytep> rows(static_cast<std::size_t>(l.height));
        for (int y = 0; y < l.height; ++y) rows[y] = image.mutable_row(y);
        if (reader.chunk_ends_early(true)) throw Error("PNG data ends early");
        if (!guarded_read_image(reader.png, reader.info, rows.data())) reader.fail();

        if (l.mode == Mode::I) {
            if (rgba_) gray16_to_rgba(image);
            else widen_gray16(image);
        }
        if (l.mode == Mode::P && !rgba_) {
            image.set_palette(complete_palette(image, palette_of(reader.png, reader.info)));
        }
        read_metadata(reader.png, reader.info, image.info());
        return image;
    }

    // Row by row where the rows alone make the picture: not a palette picture (its palette is
    // completed from all its pixels), not interlaced data (it comes in passes over the whole
    // picture), and no metadata after the pixels (the header's must be all there is).
    bool reads_rows() const override {
        if (rgba_ || layout_.interlaced || layout_.mode == Mode::P) return false;
        if (!plain_) plain_ = !metadata_after_pixels(*data_);
        return *plain_;
    }

    void start_rows() override {
        rows_.reset();
        auto reader = std::make_unique<Reader>(*data_);
        prepare(*reader);
        rows_ = std::move(reader);
        next_row_ = 0;
    }

    int read_rows(std::uint8_t* const* rows, int count) override {
        if (!rows_ || count <= 0 || next_row_ >= layout_.height) return 0;
        const int n = std::min(count, layout_.height - next_row_);
        const bool last = next_row_ + n == layout_.height;
        if (!guarded_read_rows(rows_->png, rows_->info, const_cast<png_bytepp>(rows), static_cast<png_uint_32>(n), last))
            rows_->fail();
        if (layout_.mode == Mode::I) {
            for (int i = 0; i < n; ++i) widen_gray16(rows[i], layout_.width);
        }
        next_row_ += n;
        if (last) rows_.reset();
        return n;
    }

private:
    // Reads the header again and sets up the decoding of the pixels; checks the size.
    Layout prepare(Reader& reader) const {
        const Layout l = reader.read_info();
        // Refuse before allocating when the file is far too small to hold the pixel data.
        const int channels = png_get_channels(reader.png, reader.info);
        const double raw_bytes =
            static_cast<double>(l.height) * (std::ceil(static_cast<double>(l.width) * channels * l.bit_depth / 8.0) + 1);
        if (raw_bytes > kMaxInflateRatio * static_cast<double>(data_->size()) + 1024.0) {
            throw Error("PNG data ends early");
        }
        const png_size_t row_bytes = guarded_set_transforms(reader.png, reader.info, &l, rgba_);
        if (row_bytes == 0) reader.fail();
        // 16-bit grey is read as big-endian samples into the start of each row, then widened
        // in place.
        const std::size_t expected = l.mode == Mode::I ? std::size_t(l.width) * 2
                                                       : std::size_t(l.width) * bytes_per_pixel(rgba_ ? Mode::RGBA : l.mode);
        if (row_bytes != expected) throw Error("PNG data is damaged: unexpected row layout");
        return l;
    }

    // Big-endian 16-bit samples at the start of a row become int32, in place from the end.
    static void widen_gray16(std::uint8_t* row, int width) {
        for (int x = width - 1; x >= 0; --x) {
            const std::int32_t v = (row[2 * x] << 8) | row[2 * x + 1];
            std::memcpy(row + 4 * std::size_t(x), &v, 4);
        }
    }
    static void widen_gray16(Image& image) {
        for (int y = 0; y < image.height(); ++y) widen_gray16(image.mutable_row(y), image.width());
    }

    // Big-endian 16-bit samples at the start of each row become grey "RGBA", in place from the
    // end, brought to 8 bits as integer_to_grey() brings "I": scaled from 0..65535 when some
    // sample exceeds 255, else kept.
    static void gray16_to_rgba(Image& image) {
        bool sixteen_bit = false;
        for (int y = 0; y < image.height() && !sixteen_bit; ++y) {
            const std::uint8_t* row = image.row(y);
            for (int x = 0; x < image.width(); ++x) {
                if (row[2 * x] != 0) {
                    sixteen_bit = true;
                    break;
                }
            }
        }
        for (int y = 0; y < image.height(); ++y) {
            std::uint8_t* row = image.mutable_row(y);
            for (int x = image.width() - 1; x >= 0; --x) {
                const int v = (row[2 * x] << 8) | row[2 * x + 1];
                const auto grey = static_cast<std::uint8_t>(sixteen_bit ? (v * 255 + 32767) / 65535 : v);
                std::uint8_t* p = row + 4 * std::size_t(x);
                p[0] = p[1] = p[2] = grey;
                p[3] = 255;
            }
        }
    }

    // A file may use indices beyond its palette; they show as opaque black.
    static Palette complete_palette(const Image& image, Palette palette) {
        if (palette.colors.size() >= 256) return palette;
        std::uint8_t top = 0;
        for (int y = 0; y < image.height(); ++y) {
            const std::uint8_t* row = image.row(y);
            for (int x = 0; x < image.width(); ++x) top = std::max(top, row[x]);
        }
        if (top >= palette.colors.size()) palette.colors.resize(std::size_t(top) + 1, Rgba{0, 0, 0, 255});
        return palette;
    }

    FileData data_;
    bool rgba_ = false;
    Layout layout_;
    Metadata header_metadata_;
    mutable std::optional<bool> plain_;  // reads_rows(): no metadata after the pixels
    std::unique_ptr<Reader> rows_;       // between start_rows() and the last row
    int next_row_ = 0;
};

// ------------------------------------------------------------------ writing

// How one of our rows becomes a PNG row.
enum class RowForm {
    Direct,  // our bytes are the PNG bytes
    Bits,    // one byte per pixel packed into 1, 2 or 4 bits (from "1": nonzero is white)
    Gray16,  // int32 clamped to 0..65535, big-endian
};

// Everything the PNG header chunks say, and how rows are produced.
struct Plan {
    int bit_depth = 8;
    int color_type = PNG_COLOR_TYPE_GRAY;
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;  // tRNS entries of a palette image
    std::optional<std::pair<png_uint_32, png_uint_32>> pixels_per_metre;
    const Bytes* icc = nullptr;
    std::optional<Bytes> exif;        // fitted to the pixels
    std::optional<std::string> xmp;
    RowForm form = RowForm::Direct;
    bool from_bilevel = false;  // "1": 0/255 pixels become 0/1
};

// zlib settings.
struct Compression {
    int level;
    int strategy;
};
// Deflate with full string matching: what graphics, screenshots and icons need.
constexpr Compression kCompact{6, Z_DEFAULT_STRATEGY};
// Run-length matches only: on photographs, after filtering, nearly as small at a third of the time.
constexpr Compression kFast{6, Z_RLE};

// One encoding pass: which rows, into what. Plain data for the guarded functions.
struct WriteJob {
    const Image* image = nullptr;
    const Plan* plan = nullptr;
    Compression compression = kCompact;
    bool with_metadata = true;  // pHYs and iCCP
    const int* rows = nullptr;  // the rows to write, or nullptr for all
    int row_count = 0;
    std::uint8_t* buffer = nullptr;  // one converted row (RowForm other than Direct)
};

const std::uint8_t* convert_row(const WriteJob* job, int y) {
    const Image& img = *job->image;
    const std::uint8_t* src = img.row(y);
    const int width = img.width();
    std::uint8_t* dst = job->buffer;
    switch (job->plan->form) {
        case RowForm::Direct: return src;
        case RowForm::Bits: {
            const int bits = job->plan->bit_depth;
            const int per_byte = 8 / bits;
            const unsigned mask = (1u << bits) - 1;
            const bool bilevel = job->plan->from_bilevel;
            for (int x = 0; x < width; x += per_byte) {
                unsigned byte = 0;
                const int n = std::min(per_byte, width - x);
                for (int i = 0; i < n; ++i) {
                    const unsigned v = bilevel ? src[x + i] != 0 : src[x + i] & mask;
                    byte |= v << (8 - bits * (i + 1));
                }
                dst[x / per_byte] = static_cast<std::uint8_t>(byte);
            }
            return dst;
        }
        case RowForm::Gray16:
            for (int x = 0; x < width; ++x) {
                std::int32_t v;
                std::memcpy(&v, src + 4 * std::size_t(x), 4);
                v = std::clamp<std::int32_t>(v, 0, 65535);
                dst[2 * x] = static_cast<std::uint8_t>(v >> 8);
                dst[2 * x + 1] = static_cast<std::uint8_t>(v);
            }
            return dst;
    }
    return src;
}

void set_profile(png_structp png, png_infop info, const Bytes& icc) {
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
}

// Whether libpng accepts the profile for this colour type. Guarded.
bool guarded_try_profile(png_structp png, png_infop info, const Plan* plan) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, 1, 1, plan->bit_depth, plan->color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    set_profile(png, info, *plan->icc);
    return true;
}

// Sets up the header chunks and compression, then writes the rows and the end. Guarded.
bool guarded_write(png_structp png, png_infop info, const WriteJob* job) {
    if (setjmp(png_jmpbuf(png))) return false;
    const Plan* p = job->plan;
    png_set_IHDR(png, info, static_cast<png_uint_32>(job->image->width()), static_cast<png_uint_32>(job->row_count),
                 p->bit_depth, p->color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!p->palette.empty()) {
        png_set_PLTE(png, info, p->palette.data(), static_cast<int>(p->palette.size()));
        if (!p->alpha.empty()) png_set_tRNS(png, info, p->alpha.data(), static_cast<int>(p->alpha.size()), nullptr);
    }
    if (job->with_metadata && p->pixels_per_metre) {
        png_set_pHYs(png, info, p->pixels_per_metre->first, p->pixels_per_metre->second, PNG_RESOLUTION_METER);
    }
    if (job->with_metadata && p->icc) set_profile(png, info, *p->icc);
    if (job->with_metadata && p->exif) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(p->exif->size()), const_cast<png_bytep>(p->exif->data()));
    }
    png_text xmp_text{};
    if (job->with_metadata && p->xmp) {
        xmp_text.compression = PNG_ITXT_COMPRESSION_NONE;
        xmp_text.key = const_cast<png_charp>(kXmpKeyword);
        xmp_text.text = const_cast<png_charp>(p->xmp->c_str());
        xmp_text.itxt_length = p->xmp->size();
        png_set_text(png, info, &xmp_text, 1);
    }
    // Palette and sub-byte images compress best unfiltered; the rest with adaptive filters.
    const bool small_samples = p->color_type == PNG_COLOR_TYPE_PALETTE || p->bit_depth < 8;
    png_set_filter(png, PNG_FILTER_TYPE_BASE, small_samples ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    png_set_compression_level(png, job->compression.level);
    png_set_compression_strategy(png, job->compression.strategy);
    png_set_compression_mem_level(png, 9);
    png_set_compression_buffer_size(png, kWriteChunk);

    png_write_info(png, info);
    for (int i = 0; i < job->row_count; ++i) {
        png_write_row(png, convert_row(job, job->rows ? job->rows[i] : i));
    }
    png_write_end(png, nullptr);
    return true;
}

void run_job(const WriteJob& job, Output& out) {
    Context ctx;
    ctx.out = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    struct Destroy {
        png_structp* png;
        png_infop* info;
        ~Destroy() { png_destroy_write_struct(png, info); }
    } destroy{&png, &info};
    if (!png || !info) throw Error("not enough memory to write PNG data");
    png_set_write_fn(png, &ctx, write_data, flush_data);
    if (guarded_write(png, info, &job)) return;
    if (ctx.output_error) std::rethrow_exception(ctx.output_error);
    throw Error(std::string("cannot write PNG data: ") + (ctx.message[0] ? ctx.message : "unknown error"));
}

class CountingOutput : public Output {
public:
    void write(const void*, std::size_t size) override { bytes += size; }
    std::size_t bytes = 0;
};

// Images up to this many bytes are always written with kCompact: it costs little there.
constexpr std::size_t kSampleAbove = 4u << 20;
// kFast is taken unless kCompact makes the sample this much smaller.
constexpr double kCompactGain = 0.97;

// Picks the zlib settings by compressing a sample of the image (bands of rows spread over its
// height) both ways: large photographs get the fast setting, graphics the compact one.
Compression choose_compression(const Image& image, const Plan& plan, std::uint8_t* buffer) {
    if (image.byte_size() <= kSampleAbove) return kCompact;
    constexpr int kBands = 16;
    const int band_rows = std::max(2, image.height() / 512);
    if (kBands * band_rows * 4 > image.height()) return kCompact;  // too few rows to sample
    std::vector<int> rows;
    for (int b = 0; b < kBands; ++b) {
        const int first = static_cast<int>(static_cast<long long>(image.height() - band_rows) * b / (kBands - 1));
        for (int r = 0; r < band_rows; ++r) rows.push_back(first + r);
    }
    WriteJob job;
    job.image = &image;
    job.plan = &plan;
    job.with_metadata = false;
    job.rows = rows.data();
    job.row_count = static_cast<int>(rows.size());
    job.buffer = buffer;
    CountingOutput compact, fast;
    job.compression = kCompact;
    run_job(job, compact);
    job.compression = kFast;
    run_job(job, fast);
    return static_cast<double>(compact.bytes) < kCompactGain * static_cast<double>(fast.bytes) ? kCompact : kFast;
}

// A profile that is malformed or does not suit the image (an RGB profile on a grey image) is
// left out, as PNG requires, rather than failing the whole write. libpng judges it on a
// throwaway struct, since on the real one a refusal ends the write.
bool profile_fits(const Plan& plan) {
    Context ctx;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool fits = png && info && guarded_try_profile(png, info, &plan);
    png_destroy_write_struct(&png, &info);
    return fits;
}

int bits_for_palette(std::size_t entries) {
    if (entries <= 2) return 1;
    if (entries <= 4) return 2;
    if (entries <= 16) return 4;
    return 8;
}

void plan_palette(const Image& image, Plan& plan) {
    plan.color_type = PNG_COLOR_TYPE_PALETTE;
    // An image without a palette reads its indices as grey levels.
    std::vector<Rgba> colors;
    if (image.palette()) {
        colors = image.palette()->colors;
    } else {
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            colors.push_back({v, v, v, 255});
        }
    }
    if (colors.size() > 256) colors.resize(256);
    // Every index used must have an entry: missing ones become opaque black.
    std::uint8_t top = 0;
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.row(y);
        for (int x = 0; x < image.width(); ++x) top = std::max(top, row[x]);
    }
    if (top >= colors.size()) colors.resize(std::size_t(top) + 1, Rgba{0, 0, 0, 255});
    // tRNS holds alpha up to the last entry that is not opaque.
    std::size_t alpha_entries = 0;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        plan.palette.push_back({colors[i].r, colors[i].g, colors[i].b});
        if (colors[i].a != 255) alpha_entries = i + 1;
    }
    for (std::size_t i = 0; i < alpha_entries; ++i) plan.alpha.push_back(colors[i].a);
    plan.bit_depth = bits_for_palette(colors.size());
    if (plan.bit_depth < 8) plan.form = RowForm::Bits;
}

png_uint_32 pixels_per_metre(double dpi) {
    if (!std::isfinite(dpi) || dpi <= 0) return 0;
    return static_cast<png_uint_32>(std::min(std::round(dpi / 0.0254), double(PNG_UINT_31_MAX)));
}

}  // namespace

std::unique_ptr<Decoder> open_png_still(FileData data) { return std::make_unique<PngDecoder>(std::move(data), false); }

std::unique_ptr<Decoder> open_png(FileData data) {
    if (std::unique_ptr<Decoder> animation = open_apng(data)) return animation;
    return open_png_still(std::move(data));
}

std::unique_ptr<Decoder> open_png_rgba(FileData data) {
    if (std::unique_ptr<Decoder> animation = open_apng(data)) return animation;  // "RGBA" already
    return std::make_unique<PngDecoder>(std::move(data), true);
}

Image decode_png_rgba(std::span<const std::uint8_t> bytes) {
    return open_png_rgba(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()))->decode();
}

void encode_png(const Image& image, const SaveOptions& options, Output& out) {
    Plan plan;
    switch (image.mode()) {
        case Mode::One:
            plan.bit_depth = 1;
            plan.form = RowForm::Bits;
            plan.from_bilevel = true;
            break;
        case Mode::L: plan.color_type = PNG_COLOR_TYPE_GRAY; break;
        case Mode::LA: plan.color_type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
        case Mode::RGB: plan.color_type = PNG_COLOR_TYPE_RGB; break;
        case Mode::RGBA: plan.color_type = PNG_COLOR_TYPE_RGB_ALPHA; break;
        case Mode::I:
            plan.bit_depth = 16;
            plan.form = RowForm::Gray16;
            break;
        case Mode::P: plan_palette(image, plan); break;
        default: throw_unsupported_mode("PNG", image.mode());
    }
    if (image.empty()) throw Error("cannot write an empty image as PNG");
    if (options.dpi) {
        const png_uint_32 x = pixels_per_metre(options.dpi->first), y = pixels_per_metre(options.dpi->second);
        if (x > 0 && y > 0) plan.pixels_per_metre = std::make_pair(x, y);
    }
    if (auto it = image.info().find(key::icc_profile); it != image.info().end()) {
        if (const Bytes* icc = std::get_if<Bytes>(&it->second); icc && !icc->empty()) plan.icc = icc;
        if (plan.icc && !profile_fits(plan)) plan.icc = nullptr;
    }
    plan.exif = exif_for_writing(image, options);
    if (plan.exif && plan.exif->size() > PNG_UINT_31_MAX) plan.exif.reset();
    plan.xmp = xmp_for_writing(image);

    std::vector<std::uint8_t> buffer;
    if (plan.form != RowForm::Direct) buffer.resize(std::size_t(image.width()) * 2);  // 16-bit grey is widest

    WriteJob job;
    job.image = &image;
    job.plan = &plan;
    job.row_count = image.height();
    job.buffer = buffer.data();
    job.compression = choose_compression(image, plan, job.buffer);
    run_job(job, out);
}

}  // namespace plume
