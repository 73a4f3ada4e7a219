// SPDX-License-Identifier: MIT
// GIF codec (giflib).
//
// Reading. Opening walks the whole file once without decompressing anything: it reads the
// logical screen, every extension and every image descriptor, skips the compressed data and
// notes where each image starts. Every image is a frame. The size of every image and of the
// canvas is checked against the pixel limit before anything is allocated, and pixels are only
// decompressed when a frame is decoded.
//
// Images of width or height 0 show nothing and are skipped (they are not frames); a file with
// no other image is refused. The canvas is the logical screen, and images reaching past it are
// clipped to it, as viewers do. Where the screen is smaller than the first image itself (a
// screen of width or height 0 included), the canvas grows on that axis to hold the first image
// at its place, since such a screen size is plainly wrong.
//
// Image descriptors and image data are read here rather than by giflib, which refuses streams
// that fill the 4096-entry code table and go on without a clear code (a "deferred clear",
// which encoders are allowed to use), and minimum code sizes above 8 (legal up to 11: the
// codes then start 12 bits wide). giflib reads the screen, the global palette and extensions.
//
// Frame 0 is "P" with the palette of the first image (its local palette, else the global one;
// a transparent index from its graphics control extension gets alpha 0). Canvas pixels outside
// the first image take the transparent index when there is one, else the background index.
//
// Frames 1 and later are "RGBA": the images composed over one another as a viewer shows them.
// After each image its disposal method applies: 0 and 1 leave it in place, 2 clears its area to
// transparent, 3 restores the area to what it was before the image was drawn. Pixels of the
// transparent index leave the canvas as it is.
//
// A file that ends early or holds junk after a complete image keeps the frames before the
// damage; a frame whose own data is cut short fails to decode with an error.
//
// Metadata: "duration" (ms) of each frame with a graphics control extension, and "loop" (0 =
// for ever) when the file has a looping extension.
//
// Writing: a single image. "P", "L" (a 256-grey palette) and "1" (black and white) as they are;
// "RGB" and "RGBA" reduced to 256 colours first. A palette's fully transparent entries become
// the transparent index of a graphics control extension.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "raster/c_handle.h"
#include "raster/codecs/codec.h"
#include "raster/ops/quantize.h"

namespace plume {

namespace {

// ---------------------------------------------------------------- reading

[[noreturn]] void throw_read_error(int code) {
    switch (code) {
        case D_GIF_ERR_READ_FAILED:
        case D_GIF_ERR_NO_SCRN_DSCR:
        case D_GIF_ERR_EOF_TOO_SOON:
            throw Error("GIF data ends early");
        case D_GIF_ERR_NOT_GIF_FILE:
            throw Error("the data is not a GIF file");
        case D_GIF_ERR_NOT_ENOUGH_MEM:
            throw Error("not enough memory to read the GIF data");
        default:
            throw Error("GIF data is damaged");
    }
}

// The file's bytes, read by giflib through read_bytes from a position we can move.
struct Reader {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

int read_bytes(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<Reader*>(gif->UserData);
    if (len <= 0 || r->pos >= r->size) return 0;
    const std::size_t n = std::min(static_cast<std::size_t>(len), r->size - r->pos);
    std::memcpy(buf, r->data + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

// One side of the canvas: the screen's, unless the first image itself is larger, in which
// case it is held whole at its offset.
int canvas_extent(int screen, int offset, int size) {
    return size > screen ? offset + size : screen;
}

// LZW decompression of one image's data: the minimum code size byte, then sub-blocks.
// Pixels come out in stream order through read(); codes are decoded only as pixels are asked
// for, so a header claiming a huge image costs nothing before its data runs out.
class LzwReader {
public:
    LzwReader(const std::uint8_t* data, std::size_t size, std::size_t pos) : data_(data), size_(size), pos_(pos) {
        if (pos_ >= size_) throw Error("GIF data ends early");
        min_bits_ = data_[pos_++];
        // 11 is the most that leaves room for the clear and end codes in 12-bit codes.
        if (min_bits_ < 1 || min_bits_ > 11) throw Error("GIF data is damaged");
        clear_ = 1 << min_bits_;
        reset();
    }

    // Fills out with the next n pixels; throws Error when the data ends first.
    void read(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            if (stack_top_ > 0) {
                const std::size_t k = std::min(n, stack_top_);
                for (std::size_t i = 0; i < k; ++i) *out++ = stack_[--stack_top_];
                n -= k;
                continue;
            }
            decode_next();
        }
    }

private:
    static constexpr int kTableSize = 4096;

    void reset() {
        bits_ = min_bits_ + 1;
        next_ = clear_ + 2;
        prev_ = -1;
    }

    // Next code of bits_ bits, or -1 when the sub-blocks end.
    int next_code() {
        while (held_ < bits_) {
            if (block_left_ == 0) {
                if (ended_ || pos_ >= size_) return -1;
                block_left_ = data_[pos_++];
                if (block_left_ == 0) {
                    ended_ = true;
                    return -1;
                }
            }
            if (pos_ >= size_) return -1;
            buffer_ |= static_cast<std::uint32_t>(data_[pos_++]) << held_;
            held_ += 8;
            --block_left_;
        }
        const int code = static_cast<int>(buffer_ & ((1u << bits_) - 1));
        buffer_ >>= bits_;
        held_ -= bits_;
        return code;
    }

    // Decodes codes until one yields pixels, which are left on the stack (last pixel first).
    void decode_next() {
        for (;;) {
            const int code = next_code();
            if (code < 0 || code == clear_ + 1) throw Error("GIF data ends early");
            if (code == clear_) {
                reset();
                continue;
            }
            if (prev_ < 0) {
                if (code >= clear_) throw Error("GIF data is damaged");
                check_pixel(code);
                stack_[stack_top_++] = static_cast<std::uint8_t>(code);
                first_ = code;
                prev_ = code;
                return;
            }
            int c = code;
            if (code < next_) {
                // A known string.
            } else if (code == next_ && next_ < kTableSize) {
                // The string being defined: the previous one plus its own first pixel.
                stack_[stack_top_++] = static_cast<std::uint8_t>(first_);
                c = prev_;
            } else {
                throw Error("GIF data is damaged");
            }
            while (c >= clear_) {
                stack_[stack_top_++] = suffix_[c];
                c = prefix_[c];
            }
            check_pixel(c);
            stack_[stack_top_++] = static_cast<std::uint8_t>(c);
            first_ = c;
            // A full table stays as it is until a clear code comes (deferred clear).
            if (next_ < kTableSize) {
                prefix_[next_] = static_cast<std::uint16_t>(prev_);
                suffix_[next_] = static_cast<std::uint8_t>(first_);
                ++next_;
                if (next_ == (1 << bits_) && bits_ < 12) ++bits_;
            }
            prev_ = code;
            return;
        }
    }

    // Codes above 8 bits can name pixel values past any colour table (which holds at most 256).
    static void check_pixel(int value) {
        if (value > 255) throw Error("GIF data is damaged");
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_;
    int min_bits_ = 0, clear_ = 0, bits_ = 0, next_ = 0, prev_ = -1, first_ = 0;
    std::size_t block_left_ = 0;
    bool ended_ = false;
    std::uint32_t buffer_ = 0;
    int held_ = 0;
    std::uint16_t prefix_[kTableSize] = {};
    std::uint8_t suffix_[kTableSize] = {};
    std::uint8_t stack_[kTableSize + 1] = {};
    std::size_t stack_top_ = 0;
};

using GifHandle = detail::CHandle<GifFileType, [](GifFileType* gif) { DGifCloseFile(gif, nullptr); }>;

struct FrameRecord {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    std::size_t colors_at = 0;  // the local colour table's first byte
    int local_colors = 0;       // its entries, 0 without one
    std::size_t data = 0;       // the compressed data: its minimum code size byte
    int disposal = 0;
    int transparent = -1;  // palette index, or -1
    int delay = -1;        // hundredths of a second, -1 without a control extension
    bool cut_short = false;
};

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads the image descriptor that starts at pos (just after its ',') into f; false when the
// file ends inside it or its colour table.
bool read_descriptor(const FileBytes& file, std::size_t pos, FrameRecord& f) {
    if (file.size() - pos < 9) return false;
    const std::uint8_t* p = file.data() + pos;
    f.left = le16(p);
    f.top = le16(p + 2);
    f.width = le16(p + 4);
    f.height = le16(p + 6);
    const std::uint8_t packed = p[8];
    f.interlace = packed & 0x40;
    f.colors_at = pos + 9;
    f.local_colors = packed & 0x80 ? 2 << (packed & 7) : 0;
    f.data = f.colors_at + 3 * static_cast<std::size_t>(f.local_colors);
    return f.data <= file.size();
}

// Where the sub-blocks that start at pos end (after their terminator), or nothing when the
// file ends first.
std::optional<std::size_t> skip_sub_blocks(const FileBytes& file, std::size_t pos) {
    while (pos < file.size()) {
        const std::size_t len = file[pos];
        if (len == 0) return pos + 1;
        pos += 1 + len;
    }
    return std::nullopt;
}

std::vector<Rgba> to_colors(const ColorMapObject* map) {
    std::vector<Rgba> colors;
    if (!map) return colors;
    colors.reserve(static_cast<std::size_t>(map->ColorCount));
    for (int i = 0; i < map->ColorCount; ++i) {
        const GifColorType& c = map->Colors[i];
        colors.push_back({c.Red, c.Green, c.Blue, 255});
    }
    return colors;
}

// A palette for files with neither a global nor a local colour table: a grey ramp.
std::vector<Rgba> grey_ramp() {
    std::vector<Rgba> colors(256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        colors[static_cast<std::size_t>(i)] = {v, v, v, 255};
    }
    return colors;
}

class GifDecoder : public FrameListDecoder {
public:
    explicit GifDecoder(FileData data) : data_(std::move(data)) {
        reader_.data = data_->data();
        reader_.size = data_->size();
        int err = 0;
        gif_.reset(DGifOpen(&reader_, read_bytes, &err));
        if (!gif_) throw_read_error(err);
        global_ = to_colors(gif_->SColorMap);
        background_ = gif_->SBackGroundColor;
        scan();
        const FrameRecord& first = frames_.front();
        canvas_w_ = canvas_extent(gif_->SWidth, first.left, first.width);
        canvas_h_ = canvas_extent(gif_->SHeight, first.top, first.height);
        check_dimensions(canvas_w_, canvas_h_);
    }

    FrameInfo frame_info() const override { return {canvas_w_, canvas_h_, frame_index() == 0 ? Mode::P : Mode::RGBA}; }

    Image decode() override {
        Image img = frame_index() == 0 ? decode_first() : compose(frame_index());
        img.info() = *header_metadata();
        return img;
    }

    std::optional<Metadata> header_metadata() override {
        Metadata info;
        const FrameRecord& f = frames_[current()];
        if (f.delay >= 0) info["duration"] = std::int64_t{f.delay} * 10;
        if (loop_) info["loop"] = std::int64_t{*loop_};
        return info;
    }

private:
    int frame_count() const override { return static_cast<int>(frames_.size()); }

    // Walks every record of the file without decompressing image data.
    void scan() {
        GifFileType* gif = gif_.get();
        FrameRecord pending;  // control extension values for the next image
        bool cut = false;     // the file ends inside an image
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
            if (type == TERMINATE_RECORD_TYPE) break;
            if (type == EXTENSION_RECORD_TYPE) {
                if (!read_extension(pending)) break;
                continue;
            }
            // An image: its descriptor, then the compressed data skipped; giflib reads on after it.
            FrameRecord f = pending;
            pending = FrameRecord{};
            if (!read_descriptor(*data_, reader_.pos, f)) {
                cut = true;
                break;
            }
            check_dimensions(f.width, f.height);
            const std::optional<std::size_t> end = f.data < data_->size() ? skip_sub_blocks(*data_, f.data + 1) : std::nullopt;
            f.cut_short = cut = !end;
            // An image of width or height 0 shows nothing: it is no frame.
            if (f.width > 0 && f.height > 0) {
                if (frames_.empty()) first_colors_ = colors_of(f);
                frames_.push_back(f);
            }
            if (f.cut_short) break;
            reader_.pos = *end;
        }
        if (frames_.empty()) {
            if (gif->Error) throw_read_error(gif->Error);
            if (cut) throw Error("GIF data ends early");
            throw Error("the GIF file holds no image");
        }
    }

    // Reads one extension; false when the data is damaged or ends.
    bool read_extension(FrameRecord& pending) {
        GifFileType* gif = gif_.get();
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
        bool looping = false;
        bool first = true;
        while (block) {
            const int len = block[0];
            if (first && code == GRAPHICS_EXT_FUNC_CODE && len >= 4) {
                GraphicsControlBlock gcb;
                DGifExtensionToGCB(4, block + 1, &gcb);
                pending.disposal = gcb.DisposalMode;
                pending.transparent = gcb.TransparentColor;
                pending.delay = gcb.DelayTime;
            } else if (first && code == APPLICATION_EXT_FUNC_CODE && len == 11) {
                looping = std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0;
            } else if (!first && looping && len >= 3 && block[1] == 1) {
                loop_ = block[2] | (block[3] << 8);
                looping = false;
            }
            first = false;
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
        }
        return true;
    }

    // Frame f's palette: its local colour table, else the global one, else a grey ramp.
    std::vector<Rgba> colors_of(const FrameRecord& f) const {
        std::vector<Rgba> colors;
        if (f.local_colors == 0) {
            colors = global_;
        } else {
            const std::uint8_t* p = data_->data() + f.colors_at;
            for (int i = 0; i < f.local_colors; ++i, p += 3) colors.push_back({p[0], p[1], p[2], 255});
        }
        if (colors.empty()) colors = grey_ramp();
        return colors;
    }

    // Frame f's palette, once its data is known to be whole.
    std::vector<Rgba> start_frame(const FrameRecord& f) const {
        if (f.cut_short) throw Error("GIF data ends early");
        return colors_of(f);
    }

    // Decompresses frame f row by row, handing each row (as the image's row index and its
    // pixels) to sink. Rows of interlaced images arrive in their four passes.
    template <typename Sink>
    void read_rows(const FrameRecord& f, Sink&& sink) {
        std::vector<GifPixelType> line(static_cast<std::size_t>(f.width));
        LzwReader lzw(data_->data(), data_->size(), f.data);
        auto read_row = [&](int y) {
            lzw.read(line.data(), line.size());
            sink(y, line.data());
        };
        if (f.width == 0 || f.height == 0) return;
        if (f.interlace) {
            static constexpr int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = start[pass]; y < f.height; y += step[pass]) read_row(y);
            }
        } else {
            // Rows below the canvas are never seen: stop there.
            const int rows = std::clamp(canvas_h_ - f.top, 0, f.height);
            for (int y = 0; y < rows; ++y) read_row(y);
        }
    }

    Rect visible(const FrameRecord& f) const {
        return {std::max(f.left, 0), std::max(f.top, 0), std::min(f.left + f.width, canvas_w_),
                std::min(f.top + f.height, canvas_h_)};
    }

    Image decode_first() {
        const FrameRecord& f = frames_.front();
        std::vector<Rgba> colors = start_frame(f);
        const int fill = f.transparent >= 0 ? f.transparent : background_;
        Image img(Mode::P, canvas_w_, canvas_h_);
        if (fill != 0) {
            for (int y = 0; y < canvas_h_; ++y) std::memset(img.mutable_row(y), fill, static_cast<std::size_t>(canvas_w_));
        }
        const Rect r = visible(f);  // the whole image: the canvas holds frame 0
        const bool covered = r.x0 == 0 && r.y0 == 0 && r.x1 == canvas_w_ && r.y1 == canvas_h_;
        int max_index = covered ? f.transparent : std::max(fill, f.transparent);
        read_rows(f, [&](int y, const GifPixelType* line) {
            const int cy = f.top + y;
            if (r.empty() || cy < r.y0 || cy >= r.y1) return;
            const GifPixelType* src = line + (r.x0 - f.left);
            std::memcpy(img.mutable_row(cy) + r.x0, src, static_cast<std::size_t>(r.x1 - r.x0));
            max_index = std::max(max_index, static_cast<int>(*std::max_element(src, src + (r.x1 - r.x0))));
        });
        // Indices past the file's colour table show black.
        if (static_cast<int>(colors.size()) <= max_index) colors.resize(static_cast<std::size_t>(max_index) + 1, Rgba{0, 0, 0, 255});
        if (f.transparent >= 0) colors[static_cast<std::size_t>(f.transparent)].a = 0;
        Palette pal;
        pal.colors = std::move(colors);
        img.set_palette(std::move(pal));
        return img;
    }

    // Canvas colour before the first image: the fill of frame 0 as RGBA.
    Rgba initial_fill() const {
        const FrameRecord& f = frames_.front();
        const int fill = f.transparent >= 0 ? f.transparent : background_;
        if (fill == f.transparent) return {0, 0, 0, 0};
        return fill < static_cast<int>(first_colors_.size()) ? first_colors_[static_cast<std::size_t>(fill)]
                                                             : Rgba{0, 0, 0, 255};
    }

    // Draws frame index i over the canvas.
    void draw(int i) {
        const FrameRecord& f = frames_[static_cast<std::size_t>(i)];
        const std::vector<Rgba> colors = start_frame(f);
        const Rect r = visible(f);
        if (f.disposal == DISPOSE_PREVIOUS) save_area(r);
        if (r.empty()) return;
        read_rows(f, [&](int y, const GifPixelType* line) {
            const int cy = f.top + y;
            if (cy < r.y0 || cy >= r.y1) return;
            std::uint8_t* dst = canvas_.mutable_row(cy) + static_cast<std::size_t>(r.x0) * 4;
            for (int x = r.x0; x < r.x1; ++x, dst += 4) {
                const int index = line[x - f.left];
                if (index == f.transparent) continue;
                const Rgba c = index < static_cast<int>(colors.size()) ? colors[static_cast<std::size_t>(index)]
                                                                       : Rgba{0, 0, 0, 255};
                dst[0] = c.r, dst[1] = c.g, dst[2] = c.b, dst[3] = 255;
            }
        });
    }

    void save_area(const Rect& r) {
        saved_.clear();
        if (r.empty()) return;
        const std::size_t n = static_cast<std::size_t>(r.x1 - r.x0) * 4;
        saved_.resize(n * static_cast<std::size_t>(r.y1 - r.y0));
        for (int y = r.y0; y < r.y1; ++y) {
            std::memcpy(&saved_[n * static_cast<std::size_t>(y - r.y0)], canvas_.row(y) + static_cast<std::size_t>(r.x0) * 4, n);
        }
    }

    // Applies the disposal method of frame i (already drawn) before the next one is drawn.
    void dispose(int i) {
        const FrameRecord& f = frames_[static_cast<std::size_t>(i)];
        const Rect r = visible(f);
        if (r.empty()) return;
        const std::size_t n = static_cast<std::size_t>(r.x1 - r.x0) * 4;
        if (f.disposal == DISPOSE_BACKGROUND) {
            for (int y = r.y0; y < r.y1; ++y) std::memset(canvas_.mutable_row(y) + static_cast<std::size_t>(r.x0) * 4, 0, n);
        } else if (f.disposal == DISPOSE_PREVIOUS && !saved_.empty()) {
            for (int y = r.y0; y < r.y1; ++y) {
                std::memcpy(canvas_.mutable_row(y) + static_cast<std::size_t>(r.x0) * 4,
                            &saved_[n * static_cast<std::size_t>(y - r.y0)], n);
            }
        }
    }

    // The canvas after frames 0..n, continuing from the last composed frame when possible.
    Image compose(int n) {
        if (composed_ < 0 || composed_ > n) {
            canvas_ = Image();  // the old canvas goes before the new one is made
            canvas_ = Image::uninitialized(Mode::RGBA, canvas_w_, canvas_h_);
            const Rgba fill = initial_fill();
            for (int y = 0; y < canvas_h_; ++y) {
                std::uint8_t* p = canvas_.mutable_row(y);
                for (int x = 0; x < canvas_w_; ++x, p += 4) p[0] = fill.r, p[1] = fill.g, p[2] = fill.b, p[3] = fill.a;
            }
            composed_ = -1;
        }
        while (composed_ < n) {
            if (composed_ >= 0) dispose(composed_);
            draw(composed_ + 1);
            ++composed_;
        }
        return canvas_;
    }

    FileData data_;
    Reader reader_;
    GifHandle gif_;
    std::vector<Rgba> global_;
    std::vector<Rgba> first_colors_;  // palette of frame 0
    int background_ = 0;
    std::optional<int> loop_;
    std::vector<FrameRecord> frames_;
    int canvas_w_ = 0, canvas_h_ = 0;

    Image canvas_;
    int composed_ = -1;  // last frame drawn on canvas_, -1 for none
    std::vector<std::uint8_t> saved_;  // area under the last frame with disposal 3
};

// ---------------------------------------------------------------- writing

struct Writer {
    Output* out = nullptr;
    std::exception_ptr failure;
};

int write_bytes(GifFileType* gif, const GifByteType* buf, int len) {
    auto* w = static_cast<Writer*>(gif->UserData);
    if (w->failure) return 0;
    try {
        w->out->write(buf, static_cast<std::size_t>(len));
        return len;
    } catch (...) {
        w->failure = std::current_exception();
        return 0;
    }
}


}  // namespace

std::unique_ptr<Decoder> open_gif(FileData data) { return std::make_unique<GifDecoder>(std::move(data)); }

void encode_gif(const Image& image, const SaveOptions&, Output& out) {
    const Mode mode = image.mode();
    if (mode != Mode::P && mode != Mode::L && mode != Mode::One && mode != Mode::RGB && mode != Mode::RGBA) {
        throw_unsupported_mode("GIF", mode);
    }
    if (image.empty()) throw Error("GIF cannot store an empty image");
    if (image.width() > 65535 || image.height() > 65535) {
        throw Error("GIF cannot store images wider or taller than 65535 pixels");
    }
    const Image indexed = (mode == Mode::RGB || mode == Mode::RGBA) ? quantize(image, 256) : image;

    // Palette, and the table that turns pixel values into palette indices.
    std::vector<GifColorType> colors;
    std::uint8_t remap[256];
    for (int i = 0; i < 256; ++i) remap[i] = static_cast<std::uint8_t>(i);
    int transparent = NO_TRANSPARENT_COLOR;
    int max_index = 0;
    if (indexed.mode() == Mode::One) {
        colors = {{0, 0, 0}, {255, 255, 255}};
        for (int i = 1; i < 256; ++i) remap[i] = 1;
    } else if (indexed.mode() == Mode::L || !indexed.palette()) {
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<GifByteType>(i);
            colors.push_back({v, v, v});
        }
    } else {
        const std::vector<Rgba>& pal = indexed.palette()->colors;
        const std::size_t count = std::min<std::size_t>(pal.size(), 256);
        for (std::size_t i = 0; i < count; ++i) colors.push_back({pal[i].r, pal[i].g, pal[i].b});
        // Every fully transparent entry turns into the first one, the transparent index.
        for (std::size_t i = 0; i < count; ++i) {
            if (pal[i].a != 0) continue;
            if (transparent == NO_TRANSPARENT_COLOR) transparent = static_cast<int>(i);
            remap[i] = static_cast<std::uint8_t>(transparent);
        }
        for (int y = 0; y < indexed.height(); ++y) {
            const std::uint8_t* row = indexed.row(y);
            max_index = std::max(max_index, static_cast<int>(*std::max_element(row, row + indexed.width())));
        }
    }
    // A colour table holds a power of two entries, at least two, and covers every index used.
    std::size_t table = 2;
    while (table < colors.size() || table < static_cast<std::size_t>(max_index) + 1) table *= 2;
    colors.resize(table, GifColorType{0, 0, 0});
    detail::CHandle<ColorMapObject, GifFreeMapObject> map(GifMakeMapObject(static_cast<int>(table), colors.data()));
    if (!map) throw Error("not enough memory to write the GIF data");

    Writer writer{&out, nullptr};
    int err = 0;
    detail::CHandle<GifFileType, [](GifFileType* g) { EGifCloseFile(g, nullptr); }> gif(EGifOpen(&writer, write_bytes, &err));
    if (!gif) throw Error("not enough memory to write the GIF data");
    auto check = [&](int status) {
        if (writer.failure) std::rethrow_exception(writer.failure);
        if (status == GIF_ERROR) throw Error("cannot write the GIF data");
    };
    if (transparent != NO_TRANSPARENT_COLOR) EGifSetGifVersion(gif.get(), true);
    const int background = transparent != NO_TRANSPARENT_COLOR ? transparent : 0;
    check(EGifPutScreenDesc(gif.get(), indexed.width(), indexed.height(), 8, background, map.get()));
    if (transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
        GifByteType ext[4];
        const std::size_t len = EGifGCBToExtension(&gcb, ext);
        check(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext));
    }
    check(EGifPutImageDesc(gif.get(), 0, 0, indexed.width(), indexed.height(), false, nullptr));
    // giflib masks the line it is given in place, so every row goes through a buffer.
    std::vector<GifPixelType> line(static_cast<std::size_t>(indexed.width()));
    for (int y = 0; y < indexed.height(); ++y) {
        const std::uint8_t* row = indexed.row(y);
        for (int x = 0; x < indexed.width(); ++x) line[static_cast<std::size_t>(x)] = remap[row[x]];
        check(EGifPutLine(gif.get(), line.data(), indexed.width()));
    }
    // Closing writes the trailer; giflib frees the handle whatever happens.
    check(EGifCloseFile(gif.release(), &err));
}

}  // namespace plume
