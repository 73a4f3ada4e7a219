// SPDX-License-Identifier: MIT
// Lossless JPEG transforms on libjpeg-turbo's coefficient interface: jpeg_read_coefficients
// gives every component's quantised DCT blocks, they are moved into arrays of the result's
// shape, and jpeg_write_coefficients entropy-codes them again with the file's own
// quantisation tables. The pixels are never computed.
//
// Moving a block with its pixels: a block holds F(u, v), u the horizontal and v the vertical
// frequency, of cos((2x+1)u pi/16) cos((2y+1)v pi/16). Mirroring x to 7 - x turns the first
// factor into (-1)^u times itself, so a left-right mirror negates the odd horizontal
// frequencies and a top-bottom mirror the odd vertical ones; swapping x and y swaps u and v,
// so a transpose of the pixels is a transpose of the coefficients (and of the quantisation
// tables with them). A picture's blocks move as its pixels do (jpeg_transform_plan.h), which
// is exact only where the block grid lands on the result's left and top edges.
//
// The file is coded as it was: progressive stays progressive, a restart interval is kept,
// optimised Huffman tables are optimised again and the standard ones stay standard, so the
// size hardly changes. Its markers are copied in their order (see the header for what is
// fitted).
//
// libjpeg reports errors by calling a handler that must not return; as in codec_jpeg.cpp it
// longjmps back to `guarded`, and the reason becomes a plume::Error once libjpeg's frames are
// gone. Code between setjmp and a possible longjmp keeps no automatic objects with
// destructors. Damage that libjpeg would paper over (data ending early, a bad Huffman code, a
// lost restart marker) fails here: a lossless copy must not bake it in.
#include "plume/jpeg_transform.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/codecs/codec.h"
#include "raster/codecs/exif.h"
#include "raster/codecs/libjpeg_support.h"
#include "plume/exif.h"
#include "raster/codecs/jpeg_huffman.h"
#include "raster/codecs/jpeg_transform_plan.h"
#include "raster/file_map.h"
#include "raster/file_write.h"
#include "raster/huge_pages.h"
#include "plume/parallel.h"
#include "plume/warnings.h"

namespace plume {

namespace {

// The working memory the JPEG decoder may use for its coefficient buffers. A transform holds
// the file's coefficients and the result's, each held to it.
long long working_budget() { return limits().working_memory; }

// More scans than any real file has (the decoder's limit).
constexpr int kMaxScans = 1000;
constexpr int kTooManyScans = -1;  // pseudo message codes (libjpeg's are small non-negative numbers)
constexpr int kTooMuchMemory = -2;

constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // and its NUL
constexpr std::size_t kMaxMarkerData = 65533;                  // a marker's length field counts itself

std::string quote_name(const std::string& path) {
    return "\"" + std::filesystem::path(path).filename().string() + "\"";
}

// ---------------------------------------------------------------- errors

using detail::guarded;
using detail::jpeg_fail_now;
using detail::libjpeg_reason;
using ErrorManager = detail::JpegErrors;

// Warnings are repairs libjpeg made. Those that stand for lost data fail; the others (stray
// bytes before a marker, an odd but complete progression) leave the coefficients whole.
void on_warning(j_common_ptr cinfo) {
    switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC: jpeg_fail_now(cinfo);
        default: ++cinfo->err->num_warnings;
    }
}

void install(ErrorManager& err) { detail::install_jpeg_errors(err, on_warning); }

std::string memory_problem() {
    return "the picture needs more than " + std::to_string(working_budget() >> 20) +
           " MB of working memory to be transformed without loss";
}

Error read_error(const ErrorManager& err) {
    switch (err.code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER: return Error("JPEG data ends early");
        case kTooManyScans: return Error("JPEG data is damaged: more than " + std::to_string(kMaxScans) + " scans");
        case JERR_OUT_OF_MEMORY:
        case JERR_NO_BACKING_STORE:
        case kTooMuchMemory: return Error("cannot transform this JPEG without loss: " + memory_problem());
        default: return Error("JPEG data is damaged: " + libjpeg_reason(err));
    }
}

// Stops a file with too many scans while jpeg_read_coefficients reads them.
struct ScanLimit {
    jpeg_progress_mgr pub{};  // first, so libjpeg's pointer to it is a pointer to us
    const jpeg_decompress_struct* cinfo = nullptr;

    static void check(j_common_ptr common) {
        const ScanLimit& self = *reinterpret_cast<const ScanLimit*>(common->progress);
        if (self.cinfo->input_scan_number > kMaxScans) {
            ErrorManager& err = detail::jpeg_errors_of(common);
            err.code = kTooManyScans;
            std::longjmp(err.jump, 1);
        }
    }
};

// ---------------------------------------------------------------- libjpeg's state

// Huge pages for the coefficient arrays jpeg_read_coefficients makes: a 24-megapixel photo
// needs 72 MB of them, and faulting that in 4 KiB pages costs a third of the transform. The
// arrays are asked for and made through the memory manager's public methods, which are
// wrapped here to note each array and, once it is made and before any block is decoded into
// it, to hint its memory (see prefer_huge_pages).
struct ArrayHints {
    struct Noted {
        jvirt_barray_ptr array;
        JDIMENSION blocks_per_row, rows;
    };
    std::vector<Noted> noted;  // reserved up front: nothing is allocated while libjpeg may jump
    jvirt_barray_ptr (*request)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION, JDIMENSION) = nullptr;
    void (*realize)(j_common_ptr) = nullptr;

    static ArrayHints& of(j_common_ptr cinfo) { return *static_cast<ArrayHints*>(cinfo->client_data); }

    static jvirt_barray_ptr request_array(j_common_ptr cinfo, int pool, boolean pre_zero, JDIMENSION blocks_per_row,
                                          JDIMENSION rows, JDIMENSION max_access) {
        ArrayHints& self = of(cinfo);
        jvirt_barray_ptr array = (*self.request)(cinfo, pool, pre_zero, blocks_per_row, rows, max_access);
        if (pre_zero && self.noted.size() < self.noted.capacity()) self.noted.push_back({array, blocks_per_row, rows});
        return array;
    }

    static void realize_arrays(j_common_ptr cinfo) {
        ArrayHints& self = of(cinfo);
        (*self.realize)(cinfo);
        for (const Noted& n : self.noted) {
            // Reading a row of a pre-zeroed array only zeroes it; the first and the last row
            // tell whether the array lies in one piece.
            JBLOCKROW first = (*cinfo->mem->access_virt_barray)(cinfo, n.array, 0, 1, FALSE)[0];
            JBLOCKROW last = (*cinfo->mem->access_virt_barray)(cinfo, n.array, n.rows - 1, 1, FALSE)[0];
            if (last == first + static_cast<std::size_t>(n.rows - 1) * n.blocks_per_row) {
                detail::prefer_huge_pages(first, static_cast<std::size_t>(n.rows) * n.blocks_per_row * sizeof(JBLOCK));
            }
        }
        self.noted.clear();
    }

    void attach(jpeg_decompress_struct& cinfo) {
        noted.reserve(MAX_COMPONENTS);
        cinfo.client_data = this;
        request = cinfo.mem->request_virt_barray;
        realize = cinfo.mem->realize_virt_arrays;
        cinfo.mem->request_virt_barray = request_array;
        cinfo.mem->realize_virt_arrays = realize_arrays;
    }
};

// Heap-allocated and never moved: libjpeg keeps pointers into these.
struct Source {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    ScanLimit scan_limit;
    ArrayHints hints;
    Source() {
        install(err);
        cinfo.err = &err.pub;
        scan_limit.pub.progress_monitor = ScanLimit::check;
        scan_limit.cinfo = &cinfo;
    }
    ~Source() { jpeg_destroy_decompress(&cinfo); }  // safe on a never-created object
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
};

// Hands libjpeg's output to an Output. A failing Output (a full disk) throws; the exception is
// kept and rethrown once libjpeg is done, as it must not pass through libjpeg's frames.
using Destination = detail::JpegDestination;

struct Target : detail::JpegCompressor {
    Destination dest;
    Target() : JpegCompressor(on_warning) {}
};

// ---------------------------------------------------------------- the opened file

// Blocks of one component's coefficient array, padded to whole MCUs as libjpeg keeps them.
long long padded_blocks(long long width_in_blocks, long long height_in_blocks, int h, int v) {
    const auto up = [](long long n, int m) { return m > 0 ? (n + m - 1) / m * m : n; };
    return up(width_in_blocks, h) * up(height_in_blocks, v);
}

long long ceil_div(long long a, long long b) { return (a + b - 1) / b; }

struct Opened {
    std::unique_ptr<Source> source;
    Metadata info;  // as the decoder reads it from the headers
    detail::JpegPlan plan;
};

Opened open_source(const FileData& data, const JpegTransform& transform) {
    Opened o;
    // The decoder's own reading of the headers: its checks of size and colour space, its
    // messages, and the metadata the writers fit.
    if (!find_codec("JPEG")->sniff(std::span(data->data(), std::min<std::size_t>(data->size(), 64)))) {
        throw Error(data->empty() ? "the JPEG data is empty" : "the data is not a JPEG file");
    }
    o.info = open_jpeg(data)->header_metadata().value_or(Metadata{});

    o.source = std::make_unique<Source>();
    Source& s = *o.source;
    const std::uint8_t* bytes = data->data();
    const auto size = static_cast<unsigned long>(data->size());
    const bool ok = guarded(s.err, [&s, bytes, size] {
        jpeg_create_decompress(&s.cinfo);
        jpeg_mem_src(&s.cinfo, bytes, size);
        for (int m = JPEG_APP0; m <= JPEG_APP0 + 15; ++m) jpeg_save_markers(&s.cinfo, m, 0xFFFF);
        jpeg_save_markers(&s.cinfo, JPEG_COM, 0xFFFF);
        jpeg_read_header(&s.cinfo, TRUE);
    });
    if (!ok) throw read_error(s.err);

    const jpeg_decompress_struct& c = s.cinfo;
    const std::int64_t orientation = orientation_of(o.info);
    const int grid_x = DCTSIZE * c.max_h_samp_factor, grid_y = DCTSIZE * c.max_v_samp_factor;
    o.plan = detail::plan_jpeg_transform(static_cast<int>(c.image_width), static_cast<int>(c.image_height), grid_x,
                                         grid_y, orientation, transform);
    if (o.plan.problem.empty()) {
        // Both coefficient arrays, before any scan is read: a small file claiming a huge
        // picture is refused at once.
        const bool swap = o.plan.turn.swap;
        const int max_h = swap ? c.max_v_samp_factor : c.max_h_samp_factor;
        const int max_v = swap ? c.max_h_samp_factor : c.max_v_samp_factor;
        long long source = 0, result = 0;
        for (int i = 0; i < c.num_components; ++i) {
            const jpeg_component_info& comp = c.comp_info[i];
            source += padded_blocks(comp.width_in_blocks, comp.height_in_blocks, comp.h_samp_factor, comp.v_samp_factor);
            const int h = swap ? comp.v_samp_factor : comp.h_samp_factor;
            const int v = swap ? comp.h_samp_factor : comp.v_samp_factor;
            result += padded_blocks(ceil_div(1LL * o.plan.width * h, DCTSIZE * max_h),
                                    ceil_div(1LL * o.plan.height * v, DCTSIZE * max_v), h, v);
        }
        const long long limit = working_budget() / static_cast<long long>(sizeof(JBLOCK));
        if (source > limit || result > limit) o.plan.problem = memory_problem();
    }
    return o;
}

JpegTransformCheck check_of(const Opened& o) {
    return {o.plan.problem.empty(), o.plan.problem, o.plan.width, o.plan.height};
}

// ---------------------------------------------------------------- moving blocks

// How a block's coefficients move: transposed or not, then each coefficient of row r (the
// result's vertical frequency) and column k negated where negate[r][k] is set (-1, else 0).
struct BlockMove {
    bool swap = false;
    bool any_sign = false;
    alignas(16) JCOEF negate[DCTSIZE][DCTSIZE] = {};

    explicit BlockMove(detail::Orient t) : swap(t.swap) {
        // The result's (k, r) holds the source's (k, r), or (r, k) when transposed; its sign
        // follows the source's frequencies: odd across mirrored in x, odd down mirrored in y.
        for (int r = 0; r < DCTSIZE; ++r) {
            for (int k = 0; k < DCTSIZE; ++k) {
                const int across = swap ? r : k, down = swap ? k : r;
                const bool odd = ((t.flip_x && (across & 1)) != 0) != ((t.flip_y && (down & 1)) != 0);
                negate[r][k] = odd ? -1 : 0;
                any_sign = any_sign || odd;
            }
        }
    }

    void operator()(const JCOEF* src, JCOEF* dst) const {
#if defined(__SSE2__)
        __m128i r[DCTSIZE];
        for (int i = 0; i < DCTSIZE; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * DCTSIZE));
        if (swap) transpose(r);
        for (int i = 0; i < DCTSIZE; ++i) {
            if (any_sign) {
                const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(negate[i]));
                r[i] = _mm_sub_epi16(_mm_xor_si128(r[i], m), m);  // -x where m is all ones
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * DCTSIZE), r[i]);
        }
#else
        for (int i = 0; i < DCTSIZE; ++i) {
            for (int k = 0; k < DCTSIZE; ++k) {
                const int v = swap ? src[k * DCTSIZE + i] : src[i * DCTSIZE + k];
                dst[i * DCTSIZE + k] = static_cast<JCOEF>(negate[i][k] ? -v : v);
            }
        }
#endif
    }

#if defined(__SSE2__)
    // Transposes eight rows of eight 16-bit values in three rounds of interleaving.
    static void transpose(__m128i* r) {
        const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
        const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
        const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
        const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
        const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
        const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
        const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
        r[0] = _mm_unpacklo_epi64(b0, b4);
        r[1] = _mm_unpackhi_epi64(b0, b4);
        r[2] = _mm_unpacklo_epi64(b1, b5);
        r[3] = _mm_unpackhi_epi64(b1, b5);
        r[4] = _mm_unpacklo_epi64(b2, b6);
        r[5] = _mm_unpackhi_epi64(b2, b6);
        r[6] = _mm_unpacklo_epi64(b3, b7);
        r[7] = _mm_unpackhi_epi64(b3, b7);
    }
#endif
};

// One component's arrays: row pointers into libjpeg's (fully resident) virtual arrays.
struct ComponentMove {
    std::vector<JBLOCKROW> from;  // the source's block rows
    std::vector<JBLOCKROW> to;    // the result's, padding rows included
    long long from_width = 0;     // real source blocks per row (the rest is padding)
    long long to_width = 0;       // result blocks per row, padding included
    long long real_width = 0;     // the result's real blocks per row and rows
    long long real_height = 0;
    int h = 1, v = 1;             // the source component's blocks per grid cell
    detail::SymbolCounts* ac = nullptr;  // where the result's AC symbols are counted, if they are
};

// Tiles of 8 x 8 blocks keep a quarter turn's column-wise reads within a few kilobytes.
constexpr int kTileBlocks = 8;

// Fills the result's block rows [row0, row1), counting their AC symbols into ac when given.
void move_blocks(const ComponentMove& m, const detail::JpegPlan& plan, int grid_x, int grid_y, int row0, int row1,
                 detail::SymbolCounts* ac) {
    const detail::Orient t = plan.turn;
    const BlockMove move(t);
    const long long from_height = static_cast<long long>(m.from.size());
    // The source block for result block (col, row): its x comes from the result's column
    // unless the turn swaps the axes.
    const auto copy = [&](long long col, long long row) {
        const long long nx = t.swap ? row : col, ny = t.swap ? col : row;
        const long long sx = detail::source_block(plan.origin_x, grid_x, m.h, t.flip_x, nx);
        const long long sy = detail::source_block(plan.origin_y, grid_y, m.v, t.flip_y, ny);
        JCOEF* dst = m.to[static_cast<std::size_t>(row)][col];
        if (sx < 0 || sy < 0 || sx >= m.from_width || sy >= from_height) {
            std::memset(dst, 0, sizeof(JBLOCK));  // padding past the source's blocks
        } else {
            move(m.from[static_cast<std::size_t>(sy)][sx], dst);
        }
        if (ac && col < m.real_width && row < m.real_height) detail::count_ac_symbols(dst, *ac);
    };
    if (!t.swap) {
        for (long long row = row0; row < row1; ++row)
            for (long long col = 0; col < m.to_width; ++col) copy(col, row);
        return;
    }
    for (long long r0 = row0; r0 < row1; r0 += kTileBlocks) {
        const long long r1 = std::min<long long>(r0 + kTileBlocks, row1);
        for (long long c0 = 0; c0 < m.to_width; c0 += kTileBlocks) {
            const long long c1 = std::min<long long>(c0 + kTileBlocks, m.to_width);
            for (long long row = r0; row < r1; ++row)
                for (long long col = c0; col < c1; ++col) copy(col, row);
        }
    }
}

// Counts the DC symbols of a sequential, single-scan result, in the order the encoder codes
// its blocks: MCU by MCU (each component's h x v blocks in turn), each DC coded as the
// difference from the component's previous one, restarting from 0 after every restart
// interval. Blocks past a component's edge inside the last MCUs are coded with the previous
// DC (difference 0) and no AC coefficients.
void count_dc_symbols(const jpeg_compress_struct& d, const std::vector<ComponentMove>& moves,
                      std::array<detail::SymbolCounts, NUM_HUFF_TBLS>& dc,
                      std::array<detail::SymbolCounts, NUM_HUFF_TBLS>& ac) {
    const int n = d.num_components;
    int max_h = 1, max_v = 1;
    for (int i = 0; i < n; ++i) {
        max_h = std::max(max_h, d.comp_info[i].h_samp_factor);
        max_v = std::max(max_v, d.comp_info[i].v_samp_factor);
    }
    const bool single = n == 1;  // one component is coded block by block, without MCU padding
    const long long across = single ? moves[0].real_width : ceil_div(d.image_width, DCTSIZE * max_h);
    const long long down = single ? moves[0].real_height : ceil_div(d.image_height, DCTSIZE * max_v);
    std::array<int, MAX_COMPONENTS> last{};
    long long mcu = 0;
    for (long long my = 0; my < down; ++my) {
        for (long long mx = 0; mx < across; ++mx, ++mcu) {
            if (d.restart_interval && mcu > 0 && mcu % d.restart_interval == 0) last.fill(0);
            for (int i = 0; i < n; ++i) {
                const jpeg_component_info& comp = d.comp_info[i];
                const ComponentMove& m = moves[static_cast<std::size_t>(i)];
                const int h = single ? 1 : comp.h_samp_factor, v = single ? 1 : comp.v_samp_factor;
                for (int y = 0; y < v; ++y) {
                    for (int x = 0; x < h; ++x) {
                        const long long bx = mx * h + x, by = my * v + y;
                        int value = last[static_cast<std::size_t>(i)];
                        if (bx < m.real_width && by < m.real_height) {
                            value = m.to[static_cast<std::size_t>(by)][bx][0];
                        } else {
                            ++ac[static_cast<std::size_t>(comp.ac_tbl_no)][0x00];  // a padding block's end of block
                        }
                        ++dc[static_cast<std::size_t>(comp.dc_tbl_no)][static_cast<std::size_t>(
                            detail::dc_symbol(value - last[static_cast<std::size_t>(i)]))];
                        last[static_cast<std::size_t>(i)] = value;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------- markers

struct Marker {
    int code;
    const JOCTET* data;
    unsigned size;
};

bool starts_with(const jpeg_marker_struct& m, const char* text, std::size_t length) {
    return m.data_length >= length && std::memcmp(m.data, text, length) == 0;
}

UINT16 density(double dpi) { return static_cast<UINT16>(std::clamp(std::lround(dpi), 1L, 65535L)); }

// The markers to write after the frame's own, in the file's order, with EXIF, XMP and JFIF
// fitted into the byte vectors given.
std::vector<Marker> fitted_markers(const jpeg_decompress_struct& c, const Opened& o, const JpegTransform& t,
                                   Bytes& exif, Bytes& xmp, Bytes& jfif) {
    const detail::JpegPlan& plan = o.plan;
    Metadata info = o.info;
    if (t.upright) info[key::orientation] = std::int64_t{1};
    SaveOptions options;
    options.dpi = t.dpi;
    if (!options.dpi) {
        options.dpi = get_dpi(o.info);
        if (options.dpi && plan.turn.swap) options.dpi = RealPair{options.dpi->second, options.dpi->first};
    }

    std::vector<Marker> out;
    bool exif_seen = false, xmp_seen = false;
    const auto keep = [&out](int code, const Bytes& b) {
        if (!b.empty()) out.push_back({code, b.data(), static_cast<unsigned>(b.size())});
    };
    for (const jpeg_marker_struct* m = c.marker_list; m; m = m->next) {
        const Marker as_is{m->marker, m->data, m->data_length};
        if (m->marker == JPEG_APP0 && starts_with(*m, "JFIF\0", 5) && m->data_length >= 14) {
            // Density, in the file's unit or the new dpi; the thumbnail cannot be known to
            // show the result, so it goes.
            jfif.assign(m->data, m->data + 14);
            if (t.dpi) {
                const UINT16 x = density(t.dpi->first), y = density(t.dpi->second);
                jfif[7] = 1;
                jfif[8] = static_cast<JOCTET>(x >> 8), jfif[9] = static_cast<JOCTET>(x);
                jfif[10] = static_cast<JOCTET>(y >> 8), jfif[11] = static_cast<JOCTET>(y);
            } else if (plan.turn.swap) {
                std::swap(jfif[8], jfif[10]);
                std::swap(jfif[9], jfif[11]);
            }
            jfif[12] = jfif[13] = 0;
            keep(m->marker, jfif);
        } else if (m->marker == JPEG_APP0 && starts_with(*m, "JFXX\0", 5)) {
            // a JFIF extension: only ever a thumbnail
        } else if (m->marker == JPEG_APP0 + 14 && starts_with(*m, "Adobe", 5)) {
            out.push_back(as_is);  // says how the colour components are stored
        } else if (m->marker == JPEG_APP0 + 2 && starts_with(*m, "ICC_PROFILE\0", 12)) {
            if (!t.strip_icc) out.push_back(as_is);
        } else if (m->marker == JPEG_APP0 + 2 && starts_with(*m, "MPF\0", 4)) {
            // An index of further pictures (a gain map, a preview) stored after the end of
            // this one; those are not copied, and its offsets would point past the new end.
            warn("multi-picture data dropped: the gain map or preview after the main picture is not transformed");
        } else if (t.strip_metadata) {
            // EXIF, XMP, comments and everything else that only describes the picture
        } else if (m->marker == JPEG_APP0 + 1 && exif_seen && starts_with(*m, "Exif\0", 5)) {
            // A second EXIF segment continues the first (some writers spill a large thumbnail
            // into it) or repeats it: either way it describes the picture as it was.
        } else if (m->marker == JPEG_APP0 + 1 && starts_with(*m, "Exif\0", 5) && m->data_length >= 6) {
            exif_seen = true;  // the block the decoder reads; a damaged one was dropped there
            if (std::optional<Bytes> block = exif_for_writing(info, plan.width, plan.height, options)) {
                exif = {'E', 'x', 'i', 'f', 0, 0};
                exif.insert(exif.end(), block->begin(), block->end());
                if (exif.size() > kMaxMarkerData) {
                    warn("EXIF data dropped: too large for a JPEG marker (" + std::to_string(exif.size()) + " bytes)");
                    exif.clear();
                }
                keep(m->marker, exif);
            }
        } else if (m->marker == JPEG_APP0 + 1 && !xmp_seen && starts_with(*m, kXmpHeader, sizeof kXmpHeader) &&
                   m->data_length > sizeof kXmpHeader) {
            xmp_seen = true;
            if (std::optional<std::string> packet = xmp_for_writing(info, plan.width, plan.height)) {
                xmp.assign(kXmpHeader, kXmpHeader + sizeof kXmpHeader);
                xmp.insert(xmp.end(), packet->begin(), packet->end());
                if (xmp.size() > kMaxMarkerData) {
                    warn("XMP data dropped: too large for a JPEG marker (" + std::to_string(packet->size()) +
                         " bytes)");
                    xmp.clear();
                }
                keep(m->marker, xmp);
            } else {
                out.push_back(as_is);
            }
        } else {
            out.push_back(as_is);
        }
    }
    return out;
}

// Whether every Huffman table of the file is one of the standard ones jpeg_set_defaults gave
// target: then the result is coded with those, else with tables optimised for it.
bool standard_huffman_tables(const jpeg_decompress_struct& src, const jpeg_compress_struct& dst) {
    const auto same = [](const JHUFF_TBL* a, const JHUFF_TBL* b) {
        if (!b) return false;
        int count = 0;
        for (int i = 1; i <= 16; ++i) {
            if (a->bits[i] != b->bits[i]) return false;
            count += a->bits[i];
        }
        return count <= 256 && std::equal(a->huffval, a->huffval + count, b->huffval);
    };
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        if (const JHUFF_TBL* dc = src.dc_huff_tbl_ptrs[i]; dc && !same(dc, dst.dc_huff_tbl_ptrs[0]) &&
                                                         !same(dc, dst.dc_huff_tbl_ptrs[1])) {
            return false;
        }
        if (const JHUFF_TBL* ac = src.ac_huff_tbl_ptrs[i]; ac && !same(ac, dst.ac_huff_tbl_ptrs[0]) &&
                                                         !same(ac, dst.ac_huff_tbl_ptrs[1])) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- the transform

// A transform read and done, ready to be coded.
struct Job {
    Opened opened;
    std::unique_ptr<Target> target;          // libjpeg's compressor over the result's arrays
    std::vector<jvirt_barray_ptr> to_arrays;  // one per component
    Bytes exif, xmp, jfif;                    // fitted copies of the file's markers
    std::vector<Marker> markers;
    // Huffman tables fitted to the result, by table number (none: libjpeg's choice stands).
    std::array<std::optional<detail::HuffmanTable>, NUM_HUFF_TBLS> dc_tables, ac_tables;
};

// Reads the file's coefficients and moves them into the result's arrays. check_whole throws
// when the file was found shorter than when it was opened.
void prepare(Job& job, const JpegTransform& t, const std::function<void()>& check_whole) {
    Opened& o = job.opened;
    if (!o.plan.problem.empty()) throw Error("cannot transform this JPEG without loss: " + o.plan.problem);
    Source& s = *o.source;
    jpeg_decompress_struct& c = s.cinfo;
    jvirt_barray_ptr* from_arrays = nullptr;
    c.mem->max_memory_to_use = static_cast<long>(working_budget());
    c.progress = &s.scan_limit.pub;
    s.hints.attach(c);
    bool ok = guarded(s.err, [&c, &from_arrays] { from_arrays = jpeg_read_coefficients(&c); });
    check_whole();  // zeros where the file was cut make libjpeg fail: say why
    if (!ok) throw read_error(s.err);

    const detail::JpegPlan& plan = o.plan;
    const bool swap = plan.turn.swap;
    job.target = std::make_unique<Target>();
    Target& target = *job.target;
    jpeg_compress_struct& d = target.cinfo;

    const int n = c.num_components;
    std::vector<ComponentMove> moves(static_cast<std::size_t>(n));
    job.to_arrays.resize(static_cast<std::size_t>(n));
    jvirt_barray_ptr* to_arrays = job.to_arrays.data();
    bool own_tables = false;
    ok = guarded(target.err, [&c, &d, &target, &plan, &moves, to_arrays, from_arrays, swap, n, &own_tables] {
        jpeg_create_compress(&d);
        d.mem->max_memory_to_use = static_cast<long>(working_budget());
        d.dest = &target.dest.pub;
        jpeg_copy_critical_parameters(&c, &d);
        d.image_width = static_cast<JDIMENSION>(plan.width);
        d.image_height = static_cast<JDIMENSION>(plan.height);
        if (swap) {
            for (int i = 0; i < n; ++i) std::swap(d.comp_info[i].h_samp_factor, d.comp_info[i].v_samp_factor);
            for (JQUANT_TBL* q : d.quant_tbl_ptrs) {
                if (!q) continue;
                for (int r = 0; r < DCTSIZE; ++r) {
                    for (int k = r + 1; k < DCTSIZE; ++k) {
                        std::swap(q->quantval[r * DCTSIZE + k], q->quantval[k * DCTSIZE + r]);
                    }
                }
            }
        }
        // The file's own markers carry its JFIF and Adobe data (fitted_markers).
        d.write_JFIF_header = FALSE;
        d.write_Adobe_marker = FALSE;
        d.restart_interval = c.restart_interval;
        d.arith_code = c.arith_code;
        // Optimised tables are made here for a sequential result (libjpeg's own statistics
        // pass would cost more than the rest of the transform); a progressive one codes each
        // scan with tables libjpeg optimises for it.
        own_tables = !c.progressive_mode && !c.arith_code && n <= MAX_COMPS_IN_SCAN && !standard_huffman_tables(c, d);
        d.optimize_coding = FALSE;
        if (c.progressive_mode) jpeg_simple_progression(&d);

        const int max_h = swap ? c.max_v_samp_factor : c.max_h_samp_factor;
        const int max_v = swap ? c.max_h_samp_factor : c.max_v_samp_factor;
        for (int i = 0; i < n; ++i) {
            const jpeg_component_info& sc = c.comp_info[i];
            const jpeg_component_info& dc = d.comp_info[i];
            const long long width = ceil_div(1LL * plan.width * dc.h_samp_factor, DCTSIZE * max_h);
            const long long height = ceil_div(1LL * plan.height * dc.v_samp_factor, DCTSIZE * max_v);
            ComponentMove& m = moves[static_cast<std::size_t>(i)];
            m.to_width = ceil_div(width, dc.h_samp_factor) * dc.h_samp_factor;
            m.real_width = width;
            m.real_height = height;
            m.from_width = sc.width_in_blocks;
            m.h = sc.h_samp_factor;
            m.v = sc.v_samp_factor;
            m.from.resize(sc.height_in_blocks);
            m.to.resize(static_cast<std::size_t>(ceil_div(height, dc.v_samp_factor) * dc.v_samp_factor));
            to_arrays[i] = (*d.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE, FALSE,
                                                         static_cast<JDIMENSION>(m.to_width),
                                                         static_cast<JDIMENSION>(m.to.size()),
                                                         static_cast<JDIMENSION>(dc.v_samp_factor));
        }
        (*d.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&d));
        // The arrays are wholly in memory (libjpeg has no backing store here), so row
        // pointers taken now stay good.
        for (int i = 0; i < n; ++i) {
            ComponentMove& m = moves[static_cast<std::size_t>(i)];
            for (std::size_t r = 0; r < m.from.size(); ++r) {
                m.from[r] = (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), from_arrays[i],
                                                         static_cast<JDIMENSION>(r), 1, FALSE)[0];
            }
            for (std::size_t r = 0; r < m.to.size(); ++r) {
                m.to[r] = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), to_arrays[i],
                                                       static_cast<JDIMENSION>(r), 1, TRUE)[0];
            }
        }
    });
    // The result's arrays are fresh memory, about to be filled: huge pages spare most of
    // their page faults. libjpeg keeps each array in one piece when it can; any run of rows
    // that lies end to end is one range.
    for (const ComponentMove& m : moves) {
        std::size_t start = 0;
        for (std::size_t r = 1; r <= m.to.size(); ++r) {
            if (r < m.to.size() && m.to[r] == m.to[r - 1] + m.to_width) continue;
            detail::prefer_huge_pages(m.to[start], static_cast<std::size_t>(r - start) * m.to_width * sizeof(JBLOCK));
            start = r;
        }
    }
    if (!ok) {
        if (target.err.code == JERR_OUT_OF_MEMORY || target.err.code == JERR_NO_BACKING_STORE) {
            throw Error("cannot transform this JPEG without loss: " + memory_problem());
        }
        throw Error("cannot write the transformed JPEG: " + libjpeg_reason(target.err));
    }

    std::array<detail::SymbolCounts, NUM_HUFF_TBLS> dc_counts{}, ac_counts{};
    std::mutex counts_lock;
    const int grid_x = DCTSIZE * c.max_h_samp_factor, grid_y = DCTSIZE * c.max_v_samp_factor;
    for (int i = 0; i < n; ++i) {
        ComponentMove& m = moves[static_cast<std::size_t>(i)];
        if (own_tables) m.ac = &ac_counts[static_cast<std::size_t>(d.comp_info[i].ac_tbl_no)];
        const int rows = static_cast<int>(m.to.size());
        const int per_part = std::max(kTileBlocks, static_cast<int>((1 << 14) / std::max<long long>(m.to_width, 1)));
        detail::parallel_for(rows, per_part, kTileBlocks, [&](int r0, int r1) {
            detail::SymbolCounts part{};
            move_blocks(m, plan, grid_x, grid_y, r0, r1, m.ac ? &part : nullptr);
            if (!m.ac) return;
            const std::lock_guard guard(counts_lock);
            for (std::size_t k = 0; k < part.size(); ++k) (*m.ac)[k] += part[k];
        });
    }
    if (own_tables) {
        count_dc_symbols(d, moves, dc_counts, ac_counts);
        for (int i = 0; i < n; ++i) {
            const auto dc_no = static_cast<std::size_t>(d.comp_info[i].dc_tbl_no);
            const auto ac_no = static_cast<std::size_t>(d.comp_info[i].ac_tbl_no);
            // Every DC size gets a code, so that no difference the count above got wrong
            // could lack one (it costs next to nothing).
            for (int k = 0; k <= 11; ++k) dc_counts[dc_no][static_cast<std::size_t>(k)] |= 1;
            if (!job.dc_tables[dc_no]) job.dc_tables[dc_no] = detail::optimal_table(dc_counts[dc_no]);
            if (!job.ac_tables[ac_no]) job.ac_tables[ac_no] = detail::optimal_table(ac_counts[ac_no]);
        }
    }
    job.markers = fitted_markers(c, o, t, job.exif, job.xmp, job.jfif);
}

// Puts a fitted table in libjpeg's slot (allocating it when empty).
void install(jpeg_compress_struct& d, JHUFF_TBL*& slot, const std::optional<detail::HuffmanTable>& table) {
    if (!table) return;
    if (!slot) slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&d));
    std::copy(table->bits.begin(), table->bits.end(), slot->bits);
    std::copy(table->symbols.begin(), table->symbols.end(), slot->huffval);
    slot->sent_table = FALSE;
}

// Codes the prepared result into out.
void write_result(Job& job, const JpegTransform& t, Output& out) {
    Target& target = *job.target;
    jpeg_compress_struct& d = target.cinfo;
    const J_COLOR_SPACE space = job.opened.source->cinfo.jpeg_color_space;
    target.dest.out = &out;
    const bool ok = guarded(target.err, [&job, &t, &d, space] {
        if (t.dpi && job.jfif.empty() && (space == JCS_GRAYSCALE || space == JCS_YCbCr)) {
            // A new resolution for a file without a JFIF header: libjpeg writes one.
            d.write_JFIF_header = TRUE;
            d.density_unit = 1;
            d.X_density = density(t.dpi->first);
            d.Y_density = density(t.dpi->second);
        }
        for (int k = 0; k < NUM_HUFF_TBLS; ++k) {
            install(d, d.dc_huff_tbl_ptrs[k], job.dc_tables[static_cast<std::size_t>(k)]);
            install(d, d.ac_huff_tbl_ptrs[k], job.ac_tables[static_cast<std::size_t>(k)]);
        }
        jpeg_write_coefficients(&d, job.to_arrays.data());
        for (const Marker& m : job.markers) jpeg_write_marker(&d, m.code, m.data, m.size);
        jpeg_finish_compress(&d);
    });
    if (target.dest.failure) std::rethrow_exception(target.dest.failure);
    if (!ok) {
        if (target.err.code == JERR_OUT_OF_MEMORY) throw Error("not enough memory to write the transformed JPEG");
        throw Error("cannot write the transformed JPEG: " + libjpeg_reason(target.err));
    }
}

FileData borrowed(std::span<const std::uint8_t> bytes) {
    // The caller keeps the bytes for the whole call; the owner only marks the data present.
    return FileData(std::make_shared<const char>(0), bytes.data(), bytes.size());
}

}  // namespace

JpegTransformCheck check_jpeg_transform(std::span<const std::uint8_t> jpeg, const JpegTransform& transform) {
    return check_of(open_source(borrowed(jpeg), transform));
}

JpegTransformCheck check_jpeg_transform(const std::string& path, const JpegTransform& transform) {
    detail::OpenedFile file = detail::open_file_data(path, quote_name(path));
    return check_of(open_source(file.data, transform));
}

std::vector<std::uint8_t> transform_jpeg(std::span<const std::uint8_t> jpeg, const JpegTransform& transform) {
    Job job;
    job.opened = open_source(borrowed(jpeg), transform);
    prepare(job, transform, [] {});
    MemoryOutput out;
    out.bytes.reserve(jpeg.size() + jpeg.size() / 8);  // about the source's size: no regrowth
    write_result(job, transform, out);
    return std::move(out.bytes);
}

void transform_jpeg(const std::string& source, const std::string& target, const JpegTransform& transform) {
    detail::OpenedFile file = detail::open_file_data(source, quote_name(source));
    const auto check_whole = [&file, &source] {
        if (file.cut && file.cut->load()) throw Error(quote_name(source) + " became shorter while it was being read");
    };
    Job job;
    job.opened = open_source(file.data, transform);
    check_whole();
    // Everything is read and moved before the target is touched.
    prepare(job, transform, check_whole);
    detail::write_atomically(target, transform.cancel, [&](Output& out) { write_result(job, transform, out); });
}

}  // namespace plume
