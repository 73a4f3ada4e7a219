// SPDX-License-Identifier: MIT
// A reader for the few ISO base media boxes that give the primary image's shape: meta with
// pitm (which item), iinf (its type), iprp/ipco/ipma (its properties), iloc, idat and iref (a
// grid's output size and tiles). Every read is bounds-checked; a broken box is an Error, never a guess.
#include "raster/codecs/heif_layout.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "plume/error.h"
#include "raster/codecs/hevc_sps.h"

namespace plume {

namespace {

// Clean-aperture arithmetic needs more than 64 bits: 32-bit numerators times 32-bit
// denominators times a picture side.
__extension__ typedef __int128 Wide;

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

using Span = std::span<const std::uint8_t>;

class Damaged {
public:
    explicit Damaged(const std::string& format) : format_(format) {}
    [[noreturn]] void operator()(const std::string& why) const { throw Error(format_ + " data is damaged (" + why + ")"); }

private:
    const std::string& format_;
};

// Big-endian fields from a span, each read checked against its end.
class Reader {
public:
    Reader(Span data, const Damaged& damaged) : data_(data), damaged_(damaged) {}

    std::uint64_t uint(int bytes) {
        if (static_cast<std::size_t>(bytes) > data_.size() - pos_) damaged_("a box ends inside its fields");
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | data_[pos_++];
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(uint(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(uint(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
    // The version of a full box (its flags in *flags).
    int full_box(std::uint32_t* flags = nullptr) {
        const std::uint32_t word = u32();
        if (flags) *flags = word & 0xFFFFFF;
        return static_cast<int>(word >> 24);
    }
    Span rest() const { return data_.subspan(pos_); }
    bool at_end() const { return pos_ == data_.size(); }

private:
    Span data_;
    std::size_t pos_ = 0;
    const Damaged& damaged_;
};

struct Box {
    std::uint32_t type = 0;
    Span body;
    const std::uint8_t* start = nullptr;  // the box's first byte, its size field
    bool to_end = false;                  // its size field is 0: it runs to the end of what holds it
};

// The boxes laid end to end in a span, one at a time.
class Boxes {
public:
    Boxes(Span data, const Damaged& damaged) : data_(data), damaged_(damaged) {}

    std::optional<Box> next() {
        if (data_.empty()) return std::nullopt;
        Reader r(data_, damaged_);
        std::uint64_t size = r.u32();
        const std::uint32_t type = r.u32();
        std::size_t header = 8;
        const bool to_end = size == 0;
        if (size == 1) {
            size = r.uint(8);
            header = 16;
        } else if (size == 0) {
            size = data_.size();
        }
        if (type == fourcc("uuid")) header += 16;
        if (size < header || size > data_.size()) damaged_("a box runs past its end");
        Box box{type, data_.subspan(header, static_cast<std::size_t>(size) - header), data_.data(), to_end};
        data_ = data_.subspan(static_cast<std::size_t>(size));
        return box;
    }

    std::optional<Box> find(std::uint32_t type) {
        while (std::optional<Box> box = next()) {
            if (box->type == type) return box;
        }
        return std::nullopt;
    }

private:
    Span data_;
    const Damaged& damaged_;
};

struct ItemLocation {
    int method = 0;  // 0: in the file, 1: in idat
    std::uint64_t base = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // offset, length (0: to the end)
};

// What the meta box says, as far as the layout needs it.
struct Meta {
    std::uint32_t primary = 0;
    bool has_primary = false;
    std::uint32_t primary_type = 0;  // 0 when iinf does not say
    std::vector<Box> properties;     // ipco, in order (ipma counts from 1)
    std::vector<std::pair<std::uint32_t, std::vector<int>>> associations;  // item, property indices
    std::vector<std::uint32_t> primary_tiles;  // a grid's tiles (dimg references)
    std::optional<ItemLocation> primary_location;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> types;       // item, type
    std::vector<std::pair<std::uint32_t, ItemLocation>> locations;    // every item's
    Span idat;
};

std::uint32_t item_id(Reader& r, bool wide) { return wide ? r.u32() : r.u16(); }

void read_iinf(Span body, Meta& meta, const Damaged& damaged) {
    Reader r(body, damaged);
    const int version = r.full_box();
    (void)(version == 0 ? r.u16() : r.u32());  // entry count: the boxes that follow say it
    Boxes entries(r.rest(), damaged);
    while (std::optional<Box> infe = entries.find(fourcc("infe"))) {
        Reader e(infe->body, damaged);
        const int v = e.full_box();
        if (v < 2) continue;  // old entries name no item type
        const std::uint32_t id = item_id(e, v >= 3);
        e.u16();  // protection index
        const std::uint32_t type = e.u32();
        if (id == meta.primary) meta.primary_type = type;
        meta.types.emplace_back(id, type);
    }
}

void read_iprp(Span body, Meta& meta, const Damaged& damaged) {
    Boxes children(body, damaged);
    while (std::optional<Box> box = children.next()) {
        if (box->type == fourcc("ipco")) {
            Boxes properties(box->body, damaged);
            while (std::optional<Box> property = properties.next()) meta.properties.push_back(*property);
        } else if (box->type == fourcc("ipma")) {
            Reader r(box->body, damaged);
            std::uint32_t flags = 0;
            const int version = r.full_box(&flags);
            const std::uint32_t entries = r.u32();
            for (std::uint32_t i = 0; i < entries; ++i) {
                const std::uint32_t id = item_id(r, version >= 1);
                const int count = r.u8();
                std::vector<int> indices;
                for (int k = 0; k < count; ++k) {
                    const int index = (flags & 1) ? (r.u16() & 0x7FFF) : (r.u8() & 0x7F);  // top bit: essential
                    if (index != 0) indices.push_back(index);
                }
                meta.associations.emplace_back(id, std::move(indices));
            }
        }
    }
}

void read_iref(Span body, Meta& meta, const Damaged& damaged) {
    Reader r(body, damaged);
    const bool wide = r.full_box() >= 1;
    Boxes references(r.rest(), damaged);
    while (std::optional<Box> reference = references.next()) {
        Reader e(reference->body, damaged);
        const std::uint32_t from = item_id(e, wide);
        const int count = e.u16();
        for (int k = 0; k < count; ++k) {
            const std::uint32_t to = item_id(e, wide);
            if (reference->type == fourcc("dimg") && from == meta.primary) meta.primary_tiles.push_back(to);
        }
    }
}

void read_iloc(Span body, Meta& meta, const Damaged& damaged) {
    Reader r(body, damaged);
    const int version = r.full_box();
    const int sizes = r.u8(), more = r.u8();
    const int offset_size = sizes >> 4, length_size = sizes & 15, base_size = more >> 4;
    const int index_size = version >= 1 ? (more & 15) : 0;
    for (int s : {offset_size, length_size, base_size, index_size}) {
        if (s != 0 && s != 4 && s != 8) damaged("an item location has fields of a size that does not exist");
    }
    const std::uint32_t items = version < 2 ? r.u16() : r.u32();
    for (std::uint32_t i = 0; i < items; ++i) {
        ItemLocation location;
        const std::uint32_t id = item_id(r, version >= 2);
        if (version >= 1) location.method = r.u16() & 15;
        r.u16();  // data reference: this file
        location.base = r.uint(base_size);
        const int extents = r.u16();
        for (int k = 0; k < extents; ++k) {
            r.uint(index_size);
            const std::uint64_t offset = r.uint(offset_size);
            location.extents.emplace_back(offset, r.uint(length_size));
        }
        if (id == meta.primary) meta.primary_location = location;
        meta.locations.emplace_back(id, std::move(location));
    }
}

Meta read_meta(Span file, const Damaged& damaged) {
    std::optional<Box> meta_box = Boxes(file, damaged).find(fourcc("meta"));
    if (!meta_box) damaged("no meta box");
    Reader r(meta_box->body, damaged);
    r.full_box();
    Meta meta;
    // pitm first: the other boxes are read for the item it names, wherever they stand.
    Boxes first(r.rest(), damaged);
    if (std::optional<Box> pitm = first.find(fourcc("pitm"))) {
        Reader p(pitm->body, damaged);
        meta.primary = item_id(p, p.full_box() >= 1);
        meta.has_primary = true;
    }
    if (!meta.has_primary) damaged("no primary item");
    Boxes children(r.rest(), damaged);
    while (std::optional<Box> box = children.next()) {
        if (box->type == fourcc("iinf")) read_iinf(box->body, meta, damaged);
        else if (box->type == fourcc("iprp")) read_iprp(box->body, meta, damaged);
        else if (box->type == fourcc("iref")) read_iref(box->body, meta, damaged);
        else if (box->type == fourcc("iloc")) read_iloc(box->body, meta, damaged);
        else if (box->type == fourcc("idat")) meta.idat = box->body;
    }
    return meta;
}

// The properties of one item, in the order its associations list them.
std::vector<Box> item_properties(const Meta& meta, std::uint32_t item, const Damaged& damaged) {
    std::vector<Box> out;
    for (const auto& [id, indices] : meta.associations) {
        if (id != item) continue;
        for (int index : indices) {
            if (static_cast<std::size_t>(index) > meta.properties.size()) damaged("an item refers to a missing property");
            out.push_back(meta.properties[static_cast<std::size_t>(index) - 1]);
        }
    }
    return out;
}

// The first bytes of an item's data (a grid's description is at most 12).
std::vector<std::uint8_t> item_head(Span file, const Meta& meta, std::size_t want, const Damaged& damaged) {
    if (!meta.primary_location) damaged("the grid has no data");
    const ItemLocation& location = *meta.primary_location;
    if (location.method > 1) damaged("the grid's data is stored in a way Plume cannot read");
    const Span source = location.method == 1 ? meta.idat : file;
    std::vector<std::uint8_t> head;
    for (const auto& [offset, length] : location.extents) {
        const std::uint64_t start = location.base + offset;
        if (start < offset || start > source.size()) damaged("the grid's data lies outside the file");
        const std::uint64_t available = source.size() - start;
        if (length > available) damaged("the grid's data lies outside the file");
        const std::uint64_t take = std::min<std::uint64_t>(length == 0 ? available : length, want - head.size());
        const Span part = source.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(take));
        head.insert(head.end(), part.begin(), part.end());
        if (head.size() == want) break;
    }
    return head;
}

// The first size property among an item's properties.
std::optional<std::pair<std::uint32_t, std::uint32_t>> item_size(const std::vector<Box>& properties, const Damaged& damaged) {
    for (const Box& p : properties) {
        if (p.type != fourcc("ispe")) continue;
        Reader r(p.body, damaged);
        r.full_box();
        const std::uint32_t width = r.u32();
        return std::make_pair(width, r.u32());
    }
    return std::nullopt;
}

// A grid's output size. Its tiles must cover it: libheif makes the whole canvas whatever the
// tiles hold, so a few bytes could otherwise claim gigabytes.
void grid_size(Span file, const Meta& meta, HeifLayout& layout, const Damaged& damaged) {
    const std::vector<std::uint8_t> head = item_head(file, meta, 12, damaged);
    Reader r(head, damaged);
    r.u8();  // version
    const bool wide = (r.u8() & 1) != 0;
    const std::uint64_t rows = r.u8() + 1u, columns = r.u8() + 1u;
    const std::uint64_t width = r.uint(wide ? 4 : 2), height = r.uint(wide ? 4 : 2);
    check_dimensions(static_cast<long long>(width), static_cast<long long>(height));
    if (meta.primary_tiles.empty()) damaged("the grid has no tiles");
    if (const auto tile = item_size(item_properties(meta, meta.primary_tiles.front(), damaged), damaged)) {
        if (columns * tile->first < width || rows * tile->second < height) damaged("the grid's tiles do not cover its picture");
    }
    layout.stored_width = static_cast<int>(width);
    layout.stored_height = static_cast<int>(height);
    layout.columns = static_cast<int>(columns);
    layout.rows = static_cast<int>(rows);
}

// The item's data as one stretch of the file or of idat, or nothing when it is not so stored.
std::optional<Span> item_data(Span file, const Meta& meta, std::uint32_t item) {
    for (const auto& [id, location] : meta.locations) {
        if (id != item) continue;
        if (location.method > 1 || location.extents.size() != 1) return std::nullopt;
        const Span source = location.method == 1 ? meta.idat : file;
        const auto [offset, length] = location.extents.front();
        const std::uint64_t start = location.base + offset;
        if (start < offset || start >= source.size() || length == 0 || length > source.size() - start) return std::nullopt;
        return source.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    }
    return std::nullopt;
}

// A grid's tiles as HEVC pictures, where each is an hvc1 item of the grid's tile size, with
// its decoder configuration and its data in one piece; else none.
std::vector<HeifLayout::Tile> hevc_tiles(Span file, const Meta& meta, HeifLayout& layout, const Damaged& damaged) {
    std::vector<HeifLayout::Tile> tiles;
    if (meta.primary_tiles.size() != static_cast<std::size_t>(layout.columns) * static_cast<std::size_t>(layout.rows)) return {};
    for (std::uint32_t item : meta.primary_tiles) {
        const auto type = std::find_if(meta.types.begin(), meta.types.end(), [item](const auto& t) { return t.first == item; });
        if (type == meta.types.end() || type->second != fourcc("hvc1")) return {};
        const std::vector<Box> properties = item_properties(meta, item, damaged);
        const auto size = item_size(properties, damaged);
        const auto config = std::find_if(properties.begin(), properties.end(), [](const Box& p) { return p.type == fourcc("hvcC"); });
        const std::optional<Span> data = item_data(file, meta, item);
        if (!size || config == properties.end() || !data) return {};
        for (const Box& p : properties) {
            if (p.type == fourcc("clap") || p.type == fourcc("irot") || p.type == fourcc("imir")) return {};
        }
        if (tiles.empty()) {
            layout.tile_width = static_cast<int>(size->first);
            layout.tile_height = static_cast<int>(size->second);
        } else if (static_cast<int>(size->first) != layout.tile_width || static_cast<int>(size->second) != layout.tile_height) {
            return {};
        }
        tiles.push_back({config->body, *data});
    }
    return tiles;
}

// Bounds on what a few bytes can make the libraries allocate: the primary picture's (and its
// tiles') data lie within the file; every HEVC item's stream declares no larger a picture than
// its size property, give or take the coding's alignment; a grid's tiles are coded pictures
// of one kind and one size.
void check_coded_sizes(Span file, const Meta& meta, const Damaged& damaged) {
    constexpr std::uint64_t kAlignment = 64;  // the largest coding tree block
    for (const auto& [item, type] : meta.types) {
        if (type != fourcc("hvc1")) continue;
        const std::vector<Box> properties = item_properties(meta, item, damaged);
        const auto size = item_size(properties, damaged);
        const auto config = std::find_if(properties.begin(), properties.end(), [](const Box& p) { return p.type == fourcc("hvcC"); });
        if (!size || config == properties.end()) continue;
        const auto coded = hvcc_sps_size(config->body);
        if (coded && (coded->first > size->first + kAlignment || coded->second > size->second + kAlignment)) {
            damaged("the coded picture is larger than the image's size");
        }
    }
    // libheif sets aside room for an item's data as its location claims before it reads.
    std::vector<std::uint32_t> pictures = meta.primary_tiles;
    pictures.push_back(meta.primary);
    for (const auto& [item, location] : meta.locations) {
        if (std::find(pictures.begin(), pictures.end(), item) == pictures.end()) continue;
        const std::uint64_t available = location.method == 1 ? meta.idat.size() : file.size();
        for (const auto& [offset, length] : location.extents) {
            const std::uint64_t start = location.base + offset;
            if (start < offset || start > available || length > available - start) damaged("an image's data lies outside the file");
        }
    }
    if (meta.primary_type != fourcc("grid") || meta.primary_tiles.empty()) return;
    const auto type_of = [&](std::uint32_t item) {
        const auto t = std::find_if(meta.types.begin(), meta.types.end(), [item](const auto& e) { return e.first == item; });
        return t == meta.types.end() ? 0u : t->second;
    };
    const std::uint32_t coding = type_of(meta.primary_tiles.front());
    const auto first = item_size(item_properties(meta, meta.primary_tiles.front(), damaged), damaged);
    for (std::uint32_t tile : meta.primary_tiles) {
        // Coded pictures, all of one coding: libheif reads a derived image in a tile's place
        // as if it were one, at a cost its own data sets.
        if (type_of(tile) != coding || (coding != fourcc("hvc1") && coding != fourcc("av01"))) {
            damaged("the grid's tiles are not coded pictures of one kind");
        }
        if (item_size(item_properties(meta, tile, damaged), damaged) != first) damaged("the grid's tiles differ in size");
    }
}

bool coded_monochrome(const std::vector<Box>& properties) {
    for (const Box& p : properties) {
        // av1C: the monochrome bit of its third byte; hvcC: chroma format 0 (4:0:0).
        if (p.type == fourcc("av1C") && p.body.size() >= 3) return (p.body[2] & 0x10) != 0;
        if (p.type == fourcc("hvcC") && p.body.size() >= 17) return (p.body[16] & 3) == 0;
    }
    return false;
}

// An HEVC configuration of 8-bit 4:2:0 pictures: chroma format 1 and both bit depths 8.
bool coded_ycbcr420_8bit(const std::vector<Box>& properties) {
    for (const Box& p : properties) {
        if (p.type == fourcc("hvcC") && p.body.size() >= 19) {
            return (p.body[16] & 3) == 1 && (p.body[17] & 7) == 0 && (p.body[18] & 7) == 0;
        }
    }
    return false;
}

// libheif's rounding, so that the rectangle is the one its pixels show: the left edge cut
// towards zero, the top edge and both far edges rounded half up.
Wide towards_zero(Wide num, Wide den) { return num / den; }
Wide half_up(Wide num, Wide den) { return (num + den / 2) / den; }

// The clean aperture as a pixel rectangle of a picture of the given size: centred on the
// picture's centre moved by the offsets, and what falls outside the picture cut off.
HeifLayout::Step clean_aperture(const Box& clap, int width, int height, const Damaged& damaged) {
    Reader r(clap.body, damaged);
    const Wide wn = r.u32(), wd = r.u32(), hn = r.u32(), hd = r.u32();
    const Wide hon = static_cast<std::int32_t>(r.u32()), hod = r.u32();
    const Wide von = static_cast<std::int32_t>(r.u32()), vod = r.u32();
    if (wd == 0 || hd == 0 || hod == 0 || vod == 0) damaged("the clean aperture divides by zero");

    // The near edge: offset + (side - aperture) / 2, over the denominator 2 * od * d.
    auto near_edge = [](Wide n, Wide d, Wide on, Wide od, int side, auto round) {
        return round(2 * on * d + Wide(side) * od * d - n * od, 2 * od * d);
    };
    Wide left = near_edge(wn, wd, hon, hod, width, towards_zero);
    Wide top = near_edge(hn, hd, von, vod, height, half_up);
    Wide right = half_up(wn - wd + left * wd, wd);  // the last column kept
    Wide bottom = half_up(hn - hd + top * hd, hd);
    left = std::max<Wide>(left, 0);
    top = std::max<Wide>(top, 0);
    right = std::min<Wide>(right, width - 1);
    bottom = std::min<Wide>(bottom, height - 1);
    if (right < left || bottom < top) damaged("the clean aperture leaves no pixels");
    HeifLayout::Step step;
    step.kind = HeifLayout::Kind::Crop;
    step.left = static_cast<int>(left);
    step.top = static_cast<int>(top);
    step.width = static_cast<int>(right - left + 1);
    step.height = static_cast<int>(bottom - top + 1);
    return step;
}

void patch_word(std::vector<HeifPatch>& patches, Span file, const std::uint8_t* at, std::uint32_t value) {
    HeifPatch patch{static_cast<std::size_t>(at - file.data()), {}};
    for (int i = 0; i < 4; ++i) patch.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    patches.push_back(patch);
}

}  // namespace

std::vector<HeifPatch> heif_reading_patches(Span file) {
    std::vector<HeifPatch> patches;
    const std::string format = "HEIF";
    const Damaged damaged(format);
    try {
        std::optional<Box> meta = Boxes(file, damaged).find(fourcc("meta"));
        if (!meta) return patches;
        if (meta->to_end) {
            const std::size_t size = static_cast<std::size_t>(file.data() + file.size() - meta->start);
            if (size > 0xFFFFFFFFu) return patches;  // no 32-bit size to give it
            patch_word(patches, file, meta->start, static_cast<std::uint32_t>(size));
        }
        Reader r(meta->body, damaged);
        r.full_box();
        Boxes children(r.rest(), damaged);
        while (std::optional<Box> box = children.next()) {
            if (box->type == fourcc("grpl")) patch_word(patches, file, box->start + 4, fourcc("free"));
        }
    } catch (const Error&) {
        // The layout reader says what is wrong with the boxes.
    }
    return patches;
}

HeifLayout read_heif_layout(Span file, const std::string& format) {
    const Damaged damaged(format);
    const Meta meta = read_meta(file, damaged);
    const std::vector<Box> properties = item_properties(meta, meta.primary, damaged);

    check_coded_sizes(file, meta, damaged);
    HeifLayout layout;
    if (meta.primary_type == fourcc("grid")) {
        grid_size(file, meta, layout, damaged);
        layout.tiles = static_cast<int>(meta.primary_tiles.size());
        layout.ycbcr420_8bit = std::all_of(meta.primary_tiles.begin(), meta.primary_tiles.end(), [&](std::uint32_t tile) {
            return coded_ycbcr420_8bit(item_properties(meta, tile, damaged));
        });
        if (layout.ycbcr420_8bit) layout.hevc_tiles = hevc_tiles(file, meta, layout, damaged);
    } else {
        const auto size = item_size(properties, damaged);
        if (!size) damaged("the image has no size");
        check_dimensions(size->first, size->second);
        layout.stored_width = static_cast<int>(size->first);
        layout.stored_height = static_cast<int>(size->second);
        layout.monochrome = coded_monochrome(properties);
        layout.ycbcr420_8bit = coded_ycbcr420_8bit(properties);
    }
    if (layout.stored_width < 1 || layout.stored_height < 1) throw Error(format + " image has no pixels");

    layout.width = layout.stored_width;
    layout.height = layout.stored_height;
    bool cropped = false, turned = false, mirrored = false;
    for (const Box& p : properties) {
        HeifLayout::Step step;
        if (p.type == fourcc("clap") && !cropped) {
            step = clean_aperture(p, layout.width, layout.height, damaged);
            layout.width = step.width;
            layout.height = step.height;
            cropped = true;
        } else if (p.type == fourcc("irot") && !turned) {
            step.kind = HeifLayout::Kind::Turn;
            step.quarter_turns = Reader(p.body, damaged).u8() & 3;
            turned = true;
            if (step.quarter_turns == 0) continue;
            if (step.quarter_turns % 2) std::swap(layout.width, layout.height);
        } else if (p.type == fourcc("imir") && !mirrored) {
            step.kind = HeifLayout::Kind::Mirror;
            step.axis = (Reader(p.body, damaged).u8() & 1) ? HeifLayout::Axis::LeftRight : HeifLayout::Axis::TopBottom;
            mirrored = true;
        } else {
            continue;
        }
        layout.steps.push_back(step);
    }
    return layout;
}

}  // namespace plume
