// SPDX-License-Identifier: MIT
// Palette quantisation: reduces "RGB", "RGBA" and grey images to "P".
//
// 1. Images with at most max_colors distinct colours get an exact palette (found with a small
//    hash set that gives up as soon as the budget is exceeded).
// 2. Otherwise the colours are counted in a histogram of 6 bits per channel that also keeps the
//    exact sums of the pixels in each cell, and the cells are split into boxes, always cutting
//    the box with the largest squared error at the point that minimises the error of the two
//    halves (a variance-driven median cut). Each palette entry is the exact mean of its box.
// 3. Pixels are mapped to the nearest entry through a table over cells of 5 bits per channel,
//    with a light serpentine Floyd-Steinberg dither (three quarters of the error is diffused)
//    so that smooth gradients do not break into bands.
//
// For "RGBA" (and "LA") input, pixels with alpha below 128 map to one transparent entry (alpha 0),
// placed last in the palette; the other entries are opaque.
#include "raster/ops/quantize.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plume/error.h"

namespace plume {

namespace {

constexpr std::uint8_t kAlphaThreshold = 128;

// ---------------------------------------------------------------- pixel access

// One row of any supported mode as RGBA bytes.
void fetch_row(const Image& image, int y, std::uint8_t* out) {
    const std::uint8_t* p = image.row(y);
    const int w = image.width();
    switch (image.mode()) {
        case Mode::RGB:
            for (int x = 0; x < w; ++x, p += 3, out += 4) {
                out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255;
            }
            break;
        case Mode::RGBA:
            std::memcpy(out, p, static_cast<std::size_t>(w) * 4);
            break;
        case Mode::LA:
            for (int x = 0; x < w; ++x, p += 2, out += 4) out[0] = out[1] = out[2] = p[0], out[3] = p[1];
            break;
        default:  // "L" and "1"
            for (int x = 0; x < w; ++x, ++p, out += 4) out[0] = out[1] = out[2] = *p, out[3] = 255;
            break;
    }
}

// Row y as packed RGB (stride 3) or RGBA (stride 4): the image's own row for "RGB" and "RGBA",
// else converted to RGBA in buf.
const std::uint8_t* source_row(const Image& image, int y, std::uint8_t* buf) {
    if (image.mode() == Mode::RGB || image.mode() == Mode::RGBA) return image.row(y);
    fetch_row(image, y, buf);
    return buf;
}

inline bool transparent_pixel(const std::uint8_t* px, int stride) { return stride == 4 && px[3] < kAlphaThreshold; }

// ---------------------------------------------------------------- exact palettes

// Packed key of a pixel: 0x00RRGGBB for opaque pixels, kTransparentKey for transparent ones.
constexpr std::uint32_t kTransparentKey = 0x01000000;
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;

inline std::uint32_t pixel_key(const std::uint8_t* px) {
    if (px[3] < kAlphaThreshold) return kTransparentKey;
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

// Open-addressing set of at most 257 keys, each with a palette index.
class SmallColorSet {
public:
    SmallColorSet() : keys_(kSize, kEmptySlot), values_(kSize, 0) {}

    // Slot of key: either holding it or empty.
    std::size_t slot(std::uint32_t key) const {
        std::size_t i = (key * 2654435761u) >> (32 - kBits);
        while (keys_[i] != kEmptySlot && keys_[i] != key) i = (i + 1) & (kSize - 1);
        return i;
    }
    bool insert(std::uint32_t key) {  // true when new
        const std::size_t i = slot(key);
        if (keys_[i] == key) return false;
        keys_[i] = key;
        list_.push_back(key);
        return true;
    }
    std::uint8_t index_of(std::uint32_t key) const { return values_[slot(key)]; }
    void set_index(std::uint32_t key, std::uint8_t index) { values_[slot(key)] = index; }
    std::vector<std::uint32_t>& keys() { return list_; }

private:
    static constexpr int kBits = 10;
    static constexpr std::size_t kSize = std::size_t{1} << kBits;
    std::vector<std::uint32_t> keys_;
    std::vector<std::uint8_t> values_;
    std::vector<std::uint32_t> list_;
};

// The image's distinct colours when there are at most max_colors of them (the transparent
// key counting as one), else nothing.
bool collect_exact(const Image& image, int max_colors, SmallColorSet& set, std::vector<std::uint8_t>& row) {
    for (int y = 0; y < image.height(); ++y) {
        fetch_row(image, y, row.data());
        std::uint32_t last = kEmptySlot;
        for (int x = 0; x < image.width(); ++x) {
            const std::uint32_t key = pixel_key(&row[static_cast<std::size_t>(x) * 4]);
            if (key == last) continue;
            last = key;
            if (set.insert(key) && static_cast<int>(set.keys().size()) > max_colors) return false;
        }
    }
    return true;
}

Image map_exact(const Image& image, SmallColorSet& set, std::vector<std::uint8_t>& row) {
    std::vector<std::uint32_t>& keys = set.keys();
    std::sort(keys.begin(), keys.end());  // opaque colours in order, the transparent key last
    Palette palette;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint32_t k = keys[i];
        set.set_index(k, static_cast<std::uint8_t>(i));
        if (k == kTransparentKey) {
            palette.colors.push_back({0, 0, 0, 0});
        } else {
            palette.colors.push_back({static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8),
                                      static_cast<std::uint8_t>(k), 255});
        }
    }
    Image out = Image::uninitialized(Mode::P, image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        fetch_row(image, y, row.data());
        std::uint8_t* dst = out.mutable_row(y);
        std::uint32_t last = kEmptySlot;
        std::uint8_t last_index = 0;
        for (int x = 0; x < image.width(); ++x) {
            const std::uint32_t key = pixel_key(&row[static_cast<std::size_t>(x) * 4]);
            if (key != last) last = key, last_index = set.index_of(key);
            dst[x] = last_index;
        }
    }
    out.set_palette(std::move(palette));
    return out;
}

// ---------------------------------------------------------------- histogram and boxes

constexpr int kCellBits = 6;
constexpr int kCellShift = 8 - kCellBits;
constexpr std::size_t kCellCount = std::size_t{1} << (3 * kCellBits);

inline std::size_t cell_of(int r, int g, int b) {
    return (static_cast<std::size_t>(r >> kCellShift) << (2 * kCellBits)) |
           (static_cast<std::size_t>(g >> kCellShift) << kCellBits) | static_cast<std::size_t>(b >> kCellShift);
}

// A non-empty histogram cell: pixel count and the mean colour of its pixels.
struct Entry {
    double mean[3];
    double count;
};

struct Histogram {
    std::vector<Entry> entries;
    std::uint64_t transparent = 0;
    std::uint64_t opaque = 0;
};

template <int Stride>
void count_rows(const Image& image, std::vector<std::uint8_t>& buf, std::vector<std::uint32_t>& counts,
                std::vector<std::array<std::uint32_t, 3>>& low, std::uint64_t& transparent) {
    constexpr int low_mask = (1 << kCellShift) - 1;
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* px = source_row(image, y, buf.data());
        for (int x = 0; x < image.width(); ++x, px += Stride) {
            if (transparent_pixel(px, Stride)) {
                ++transparent;
                continue;
            }
            const std::size_t c = cell_of(px[0], px[1], px[2]);
            ++counts[c];
            std::array<std::uint32_t, 3>& l = low[c];
            l[0] += px[0] & low_mask;
            l[1] += px[1] & low_mask;
            l[2] += px[2] & low_mask;
        }
    }
}

Histogram build_histogram(const Image& image, std::vector<std::uint8_t>& buf) {
    // Per cell: pixel count and the sums of the bits below the cell's resolution, which keep
    // the cell means exact. With at most 2^28 pixels the sums fit 32 bits.
    std::vector<std::uint32_t> counts(kCellCount, 0);
    std::vector<std::array<std::uint32_t, 3>> low(kCellCount, {0, 0, 0});
    Histogram h;
    if (image.mode() == Mode::RGB) {
        count_rows<3>(image, buf, counts, low, h.transparent);
    } else {
        count_rows<4>(image, buf, counts, low, h.transparent);
    }
    for (std::size_t c = 0; c < kCellCount; ++c) {
        if (!counts[c]) continue;
        const double n = counts[c];
        const int base[3] = {static_cast<int>(c >> (2 * kCellBits)) << kCellShift,
                             static_cast<int>((c >> kCellBits) & ((1 << kCellBits) - 1)) << kCellShift,
                             static_cast<int>(c & ((1 << kCellBits) - 1)) << kCellShift};
        Entry e;
        for (int k = 0; k < 3; ++k) e.mean[k] = base[k] + low[c][k] / n;
        e.count = n;
        h.entries.push_back(e);
        h.opaque += counts[c];
    }
    return h;
}

struct Box {
    std::size_t begin, end;  // range of entries
    double error;            // sum of squared distances of the pixels to the box mean
};

struct Moments {
    double n = 0, s[3] = {0, 0, 0}, s2 = 0;
    void add(const Entry& e) {
        n += e.count;
        for (int k = 0; k < 3; ++k) {
            s[k] += e.count * e.mean[k];
            s2 += e.count * e.mean[k] * e.mean[k];
        }
    }
    double error() const {
        if (n <= 0) return 0;
        return std::max(0.0, s2 - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / n);
    }
};

double box_error(const std::vector<Entry>& entries, std::size_t begin, std::size_t end) {
    Moments m;
    for (std::size_t i = begin; i < end; ++i) m.add(entries[i]);
    return m.error();
}

// Splits box b (at least two entries) along its widest-spread channel at the point that
// minimises the summed error of the two halves.
std::pair<Box, Box> split_box(std::vector<Entry>& entries, const Box& b) {
    double spread[3];
    {
        double n = 0, s[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
        for (std::size_t i = b.begin; i < b.end; ++i) {
            const Entry& e = entries[i];
            n += e.count;
            for (int k = 0; k < 3; ++k) s[k] += e.count * e.mean[k], s2[k] += e.count * e.mean[k] * e.mean[k];
        }
        for (int k = 0; k < 3; ++k) spread[k] = s2[k] - s[k] * s[k] / n;
    }
    const int axis = static_cast<int>(std::max_element(spread, spread + 3) - spread);
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(b.begin), entries.begin() + static_cast<std::ptrdiff_t>(b.end),
              [axis](const Entry& a, const Entry& c) { return a.mean[axis] < c.mean[axis]; });

    Moments total;
    for (std::size_t i = b.begin; i < b.end; ++i) total.add(entries[i]);
    Moments left;
    double best = std::numeric_limits<double>::infinity();
    std::size_t cut = b.begin + 1;
    for (std::size_t i = b.begin; i + 1 < b.end; ++i) {
        left.add(entries[i]);
        Moments right;
        right.n = total.n - left.n;
        for (int k = 0; k < 3; ++k) right.s[k] = total.s[k] - left.s[k];
        right.s2 = total.s2 - left.s2;
        const double err = left.error() + right.error();
        if (err < best) best = err, cut = i + 1;
    }
    return {Box{b.begin, cut, box_error(entries, b.begin, cut)}, Box{cut, b.end, box_error(entries, cut, b.end)}};
}

std::vector<Rgba> median_cut(std::vector<Entry>& entries, int budget) {
    std::vector<Box> boxes;
    boxes.push_back({0, entries.size(), box_error(entries, 0, entries.size())});
    while (static_cast<int>(boxes.size()) < budget) {
        std::size_t pick = boxes.size();
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2 || boxes[i].error <= 0) continue;
            if (pick == boxes.size() || boxes[i].error > boxes[pick].error) pick = i;
        }
        if (pick == boxes.size()) break;  // every box is a single colour
        auto [a, c] = split_box(entries, boxes[pick]);
        boxes[pick] = a;
        boxes.push_back(c);
    }
    std::vector<Rgba> colors;
    for (const Box& b : boxes) {
        Moments m;
        for (std::size_t i = b.begin; i < b.end; ++i) m.add(entries[i]);
        auto channel = [&](int k) {
            return static_cast<std::uint8_t>(std::clamp(static_cast<int>(m.s[k] / m.n + 0.5), 0, 255));
        };
        colors.push_back({channel(0), channel(1), channel(2), 255});
    }
    return colors;
}

// ---------------------------------------------------------------- nearest colour

// Nearest opaque palette entry of a colour, searched outwards from the colour's green value
// in a palette sorted by green, stopping once the green distance alone exceeds the best match.
class NearestSearch {
public:
    explicit NearestSearch(const std::vector<Rgba>& colors) {
        for (std::size_t i = 0; i < colors.size(); ++i) {
            sorted_.push_back({colors[i].r, colors[i].g, colors[i].b, static_cast<int>(i)});
        }
        std::sort(sorted_.begin(), sorted_.end(), [](const Item& a, const Item& b) { return a.g < b.g; });
    }

    // Coordinates are in units of half a level (doubled), so cell centres are exact.
    int find2(int r2, int g2, int b2) const {
        const int n = static_cast<int>(sorted_.size());
        int hi = static_cast<int>(std::lower_bound(sorted_.begin(), sorted_.end(), g2,
                                                   [](const Item& it, int g) { return it.g * 2 < g; }) -
                                  sorted_.begin());
        int lo = hi - 1;
        int best = std::numeric_limits<int>::max();
        int best_index = sorted_.empty() ? 0 : sorted_[0].index;
        auto visit = [&](const Item& it) {
            const int dr = it.r * 2 - r2, dg = it.g * 2 - g2, db = it.b * 2 - b2;
            const int d = dr * dr + dg * dg + db * db;
            if (d < best) best = d, best_index = it.index;
        };
        while (hi < n || lo >= 0) {
            if (hi < n) {
                const int dg = sorted_[hi].g * 2 - g2;
                if (dg * dg >= best) hi = n; else visit(sorted_[hi++]);
            }
            if (lo >= 0) {
                const int dg = sorted_[lo].g * 2 - g2;
                if (dg * dg >= best) lo = -1; else visit(sorted_[lo--]);
            }
        }
        return best_index;
    }

private:
    struct Item {
        int r, g, b, index;
    };
    std::vector<Item> sorted_;
};

// Nearest palette entry for every cell of 5 bits per channel (a 32 KiB table that stays in the
// first-level cache), computed for the cells' centres.
class NearestTable {
public:
    static constexpr int kBits = 5;
    static constexpr int kShift = 8 - kBits;

    explicit NearestTable(const std::vector<Rgba>& colors) : table_(std::size_t{1} << (3 * kBits)) {
        const NearestSearch search(colors);
        constexpr int half = (1 << kShift) - 1;  // centre offset in doubled coordinates
        std::size_t i = 0;
        for (int r = 0; r < (1 << kBits); ++r) {
            for (int g = 0; g < (1 << kBits); ++g) {
                for (int b = 0; b < (1 << kBits); ++b) {
                    table_[i++] = static_cast<std::uint8_t>(
                        search.find2((r << (kShift + 1)) + half, (g << (kShift + 1)) + half, (b << (kShift + 1)) + half));
                }
            }
        }
    }

    std::uint8_t operator()(int r, int g, int b) const {
        return table_[(static_cast<std::size_t>(r >> kShift) << (2 * kBits)) |
                      (static_cast<std::size_t>(g >> kShift) << kBits) | static_cast<std::size_t>(b >> kShift)];
    }

private:
    std::vector<std::uint8_t> table_;
};

// One row of the light serpentine Floyd-Steinberg dither, left to right (Step 1) or right to
// left (Step -1). cur holds the error the row above passed down; next receives the error for
// the row below (1/16 units, three per pixel, one guard pixel on each side). Three quarters of
// each error is passed on: 7/16 to the next pixel, 3/16, 5/16 and 1/16 to the three below.
// Every running sum stays in registers and each slot of next is written once.
template <int Step, int Stride>
void dither_row(const std::uint8_t* pixels, std::uint8_t* dst, const int* cur, int* next, int w,
                const NearestTable& nearest, const Rgba* colors, std::uint8_t transparent_index) {
    int a0 = 0, a1 = 0, a2 = 0;  // for the next pixel of this row
    int p0 = 0, p1 = 0, p2 = 0;  // for the pixel below the previous one
    int c0 = 0, c1 = 0, c2 = 0;  // for the pixel below this one
    int x = Step > 0 ? 0 : w - 1;
    for (int i = 0; i < w; ++i, x += Step) {
        const std::uint8_t* px = pixels + static_cast<std::size_t>(x) * Stride;
        int e0 = 0, e1 = 0, e2 = 0;
        if (transparent_pixel(px, Stride)) {
            dst[x] = transparent_index;
        } else {
            const int* e = cur + static_cast<std::size_t>(x + 1) * 3;
            const int v0 = std::clamp(px[0] + ((e[0] + a0 + 8) >> 4), 0, 255);
            const int v1 = std::clamp(px[1] + ((e[1] + a1 + 8) >> 4), 0, 255);
            const int v2 = std::clamp(px[2] + ((e[2] + a2 + 8) >> 4), 0, 255);
            const std::uint8_t index = nearest(v0, v1, v2);
            dst[x] = index;
            const Rgba& q = colors[index];
            e0 = (v0 - q.r) * 3 / 4, e1 = (v1 - q.g) * 3 / 4, e2 = (v2 - q.b) * 3 / 4;
        }
        a0 = e0 * 7, a1 = e1 * 7, a2 = e2 * 7;
        int* behind = next + static_cast<std::size_t>(x - Step + 1) * 3;  // complete now
        behind[0] = p0 + e0 * 3, behind[1] = p1 + e1 * 3, behind[2] = p2 + e2 * 3;
        p0 = c0 + e0 * 5, p1 = c1 + e1 * 5, p2 = c2 + e2 * 5;
        c0 = e0, c1 = e1, c2 = e2;
    }
    int* last = next + static_cast<std::size_t>(x - Step + 1) * 3;
    last[0] = p0, last[1] = p1, last[2] = p2;
}

// Maps every pixel to the palette with the dither. Transparent pixels take transparent_index
// and neither give nor take error.
void map_dithered(const Image& image, const std::vector<Rgba>& colors, int transparent_index, Image& out,
                  std::vector<std::uint8_t>& row) {
    const NearestTable nearest(colors);
    const int w = image.width();
    std::vector<int> cur(static_cast<std::size_t>(w + 2) * 3, 0), next(cur.size(), 0);
    const auto transparent = static_cast<std::uint8_t>(transparent_index);
    const bool rgb = image.mode() == Mode::RGB;
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* src = source_row(image, y, row.data());
        std::uint8_t* dst = out.mutable_row(y);
        const bool forward = y % 2 == 0;  // serpentine: every other row right to left
        auto* dither = rgb ? (forward ? dither_row<1, 3> : dither_row<-1, 3>) : (forward ? dither_row<1, 4> : dither_row<-1, 4>);
        dither(src, dst, cur.data(), next.data(), w, nearest, colors.data(), transparent);
        std::swap(cur, next);
    }
}

}  // namespace

Image quantize(const Image& image, int max_colors) {
    const Mode mode = image.mode();
    if (mode != Mode::RGB && mode != Mode::RGBA && mode != Mode::L && mode != Mode::One && mode != Mode::LA) {
        throw Error("palette reduction needs an RGB, RGBA or grey image, not mode \"" +
                    std::string(mode_name(mode)) + "\"");
    }
    if (max_colors < 1 || max_colors > 256) {
        throw Error("a palette holds 1 to 256 colours, not " + std::to_string(max_colors));
    }

    Image out;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width()) * 4);
    SmallColorSet exact;
    if (collect_exact(image, max_colors, exact, row)) {
        out = map_exact(image, exact, row);
    } else {
        Histogram h = build_histogram(image, row);
        const bool transparent = h.transparent > 0;
        if (max_colors == 1) {
            // One entry for transparent and opaque pixels alike: whichever covers more of the image.
            Palette palette;
            if (h.transparent >= h.opaque) {
                palette.colors = {{0, 0, 0, 0}};
            } else {
                palette.colors = median_cut(h.entries, 1);
            }
            out = Image(Mode::P, image.width(), image.height());
            out.set_palette(std::move(palette));
        } else {
            std::vector<Rgba> colors = median_cut(h.entries, max_colors - (transparent ? 1 : 0));
            const int transparent_index = static_cast<int>(colors.size());
            out = Image::uninitialized(Mode::P, image.width(), image.height());
            map_dithered(image, colors, transparent_index, out, row);
            Palette palette;
            palette.colors = std::move(colors);
            if (transparent) palette.colors.push_back({0, 0, 0, 0});
            out.set_palette(std::move(palette));
        }
    }
    out.info() = image.info();
    return out;
}

}  // namespace plume
