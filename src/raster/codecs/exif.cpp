// SPDX-License-Identifier: MIT
// EXIF blocks and XMP packets: reading them into the metadata map, fitting them to the pixels
// they are written with, and moving them in and out of TIFF directories.
#include "raster/codecs/exif.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plume/exif.h"
#include "plume/file.h"
#include "plume/warnings.h"

namespace plume {

namespace {

// Treats an EXIF block as a small TIFF structure and checks every offset in it before use. Reading
// goes from the header through a Walker to a Layout, whose entries are positions in borrowed bytes
// rather than copies. A failed check throws Damaged, which the public functions catch, so broken
// EXIF costs the metadata and not the image. Writing takes two routes: exif_for_writing patches a
// copy in place, so that inner offsets stay valid, while the TIFF functions copy entries into an
// OwnedDir tree and let emit lay them out at new offsets.
constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kXResolution = 0x011A;
constexpr std::uint16_t kYResolution = 0x011B;
constexpr std::uint16_t kResolutionUnit = 0x0128;
constexpr std::uint16_t kXmpTag = 700;
constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xA005;
constexpr std::uint16_t kPixelXDimension = 0xA002;
constexpr std::uint16_t kPixelYDimension = 0xA003;
constexpr std::uint16_t kMakerNote = 0x927C;

constexpr std::uint16_t kShort = 3, kLong = 4, kRational = 5, kSlong = 9, kIfd = 13;

// Whether a tag of a first directory travels with a block: the tags that describe the photo,
// and the camera facts of the EXIF directory's range that some cameras store in the first
// directory (ISO, exposure, date taken, ...). Not the tags that describe how a file stores
// its pixels (they belong to the file that holds them), what has a key of its own (XMP, ICC
// profile), other kinds of data (IPTC, geo-referencing, raw-file calibration), pixel sizes
// that nothing would fit, and pointers to directories whose offsets would not survive a move.
bool travels(std::uint16_t tag, std::uint16_t type) {
    if (type == kIfd) return false;
    switch (tag) {
        case 0x000B:  // ProcessingSoftware
        case 0x010D:  // DocumentName
        case 0x010E:  // ImageDescription
        case 0x010F:  // Make
        case 0x0110:  // Model
        case kOrientation:
        case kXResolution:
        case kYResolution:
        case 0x011D:  // PageName
        case kResolutionUnit:
        case 0x0131:  // Software
        case 0x0132:  // DateTime
        case 0x013B:  // Artist
        case 0x013C:  // HostComputer
        case 0x4746:  // Rating
        case 0x4749:  // RatingPercent
        case 0x8298:  // Copyright
        case 0xC4A5:  // PrintIM
            return true;
        case kExifPointer:
        case kGpsPointer:
        case kInteropPointer:
        case kPixelXDimension:
        case kPixelYDimension:
        case 0x923F:  // StoNits, a sample calibration in the middle of the EXIF range
            return false;
        default:
            return (tag >= 0x9C9B && tag <= 0x9C9F) ||  // XPTitle ... XPSubject
                   tag == 0x829A || tag == 0x829D ||    // ExposureTime, FNumber
                   (tag >= 0x8822 && tag <= 0x8835) ||  // ExposureProgram ... ISOSpeedLatitudeZZZ
                   (tag >= 0x9000 && tag <= 0x9292) ||  // ExifVersion ... SubSecTimeDigitized
                   (tag >= 0x9400 && tag <= 0x940F) ||  // Temperature ... CameraElevationAngle
                   (tag >= 0xA000 && tag <= 0xA46F);    // FlashpixVersion ... lens and composite facts
    }
}

// Thrown inside this file for a block (or directory) that fails a check; never leaves it.
struct Damaged {
    std::string why;
};

// An entry left out because it cannot be read, with what only it reaches.
struct Skip {
    std::size_t dir_at = 0, entry_at = 0;
    std::uint16_t tag = 0;
    std::string why;
};

void warn_dropped(const std::string& why) { warn("EXIF data dropped: " + why); }

// The reasons for what was skipped, in one line: the first few of them, then how many more.
std::string reasons(const std::vector<Skip>& skipped) {
    constexpr std::size_t kShown = 3;
    std::string line;
    for (std::size_t i = 0; i < skipped.size() && i < kShown; ++i) line += (i ? "; " : "") + skipped[i].why;
    if (skipped.size() > kShown) line += "; and " + std::to_string(skipped.size() - kShown) + " more";
    return line;
}

void warn_skipped(const std::vector<Skip>& skipped) {
    if (!skipped.empty()) warn("EXIF data partly skipped: " + reasons(skipped));
}

// Bytes per element of a TIFF field type. The 0 for unknown types doubles as a signal: read_dir
// leaves such entries out, so later code never meets an entry whose size it can't compute.
std::size_t type_size(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case kIfd: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;  // unknown: skipped, never followed
    }
}

// The size of the numbers a value is made of, for changing its byte order.
std::size_t swap_unit(std::uint16_t type) { return type == 5 || type == 10 ? 4 : type_size(type); }

// Reads numbers in the block's byte order. Neither reader checks bounds, so the caller must have
// shown that the 2 or 4 bytes at the position lie inside d; read_dir does this for directories and
// values.
struct View {
    std::span<const std::uint8_t> d;
    bool little = true;

    std::uint16_t u16(std::size_t at) const {
        return little ? static_cast<std::uint16_t>(d[at] | d[at + 1] << 8)
                      : static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const {
        // Widened to 32 bits before shifting: a byte would otherwise be promoted to a signed int,
        // and a top byte of 0x80 or more shifted by 24 would not fit in it.
        const std::uint32_t a = d[at], b = d[at + 1], c = d[at + 2], e = d[at + 3];
        return little ? (a | b << 8 | c << 16 | e << 24) : (a << 24 | b << 16 | c << 8 | e);
    }
};

// Overwrites bytes that must already exist; neither this nor put32 grows the vector. The low byte
// goes first for little-endian, so 42 becomes 42, 0, and last for big-endian, giving 0, 42.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, bool little) {
    b[at + (little ? 0 : 1)] = static_cast<std::uint8_t>(v);
    b[at + (little ? 1 : 0)] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) b[at + (little ? i : 3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A classic TIFF header: its byte order, or nullopt.
std::optional<View> tiff_view(std::span<const std::uint8_t> d) {
    if (d.size() < 8) return std::nullopt;
    // The first letter alone picks the byte order here. The next line confirms both letters, and
    // reading 42 correctly also proves that the chosen order is right.
    View v{d, d[0] == 'I'};
    if (!((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M')) || v.u16(2) != 42) return std::nullopt;
    return v;
}

// One directory entry as offsets from the start of the block. Once read_dir has returned it,
// value_at + bytes is known to lie within the block, so the value can be read without another
// bounds check.
struct Entry {
    std::uint16_t tag = 0, type = 0;
    std::uint32_t count = 0;
    std::size_t at = 0;        // the 12-byte entry
    std::size_t value_at = 0;  // its value (inside the entry when 4 bytes or fewer)
    std::size_t bytes = 0;
};

// One parsed directory. Entries of unknown type are missing from the list, so its size can be
// below the stored count; end is computed from the stored count and covers them all the same.
struct Dir {
    std::size_t at = 0;
    std::size_t end = 0;      // past the entries and the next-directory offset (if present)
    std::size_t next_at = 0;  // the next-directory offset's position, 0 when the block ends before it
    std::uint32_t next = 0;
    std::vector<Entry> entries;

    // Returns the first entry when a tag is repeated. The pointer refers into entries, so it holds
    // only while this Dir lives and its list is unchanged.
    const Entry* find(std::uint16_t tag) const {
        for (const Entry& e : entries) {
            if (e.tag == tag) return &e;
        }
        return nullptr;
    }
};

std::string hex_tag(std::uint16_t tag) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", tag);
    return text;
}

// A directory of the block; name ("the GPS directory") is for the messages. A directory that
// does not fit in the block is Damaged; an entry whose value does not is left out, and noted
// in skips when given.
Dir read_dir(const View& v, std::size_t at, const std::string& name, std::vector<Skip>* skips) {
    const std::size_t size = v.d.size();
    if (at < 8 || at > size || size - at < 2) throw Damaged{name + " lies past the end of the block"};
    const std::size_t count = v.u16(at);
    if ((size - at - 2) / 12 < count) throw Damaged{name + " runs past the end of the block"};
    Dir dir;
    dir.at = at;
    dir.end = at + 2 + 12 * count;
    if (size - dir.end >= 4) {
        dir.next_at = dir.end;
        dir.next = v.u32(dir.end);
        dir.end += 4;
    }
    dir.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Entry e;
        e.at = at + 2 + 12 * i;
        e.tag = v.u16(e.at);
        e.type = v.u16(e.at + 2);
        e.count = v.u32(e.at + 4);
        const std::size_t unit = type_size(e.type);
        if (unit == 0) continue;
        bool fits = e.count <= size / unit;
        if (fits) {
            e.bytes = unit * e.count;
            e.value_at = e.bytes <= 4 ? e.at + 8 : v.u32(e.at + 8);
            fits = e.value_at <= size && size - e.value_at >= e.bytes;
        }
        if (!fits) {
            if (skips) skips->push_back({at, e.at, e.tag, "tag " + hex_tag(e.tag) + " of " + name + " points past the end of the block"});
            continue;
        }
        dir.entries.push_back(e);
    }
    return dir;
}

// The directories of a block: the first (IFD0), the EXIF, GPS and interoperability ones, and
// the thumbnail's (IFD1), which is read leniently since it is never written back; with the
// entries left out because they cannot be read.
struct Layout {
    View view;
    Dir ifd0;
    std::optional<Dir> exif, gps, interop, ifd1;
    std::vector<Skip> skipped;
};

class Walker {
public:
    explicit Walker(const View& v) : v_(v) {}

    // Throws Damaged when the directory itself cannot be read.
    Dir dir(std::size_t at, const std::string& name, bool noted = true) {
        if (!seen_.insert(at).second) throw Damaged{name + " loops back to a directory read before"};
        return read_dir(v_, at, name, noted ? &skipped : nullptr);
    }

    // The directory that parent's entry tag points at, stored as one LONG, IFD or SHORT
    // number. nullopt when there is no such entry, or when the entry or the directory cannot
    // be read: the entry is then skipped, and with it what only it reaches.
    std::optional<Dir> sub(const Dir& parent, std::uint16_t tag, const std::string& name) {
        const Entry* e = parent.find(tag);
        if (!e) return std::nullopt;
        try {
            if (e->count != 1 || (e->type != kLong && e->type != kIfd && e->type != kShort)) {
                throw Damaged{name + " pointer is malformed"};
            }
            return dir(e->type == kShort ? v_.u16(e->value_at) : v_.u32(e->value_at), name);
        } catch (const Damaged& d) {
            skipped.push_back({parent.at, e->at, tag, d.why});
            return std::nullopt;
        }
    }

    std::vector<Skip> skipped;

private:
    View v_;
    std::set<std::size_t> seen_;
};

// The EXIF, GPS and interoperability directories below a first directory.
void read_subdirs(Walker& walk, Layout& l) {
    l.exif = walk.sub(l.ifd0, kExifPointer, "the EXIF directory");
    l.gps = walk.sub(l.ifd0, kGpsPointer, "the GPS directory");
    if (l.exif) l.interop = walk.sub(*l.exif, kInteropPointer, "the interoperability directory");
}

// Throws Damaged when the block has no TIFF header or its first directory cannot be read.
Layout read_layout(std::span<const std::uint8_t> block) {
    const std::optional<View> v = tiff_view(block);
    if (!v) throw Damaged{"it does not start with a TIFF header"};
    Walker walk(*v);
    Layout l{*v, walk.dir(v->u32(4), "the first directory"), {}, {}, {}, {}, {}};
    read_subdirs(walk, l);
    if (l.ifd0.next != 0) {
        try {
            l.ifd1 = walk.dir(l.ifd0.next, "the thumbnail directory", false);
        } catch (const Damaged&) {
            // A broken thumbnail directory is dropped with the thumbnail.
        }
    }
    l.skipped = std::move(walk.skipped);
    return l;
}

// A block with what cannot be read taken out: each directory that held a skipped entry is
// rewritten in place without it (its next-directory offset moved up, the freed bytes
// cleared), and directory pointers stored as SHORT become LONG, so that every later reader
// finds the block whole. Throws Damaged when the first directory cannot be read, or when
// nothing is left in it.
struct Cleaned {
    Bytes block;
    std::vector<Skip> skipped;
};
Cleaned clean(std::span<const std::uint8_t> source) {
    Layout l = read_layout(source);
    const View& v = l.view;
    Cleaned c{Bytes(source.begin(), source.end()), std::move(l.skipped)};
    const auto make_long = [&](const Dir& dir, std::uint16_t tag) {
        const Entry* e = dir.find(tag);
        if (!e || e->type != kShort) return;
        const std::uint32_t offset = v.u16(e->value_at);
        put16(c.block, e->at + 2, kLong, v.little);
        put32(c.block, e->at + 8, offset, v.little);
    };
    if (l.exif) make_long(l.ifd0, kExifPointer);
    if (l.gps) make_long(l.ifd0, kGpsPointer);
    if (l.interop) make_long(*l.exif, kInteropPointer);
    if (c.skipped.empty()) return c;

    std::map<std::size_t, std::set<std::size_t>> gone;  // directory -> entries left out
    for (const Skip& s : c.skipped) gone[s.dir_at].insert(s.entry_at);
    for (const auto& [at, entries] : gone) {
        const std::size_t count = v.u16(at);
        const std::size_t end = at + 2 + 12 * count;
        std::size_t to = at + 2;
        for (std::size_t from = at + 2; from < end; from += 12) {
            if (entries.contains(from)) continue;
            std::memmove(c.block.data() + to, c.block.data() + from, 12);
            to += 12;
        }
        const std::size_t left = (to - at - 2) / 12;
        if (at == v.u32(4) && left == 0) throw Damaged{reasons(c.skipped)};
        put16(c.block, at, static_cast<std::uint32_t>(left), v.little);
        std::size_t freed_end = end;
        if (c.block.size() - end >= 4) {  // the next-directory offset
            std::memmove(c.block.data() + to, c.block.data() + end, 4);
            to += 4;
            freed_end += 4;
        }
        std::fill(c.block.begin() + static_cast<std::ptrdiff_t>(to),
                  c.block.begin() + static_cast<std::ptrdiff_t>(freed_end), 0);
    }
    return c;
}

// Accepts the integer types a writer may have used, not just SHORT, and gives nullopt for anything
// outside 1 to 8, so callers can treat a result as valid.
std::optional<std::int64_t> read_orientation(const Layout& l) {
    const Entry* e = l.ifd0.find(kOrientation);
    if (!e || e->count != 1) return std::nullopt;
    std::int64_t value = 0;
    if (e->type == kShort) {
        value = l.view.u16(e->value_at);
    } else if (e->type == kLong) {
        value = l.view.u32(e->value_at);
    } else if (e->type == kSlong) {
        value = static_cast<std::int32_t>(l.view.u32(e->value_at));
    } else {
        return std::nullopt;
    }
    if (value < 1 || value > 8) return std::nullopt;
    return value;
}

// Rewrites a one-value Orientation entry as the SHORT value, whatever type it was stored as.
void set_orientation(Bytes& b, const Entry& e, int value, bool little) {
    put16(b, e.at + 2, kShort, little);
    put32(b, e.at + 8, 0, little);
    put16(b, e.at + 8, static_cast<std::uint32_t>(value), little);
}

// Offsets in the block count from the TIFF header, so the 6-byte marker has to go before parsing;
// left in, it would shift each offset by 6. A block without it passes through unchanged.
std::span<const std::uint8_t> without_prefix(std::span<const std::uint8_t> block) {
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) return block.subspan(6);
    return block;
}

// A resolution as a RATIONAL: whole numbers stay exact, others keep four decimals.
std::pair<std::uint32_t, std::uint32_t> rational(double value) {
    if (value == std::floor(value) && value < 4e9) return {static_cast<std::uint32_t>(value), 1};
    return {static_cast<std::uint32_t>(std::lround(std::min(value, 4e5) * 10000)), 10000};
}

// ---------------------------------------------------------------- owned directories

// A directory copied out of a block or file, values already in the byte order it will be
// written in, ready to be laid out anywhere.
struct OwnedDir;
struct OwnedEntry {
    std::uint16_t tag = 0, type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;
    std::unique_ptr<OwnedDir> child;     // for the directory pointers
    std::optional<std::uint32_t> fixed;  // a value that stays where it is in the file
};
struct OwnedDir {
    std::vector<OwnedEntry> entries;
    bool has(std::uint16_t tag) const {
        return std::any_of(entries.begin(), entries.end(), [tag](const OwnedEntry& e) { return e.tag == tag; });
    }
};

OwnedEntry own(const View& v, const Entry& e, bool little) {
    OwnedEntry o{e.tag, e.type, e.count, {}, nullptr, std::nullopt};
    o.value.assign(v.d.begin() + static_cast<std::ptrdiff_t>(e.value_at),
                   v.d.begin() + static_cast<std::ptrdiff_t>(e.value_at + e.bytes));
    const std::size_t unit = swap_unit(e.type);
    if (v.little != little && unit > 1) {
        for (std::size_t i = 0; i + unit <= o.value.size(); i += unit) {
            std::reverse(o.value.begin() + static_cast<std::ptrdiff_t>(i),
                         o.value.begin() + static_cast<std::ptrdiff_t>(i + unit));
        }
    }
    return o;
}

OwnedEntry pointer_to(std::uint16_t tag, OwnedDir dir) {
    OwnedEntry o{tag, kLong, 1, {}, std::make_unique<OwnedDir>(std::move(dir)), std::nullopt};
    return o;
}

// Adds an entry to dir, tag for tag with its own type and value. Pointers to directories are
// not copied (the directories they lead to are laid out anew). A maker note's inner offsets
// count from the start of the block and do not survive a move: it is kept only when in_place
// says the file holds the block at its own offsets, and then stays where it is.
void add_entry(const View& v, const Entry& e, bool little, bool in_place, OwnedDir& dir) {
    if (e.tag == kExifPointer || e.tag == kGpsPointer || e.tag == kInteropPointer || e.type == kIfd) return;
    if (e.tag == kMakerNote && e.bytes > 4) {
        if (in_place) dir.entries.push_back({e.tag, e.type, e.count, {}, nullptr, static_cast<std::uint32_t>(e.value_at)});
        return;
    }
    dir.entries.push_back(own(v, e, little));
}

OwnedDir own_dir(const View& v, const Dir& dir, bool little, bool in_place) {
    OwnedDir o;
    for (const Entry& e : dir.entries) add_entry(v, e, little, in_place, o);
    return o;
}

// The EXIF directory (with its interoperability one) and GPS directory of a layout, added to dir.
void add_subdirs(const Layout& l, bool little, bool in_place, OwnedDir& dir) {
    if (l.exif) {
        OwnedDir exif = own_dir(l.view, *l.exif, little, in_place);
        if (l.interop) {
            exif.entries.push_back(pointer_to(kInteropPointer, own_dir(l.view, *l.interop, little, in_place)));
        }
        dir.entries.push_back(pointer_to(kExifPointer, std::move(exif)));
    }
    if (l.gps) dir.entries.push_back(pointer_to(kGpsPointer, own_dir(l.view, *l.gps, little, in_place)));
}

// Whether a block has a maker note that is more than a few bytes (so it has an offset).
bool has_maker_note(const Layout& l) {
    for (const Dir* d : {&l.ifd0, l.exif ? &*l.exif : nullptr}) {
        const Entry* e = d ? d->find(kMakerNote) : nullptr;
        if (e && e->bytes > 4) return true;
    }
    return false;
}

// Lays dir out at the end of out (offsets count from out's start); returns its offset.
std::uint32_t emit(const OwnedDir& dir, bool little, std::vector<std::uint8_t>& out) {
    std::vector<const OwnedEntry*> sorted;
    for (const OwnedEntry& e : dir.entries) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->tag < b->tag; });
    if (out.size() % 2) out.push_back(0);
    const std::size_t at = out.size();
    out.resize(at + 2 + 12 * sorted.size() + 4, 0);
    put16(out, at, static_cast<std::uint32_t>(sorted.size()), little);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const OwnedEntry& e = *sorted[i];
        const std::size_t pos = at + 2 + 12 * i;
        put16(out, pos, e.tag, little);
        put16(out, pos + 2, e.type, little);
        put32(out, pos + 4, e.count, little);
        if (e.child) {
            put32(out, pos + 8, emit(*e.child, little, out), little);
        } else if (e.fixed) {
            put32(out, pos + 8, *e.fixed, little);
        } else if (e.value.size() <= 4) {
            std::copy(e.value.begin(), e.value.end(), out.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        } else {
            if (out.size() % 2) out.push_back(0);
            const std::size_t value_at = out.size();
            out.insert(out.end(), e.value.begin(), e.value.end());
            put32(out, pos + 8, static_cast<std::uint32_t>(value_at), little);
        }
    }
    if (out.size() > 0xFFFFFFF0u) throw Damaged{"it would not fit in a classic TIFF structure"};
    return static_cast<std::uint32_t>(at);
}

// ---------------------------------------------------------------- XMP

// Sets every value of the property name ("tiff:Orientation") in a packet, written either as an
// attribute (name="6") or as an element (<name>6</name>).
void set_xmp_property(std::string& xmp, const std::string& name, const std::string& value) {
    // Resuming at at + 1 works although replace changes the length, since the text up to the match
    // is untouched. A closing tag also contains the name, but it follows '/' and not '<', so it
    // falls through to continue.
    for (std::size_t at = xmp.find(name); at != std::string::npos; at = xmp.find(name, at + 1)) {
        std::size_t from = at + name.size();
        char close = 0;
        if (xmp.compare(from, 2, "=\"") == 0 || xmp.compare(from, 2, "='") == 0) {
            // Remembers which quote opened the attribute, so that the same one is looked for as
            // its end.
            close = xmp[from + 1];
            from += 2;
        } else if (at > 0 && xmp[at - 1] == '<' && from < xmp.size() && xmp[from] == '>') {
            close = '<';
            from += 1;
        } else {
            continue;
        }
        const std::size_t to = xmp.find(close, from);
        // No end for the value: the rest of the packet is left as it is, because there is no
        // telling how much to replace.
        if (to == std::string::npos) return;
        xmp.replace(from, to - from, value);
    }
}

}  // namespace

// ---------------------------------------------------------------- reading

int orientation_of(const Metadata& info) {
    const auto it = info.find(key::orientation);
    const auto* v = it != info.end() ? std::get_if<std::int64_t>(&it->second) : nullptr;
    return v && *v >= 1 && *v <= 8 ? static_cast<int>(*v) : 1;
}

std::optional<int> exif_orientation(std::span<const std::uint8_t> block) {
    try {
        if (const std::optional<std::int64_t> o = read_orientation(read_layout(without_prefix(block)))) return static_cast<int>(*o);
    } catch (const Damaged&) {
        // No readable first directory: no orientation.
    }
    return std::nullopt;
}

void mark_exif_upright(Bytes& tiff) {
    try {
        const Layout l = read_layout(tiff);
        if (const Entry* e = l.ifd0.find(kOrientation); e && e->count == 1) set_orientation(tiff, *e, 1, l.view.little);
    } catch (const Damaged&) {
        // Unreadable: the block is dropped when it is put into the metadata.
    }
}

void add_exif_metadata(std::span<const std::uint8_t> block, Metadata& info) {
    block = without_prefix(block);
    if (block.empty()) return;
    try {
        Cleaned c = clean(block);
        warn_skipped(c.skipped);
        if (auto o = read_orientation(read_layout(c.block))) info.try_emplace(key::orientation, *o);
        info[key::exif] = std::move(c.block);
    } catch (const Damaged& d) {
        warn_dropped(d.why);
    }
}

void add_tiff_page_metadata(std::span<const std::uint8_t> file, std::uint64_t ifd_offset, Metadata& info) {
    const std::optional<View> v = tiff_view(file);
    if (!v || ifd_offset > file.size()) return;
    try {
        Walker walk(*v);
        const Dir page = walk.dir(static_cast<std::size_t>(ifd_offset), "the page's directory");
        if (const Entry* x = page.find(kXmpTag); x && (x->type == 1 || x->type == 7) && x->bytes > 0) {
            const auto* p = reinterpret_cast<const char*>(file.data() + x->value_at);
            std::string xmp(p, x->bytes);
            xmp.erase(std::find(xmp.begin(), xmp.end(), '\0'), xmp.end());
            if (!xmp.empty()) info[key::xmp] = std::move(xmp);
        }
        Layout l{*v, page, {}, {}, {}, {}, {}};
        read_subdirs(walk, l);
        if (auto o = read_orientation(l)) info.try_emplace(key::orientation, *o);  // also when stored as LONG

        OwnedDir root;
        bool described = false;  // more than the orientation and resolution every TIFF may state
        for (const Entry& e : page.entries) {
            if (!travels(e.tag, e.type) || e.tag == kMakerNote) continue;
            described = described || (e.tag != kOrientation && e.tag != kXResolution && e.tag != kYResolution &&
                                      e.tag != kResolutionUnit);
            root.entries.push_back(own(*v, e, v->little));
        }
        add_subdirs(l, v->little, false, root);
        // What the page's own entries that stay with the file lack is libtiff's business.
        std::erase_if(walk.skipped, [&page](const Skip& s) {
            return s.dir_at == page.at && s.tag != kExifPointer && s.tag != kGpsPointer && !travels(s.tag, 0);
        });
        warn_skipped(walk.skipped);
        if (!described && !l.exif && !l.gps) return;
        std::vector<std::uint8_t> block = v->little ? std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}
                                                    : std::vector<std::uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8};
        emit(root, v->little, block);
        add_exif_metadata(block, info);
    } catch (const Damaged& d) {
        warn_dropped(d.why);
    }
}

std::optional<ExifFacts> exif_facts(const Bytes& block) {
    try {
        const Cleaned c = clean(without_prefix(block));
        const Layout l = read_layout(c.block);
        const View& v = l.view;
        const auto text = [&v](const Dir* dir, std::uint16_t tag) {
            const Entry* e = dir ? dir->find(tag) : nullptr;
            if (!e || e->type != 2) return std::string();
            std::string s(reinterpret_cast<const char*>(v.d.data() + e->value_at), e->bytes);
            s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
        const auto ratio = [&v](const Dir* dir, std::uint16_t tag) -> std::optional<double> {
            const Entry* e = dir ? dir->find(tag) : nullptr;
            if (!e || e->type != kRational || e->count < 1) return std::nullopt;
            const std::uint32_t num = v.u32(e->value_at), den = v.u32(e->value_at + 4);
            if (den == 0) return std::nullopt;
            return static_cast<double>(num) / den;
        };
        const Dir* exif = l.exif ? &*l.exif : nullptr;
        ExifFacts f;
        f.make = text(&l.ifd0, 0x010F);
        f.model = text(&l.ifd0, 0x0110);
        f.date_taken = text(exif, 0x9003);
        if (f.date_taken.empty()) f.date_taken = text(&l.ifd0, 0x0132);
        char buffer[32];
        if (auto t = ratio(exif, 0x829A); t && *t > 0) {
            if (*t < 1) {
                std::snprintf(buffer, sizeof buffer, "1/%.0f s", 1 / *t);
            } else {
                std::snprintf(buffer, sizeof buffer, "%g s", *t);
            }
            f.exposure = buffer;
        }
        if (auto n = ratio(exif, 0x829D); n && *n > 0) {
            std::snprintf(buffer, sizeof buffer, "f/%.2g", *n);
            f.f_number = buffer;
        }
        if (const Entry* iso = exif ? exif->find(0x8827) : nullptr; iso && iso->count >= 1) {
            if (iso->type == kShort) f.iso = v.u16(iso->value_at);
            if (iso->type == kLong) f.iso = static_cast<long>(v.u32(iso->value_at));
        }
        f.has_gps = l.gps && l.gps->find(0x0002) && l.gps->find(0x0004);
        return f;
    } catch (const Damaged&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- writing

std::optional<Bytes> exif_for_writing(const Metadata& info, int width, int height, const SaveOptions& options) {
    const auto it = info.find(key::exif);
    const Bytes* stored = it != info.end() ? std::get_if<Bytes>(&it->second) : nullptr;
    if (!stored) return std::nullopt;
    const auto source = without_prefix(*stored);
    if (source.empty()) return std::nullopt;
    try {
        const Cleaned c = clean(source);
        warn_skipped(c.skipped);
        const Layout l = read_layout(c.block);
        Bytes b = c.block;
        const bool little = l.view.little;

        if (const Entry* e = l.ifd0.find(kOrientation); e && e->count == 1) set_orientation(b, *e, orientation_of(info), little);
        if (l.exif) {
            for (const auto& [tag, side] : {std::pair{kPixelXDimension, width}, {kPixelYDimension, height}}) {
                const Entry* e = l.exif->find(tag);
                if (!e || e->count != 1 || (e->type != kShort && e->type != kLong)) continue;
                put16(b, e->at + 2, kLong, little);
                put32(b, e->at + 8, static_cast<std::uint32_t>(side), little);
            }
        }
        const std::optional<RealPair> dpi = options.dpi;
        const bool has_dpi = dpi && std::isfinite(dpi->first) && std::isfinite(dpi->second) && dpi->first > 0 &&
                             dpi->second > 0;
        if (const Entry* e = l.ifd0.find(kResolutionUnit); e && e->count == 1 && e->type == kShort) {
            put16(b, e->value_at, has_dpi ? 2 : 1, little);  // inches, or no absolute unit
        }
        if (has_dpi) {
            for (const auto& [tag, value] : {std::pair{kXResolution, dpi->first}, {kYResolution, dpi->second}}) {
                const Entry* e = l.ifd0.find(tag);
                if (!e || e->count != 1 || e->type != kRational) continue;
                const auto [num, den] = rational(value);
                put32(b, e->value_at, num, little);
                put32(b, e->value_at + 4, den, little);
            }
        }

        // Drop the thumbnail: unlink IFD1, clear its bytes (a cropped-away part of the photo
        // must not travel on inside it), and cut the block after the last byte still used.
        if (l.ifd0.next_at) put32(b, l.ifd0.next_at, 0, little);
        std::vector<std::pair<std::size_t, std::size_t>> kept{{0, 8}};
        std::size_t kept_end = 8;
        for (const std::optional<Dir>* d : {&l.exif, &l.gps, &l.interop}) {
            if (*d) kept.emplace_back((*d)->at, (*d)->end);
        }
        kept.emplace_back(l.ifd0.at, l.ifd0.end);
        for (const Dir* d : {&l.ifd0, l.exif ? &*l.exif : nullptr, l.gps ? &*l.gps : nullptr,
                             l.interop ? &*l.interop : nullptr}) {
            if (!d) continue;
            for (const Entry& e : d->entries) {
                if (e.bytes > 4) kept.emplace_back(e.value_at, e.value_at + e.bytes);
            }
        }
        for (const auto& [from, to] : kept) kept_end = std::max(kept_end, to);
        const auto clear = [&b, &kept](std::size_t from, std::size_t to) {
            to = std::min(to, b.size());
            if (from >= to) return;
            for (const auto& [k_from, k_to] : kept) {
                if (from < k_to && k_from < to) return;  // shared with data that stays
            }
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to), 0);
        };
        if (l.ifd1) {
            const Dir& t = *l.ifd1;
            const Entry* offset = t.find(0x0201);   // JPEGInterchangeFormat
            const Entry* length = t.find(0x0202);   // JPEGInterchangeFormatLength
            if (offset && length && offset->count == 1 && length->count == 1 && offset->type == kLong &&
                length->type == kLong) {
                const std::size_t from = l.view.u32(offset->value_at), size = l.view.u32(length->value_at);
                if (from < b.size()) clear(from, from + std::min(size, b.size() - from));
            }
            const Entry* strips = t.find(0x0111);  // an uncompressed thumbnail
            const Entry* counts = t.find(0x0117);
            if (strips && counts && strips->count == 1 && counts->count == 1 &&
                (strips->type == kLong || strips->type == kShort) && (counts->type == kLong || counts->type == kShort)) {
                const std::size_t from = strips->type == kLong ? l.view.u32(strips->value_at) : l.view.u16(strips->value_at);
                const std::size_t size = counts->type == kLong ? l.view.u32(counts->value_at) : l.view.u16(counts->value_at);
                if (from < b.size()) clear(from, from + std::min(size, b.size() - from));
            }
            for (const Entry& e : t.entries) {
                if (e.bytes > 4) clear(e.value_at, e.value_at + e.bytes);
            }
            clear(t.at, t.end);
        }
        if (kept_end < b.size()) b.resize(kept_end + kept_end % 2);
        // The values are patched in place, which assumes each one's bytes belong to its entry
        // alone. In a block whose parts overlap (a value inside the header, a directory inside
        // another) the patched block can come out unreadable: such a block is not written.
        try {
            if (!clean(b).skipped.empty()) throw Damaged{};
        } catch (const Damaged&) {
            throw Damaged{"its parts overlap, so it cannot be fitted to the picture"};
        }
        return b;
    } catch (const Damaged& d) {
        warn_dropped(d.why);
        return std::nullopt;
    }
}

// Edits properties the packet already has and adds none, so a packet without them comes back
// unchanged.
std::optional<std::string> xmp_for_writing(const Metadata& info, int width, int height) {
    const auto it = info.find(key::xmp);
    const std::string* stored = it != info.end() ? std::get_if<std::string>(&it->second) : nullptr;
    if (!stored || stored->empty()) return std::nullopt;
    std::string xmp = *stored;
    set_xmp_property(xmp, "tiff:Orientation", std::to_string(orientation_of(info)));
    set_xmp_property(xmp, "exif:PixelXDimension", std::to_string(width));
    set_xmp_property(xmp, "exif:PixelYDimension", std::to_string(height));
    return xmp;
}

Bytes tiff_file_start(const std::optional<Bytes>& exif) {
    if (!exif) return {};
    try {
        if (has_maker_note(read_layout(*exif))) return *exif;
    } catch (const Damaged&) {
        // add_metadata_to_tiff says why it is dropped.
    }
    return {};
}

void add_metadata_to_tiff(std::vector<std::uint8_t>& file, const std::optional<Bytes>& exif,
                          const std::optional<std::string>& xmp) {
    if (!exif && !xmp) return;
    const std::optional<View> v = tiff_view(file);
    if (!v) return;
    OwnedDir root;
    bool added = false;
    try {
        Walker walk(*v);
        root = own_dir(*v, walk.dir(v->u32(4), "the file's directory"), v->little, false);
    } catch (const Damaged&) {
        return;  // not a file we wrote: leave it alone
    }
    if (exif) {
        try {
            const Layout l = read_layout(*exif);
            // The file starts with the block (see tiff_file_start): what the block holds is
            // in the file at the same offsets.
            const bool in_place = exif->size() <= file.size() && (*exif)[0] == file[0] &&
                                  std::equal(exif->begin() + 8, exif->end(), file.begin() + 8);
            OwnedDir extra;
            for (const Entry& e : l.ifd0.entries) {
                if (travels(e.tag, e.type) && !root.has(e.tag)) add_entry(l.view, e, v->little, in_place, extra);
            }
            add_subdirs(l, v->little, in_place, extra);
            for (OwnedEntry& e : extra.entries) root.entries.push_back(std::move(e));
            added = added || !extra.entries.empty();
        } catch (const Damaged& d) {
            warn_dropped(d.why);
        }
    }
    if (xmp && !root.has(kXmpTag) && xmp->size() < 0x7FFFFFFF) {
        OwnedEntry e{kXmpTag, 1, static_cast<std::uint32_t>(xmp->size()), Bytes(xmp->begin(), xmp->end()), nullptr,
                     std::nullopt};
        root.entries.push_back(std::move(e));
        added = true;
    }
    if (!added) return;
    const std::size_t size = file.size();
    try {
        const std::uint32_t at = emit(root, v->little, file);
        put32(file, 4, at, v->little);
    } catch (const Damaged& d) {
        file.resize(size);
        warn_dropped(d.why);
    }
}

}  // namespace plume
