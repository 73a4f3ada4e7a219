// SPDX-License-Identifier: MIT
// ICO codec: a directory of icon images, each a DIB (see dib.h) or a PNG stream.
//
// Reading: every directory entry is a frame, and every frame is "RGBA":
// bitmaps of 1, 4, 8, 24 and 32 bits with their AND mask turned into alpha, PNG entries of any
// size decoded straight to "RGBA" so that all frames of a file share one mode. A frame's size
// is the one its own header gives (the DIB header or the PNG IHDR); the directory's one-byte
// fields are only a hint. Frames follow the directory, except that entries of one size go deepest
// first (bits per pixel from the bitmap header, or the PNG's channels times bit depth): of two
// pictures of a size the deeper is the better one, and whoever takes the first of equals then
// takes it. The frame a plain open presents is the largest (area, then width, then height; the
// first of equals in frame order). Cursor files (type 2) read the same way when handed to this
// codec. Entries are numbered from 1 in messages.
//
// A PNG entry may run past the byte count its directory entry gives (PNG marks its own end;
// some writers count short), but not past the end of the file.
//
// Damage: a broken directory fails the open. A single entry that points outside the file or
// whose header cannot be read fails when it is sought (it is never the one presented first,
// unless no entry can be read at all; then the open fails); pixel data that ends early fails
// when it is decoded.
//
// Writing: the standard sizes 16, 24, 32, 48, 64, 128 and 256 up to the image's longer side
// (no size is made by enlarging; an image under 16 pixels is stored as it is, in one entry).
// Each is resized with Lanczos (see icon_squares); a non-square image is fitted into the
// square with its proportions kept and centred on transparency. Entries below 256 are 32-bit
// bitmaps with an AND mask, the 256 entry a PNG stream. Entries go smallest first.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "raster/codecs/codec.h"
#include "raster/codecs/icon_pictures.h"
#include "raster/codecs/dib.h"
#include "plume/ops.h"

namespace plume {


namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t get_u32_be(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

bool is_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

struct Entry {
    std::string name;                     // "ICO entry 3", for messages
    std::span<const std::uint8_t> bytes;  // the entry's data
    bool png = false;
    int width = 0, height = 0;
    int depth = 0;            // bits per pixel as stored
    std::string error;        // why the entry cannot be read; empty when it can
    bool checked = false;     // the whole header has been read (into dib, for bitmaps)
    std::optional<Dib> dib;   // views bytes; names the entry by name.c_str()
};

class IcoDecoder : public FrameListDecoder {
public:
    explicit IcoDecoder(FileData data) : data_(std::move(data)) {
        const FileBytes& file = *data_;
        if (file.size() < kHeaderSize) throw Error("ICO data ends early");
        const std::uint16_t type = get_u16(file.data() + 2);
        if (get_u16(file.data()) != 0 || (type != 1 && type != 2)) {
            throw Error("ICO header is damaged: it names no icon or cursor directory");
        }
        const std::size_t count = get_u16(file.data() + 4);
        if (count == 0) throw Error("ICO file holds no images");
        const std::size_t directory_end = kHeaderSize + kEntrySize * count;
        if (file.size() < directory_end) throw Error("ICO directory ends early");

        // Sized once: the entries' Dib objects point at their names.
        entries_.resize(count);
        for (std::size_t i = 0; i < count; ++i) locate(i, file.data() + kHeaderSize + kEntrySize * i, directory_end);
        order_frames();

        // The largest entry comes first: area, then width, then height, the first of equals.
        // The sizes are peeked from the headers; the whole header is read only for the entry
        // presented (and the next largest, while one turns out to be damaged), so that a
        // directory of thousands of entries costs no more than their sizes.
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) order[i] = i;
        const auto key = [this](std::size_t i) {
            const Entry& e = entries_[frames_[i]];
            return std::array<std::int64_t, 3>{std::int64_t{e.width} * e.height, e.width, e.height};
        };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
        for (std::size_t i : order) {
            if (check(frames_[i])) {
                present(static_cast<int>(i));
                return;
            }
        }
        throw Error(entries_[0].error);
    }

    FrameInfo frame_info() const override {
        const Entry& e = entries_[frames_[current()]];
        return {e.width, e.height, Mode::RGBA};
    }

    // From the entry's own header: the bitmap header, or the PNG stream's chunks before its
    // pixels; no pixel is decoded.
    std::optional<Metadata> header_metadata() override {
        const Entry& e = entries_[frames_[current()]];
        if (!e.png) return e.dib->metadata();
        Metadata info;
        try {
            info = open_png(std::make_shared<const std::vector<std::uint8_t>>(e.bytes.begin(), e.bytes.end()))
                       ->header_metadata()
                       .value_or(Metadata{});
        } catch (const Error& error) {
            throw Error(e.name + ": " + error.what());
        }
        info[key::compression] = std::string("png");
        return info;
    }

    // Entries that point at the same bytes share one decode: the last picture is kept.
    Image decode() override {
        const Entry& e = entries_[frames_[current()]];
        if (last_ && last_bytes_.data() == e.bytes.data() && last_bytes_.size() == e.bytes.size()) return *last_;
        last_.reset();
        Image image = decode_entry(e);
        last_bytes_ = e.bytes;
        last_ = image;
        return image;
    }

private:
    int frame_count() const override { return static_cast<int>(frames_.size()); }

    void enter_frame(int n) override {
        const std::size_t entry = frames_[static_cast<std::size_t>(n)];
        if (!check(entry)) throw Error(entries_[entry].error);
    }

    static Image decode_entry(const Entry& e) {
        if (!e.png) return e.dib->decode();
        Image image;
        try {
            image = decode_png_rgba(e.bytes);  // one buffer: no copy in the PNG's own mode
        } catch (const Error& error) {
            throw Error(e.name + ": " + error.what());
        }
        if (image.width() != e.width || image.height() != e.height) throw Error(e.name + " holds damaged PNG data");
        image.info()[key::compression] = std::string("png");
        return image;
    }

    // Frame order: the directory's, with each set of readable entries of one size rearranged
    // among their own places, deepest first (stable, so equal depths keep directory order).
    void order_frames() {
        frames_.resize(entries_.size());
        std::map<std::pair<int, int>, std::vector<std::size_t>> by_size;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            frames_[i] = i;
            if (entries_[i].error.empty()) by_size[{entries_[i].width, entries_[i].height}].push_back(i);
        }
        for (const auto& [size, places] : by_size) {
            if (places.size() < 2) continue;
            std::vector<std::size_t> deepest_first = places;
            std::stable_sort(deepest_first.begin(), deepest_first.end(),
                             [this](std::size_t a, std::size_t b) { return entries_[a].depth > entries_[b].depth; });
            for (std::size_t k = 0; k < places.size(); ++k) frames_[places[k]] = deepest_first[k];
        }
    }

    // Finds entry i's data and peeks at its size.
    void locate(std::size_t i, const std::uint8_t* p, std::size_t directory_end) {
        Entry& e = entries_[i];
        e.name = "ICO entry " + std::to_string(i + 1);
        const std::uint64_t size = get_u32(p + 8), offset = get_u32(p + 12);
        const FileBytes& file = *data_;
        if (size == 0) {
            e.error = e.name + " is empty";
        } else if (offset + size > file.size()) {  // 64-bit: no overflow
            e.error = e.name + " points outside the file";
        } else if (offset < directory_end) {
            e.error = e.name + " points into the directory";
        } else {
            e.bytes = std::span(file).subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
            e.png = is_png(e.bytes);
            try {
                if (e.png) {
                    // A PNG stream marks its own end, and some writers give a byte count
                    // that stops short of it: the decoder may read on to the end of the file.
                    e.bytes = std::span(file).subspan(static_cast<std::size_t>(offset));
                    read_png_size(e);
                    e.checked = true;
                } else {
                    peek_dib_size(e);
                }
            } catch (const Error& error) {
                e.error = error.what();
            }
        }
        if (!e.error.empty()) e.checked = true;
    }

    // The PNG signature, then the IHDR chunk: length 13, type, width, height.
    static void read_png_size(Entry& e) {
        if (e.bytes.size() < 33 || std::memcmp(e.bytes.data() + 12, "IHDR", 4) != 0) {
            throw Error(e.name + " holds damaged PNG data");
        }
        const std::uint32_t w = get_u32_be(e.bytes.data() + 16), h = get_u32_be(e.bytes.data() + 20);
        if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) throw Error(e.name + " holds a PNG image of impossible size");
        check_dimensions(w, h);
        e.width = static_cast<int>(w);
        e.height = static_cast<int>(h);
        // Bit depth times the channels of the colour type (grey, -, RGB, palette, grey+alpha, -, RGBA).
        static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        const int colour_type = e.bytes[25];
        e.depth = e.bytes[24] * (colour_type < 7 ? kChannels[colour_type] : 0);
    }

    // The size fields of a bitmap's information header (the colour rows are half the height
    // field); check() reads the whole header.
    static void peek_dib_size(Entry& e) {
        const std::uint8_t* p = e.bytes.data();
        if (e.bytes.size() < 16) throw Error(e.name + " data ends early");
        const bool os2 = get_u32(p) == 12;
        const std::int64_t w = os2 ? get_u16(p + 4) : static_cast<std::int32_t>(get_u32(p + 4));
        std::int64_t h = os2 ? get_u16(p + 6) : static_cast<std::int32_t>(get_u32(p + 8));
        h = (h < 0 ? -h : h) / 2;
        e.depth = os2 ? get_u16(p + 10) : get_u16(p + 14);
        if (w <= 0 || h <= 0) throw Error(e.name + " header is damaged: the image has no pixels");
        check_dimensions(w, h);
        e.width = static_cast<int>(w);
        e.height = static_cast<int>(h);
    }

    // Reads entry i's whole header once; whether the entry can be decoded.
    bool check(std::size_t i) {
        Entry& e = entries_[i];
        if (!e.checked) {
            e.checked = true;
            try {
                e.dib.emplace(e.bytes, DibOptions{.icon = true, .format = e.name.c_str()});
                e.width = e.dib->info().width;
                e.height = e.dib->info().height;
            } catch (const Error& error) {
                e.error = error.what();
            }
        }
        return e.error.empty();
    }

    FileData data_;  // entries_ view these bytes
    std::vector<Entry> entries_;
    std::vector<std::size_t> frames_;  // frame n is entries_[frames_[n]]
    std::optional<Image> last_;        // the picture last decoded, from last_bytes_
    std::span<const std::uint8_t> last_bytes_;
};

// ---------------------------------------------------------------- writing

constexpr int kStandardSizes[] = {16, 24, 32, 48, 64, 128, 256};
constexpr int kPngFrom = 256;  // entries this large are stored as PNG

void put_u16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

}  // namespace

// Any decoded frame as "RGBA". 16-bit grey ("I" from PNG) is brought to 8 bits as the screen
// shows it, where a plain conversion would clip it to white.
Image icon_rgba(Image image) {
    if (image.mode() == Mode::RGBA) return image;
    return convert(image.mode() == Mode::I ? integer_to_grey(image) : image, Mode::RGBA);
}

namespace {

// The picture fitted into a side x side square: resized with Lanczos so that the longer side
// of a width x height image fills the square, proportions kept (the picture may be a
// reduction of that image, so the shape comes from the image's own size). A square keeps its
// mode; any other shape comes back "RGBA", centred on transparent pixels.
Image fit_square(const Image& picture, int side, int width, int height) {
    if (width == height) return resize(picture, side, side);
    const double scale = static_cast<double>(side) / std::max(width, height);
    const int fw = std::clamp(static_cast<int>(std::lround(width * scale)), 1, side);
    const int fh = std::clamp(static_cast<int>(std::lround(height * scale)), 1, side);
    const Image fitted = resize(picture.mode() == Mode::RGBA ? picture : convert(picture, Mode::RGBA), fw, fh);
    Image square(Mode::RGBA, side, side);  // zero: transparent black
    const int left = (side - fw) / 2, top = (side - fh) / 2;
    for (int y = 0; y < fh; ++y) {
        std::memcpy(square.mutable_row(top + y) + 4 * static_cast<std::size_t>(left), fitted.row(y), fitted.row_bytes());
    }
    square.info() = picture.info();
    return square;
}

}  // namespace

std::vector<Image> icon_squares(const Image& image, const std::vector<int>& sides) {
    std::vector<Image> out(sides.size());
    Image base = image;
    for (std::size_t k = sides.size(); k-- > 0;) {
        const int side = sides[k];
        const int longer = std::max(base.width(), base.height());
        if (longer > 8 * side) {
            const double scale = 4.0 * side / longer;
            base = resize(base, std::max(1, static_cast<int>(std::lround(base.width() * scale))),
                          std::max(1, static_cast<int>(std::lround(base.height() * scale))));
        }
        out[k] = fit_square(base, side, image.width(), image.height());
        // Icon files keep no camera data: their PNG entries go without it.
        out[k].info().erase(key::exif);
        out[k].info().erase(key::xmp);
    }
    return out;
}

std::unique_ptr<Decoder> open_ico(FileData data) { return std::make_unique<IcoDecoder>(std::move(data)); }

void encode_ico(const Image& image, const SaveOptions&, Output& out) {
    if (image.empty()) throw Error("cannot write an empty image");
    // The layer's own conversion, so the icon shows what the image shows.
    const Image rgba = icon_rgba(image);
    const int longer = std::max(rgba.width(), rgba.height());

    std::vector<Image> pictures;
    if (longer < kStandardSizes[0]) {
        pictures.push_back(rgba);
    } else {
        std::vector<int> sides;
        for (int side : kStandardSizes) {
            if (side <= longer) sides.push_back(side);
        }
        pictures = icon_squares(rgba, sides);
    }

    // Encode every entry first, so the directory can give sizes and offsets.
    std::vector<std::vector<std::uint8_t>> payloads;
    for (const Image& picture : pictures) {
        if (picture.width() >= kPngFrom || picture.height() >= kPngFrom) {
            payloads.push_back(encode_to_memory(picture, "PNG"));
        } else {
            MemoryOutput bitmap;
            DibWriter(picture, {.icon = true, .format = "ICO"}).write(bitmap);
            payloads.push_back(std::move(bitmap.bytes));
        }
    }

    const std::size_t count = pictures.size();
    std::vector<std::uint8_t> directory(kHeaderSize + kEntrySize * count, 0);
    put_u16(directory.data() + 2, 1);  // type: icon
    put_u16(directory.data() + 4, static_cast<std::uint32_t>(count));
    std::uint64_t offset = directory.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* e = directory.data() + kHeaderSize + kEntrySize * i;
        // One byte each; 0 stands for 256.
        e[0] = static_cast<std::uint8_t>(pictures[i].width() & 0xFF);
        e[1] = static_cast<std::uint8_t>(pictures[i].height() & 0xFF);
        put_u16(e + 4, 1);   // colour planes
        put_u16(e + 6, 32);  // bits per pixel
        put_u32(e + 8, static_cast<std::uint32_t>(payloads[i].size()));
        put_u32(e + 12, static_cast<std::uint32_t>(offset));
        offset += payloads[i].size();
    }
    if (offset > UINT32_MAX) throw Error("ICO cannot store an image this large");
    out.write(directory);
    for (const auto& payload : payloads) out.write(payload);
}

}  // namespace plume
