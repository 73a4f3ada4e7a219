// SPDX-License-Identifier: MIT
// JPEG codec on libjpeg-turbo.
//
// libjpeg reports errors by calling a handler that must not return. A C++ exception must not
// travel through libjpeg's C frames, so the handler longjmps back to `guarded`, and the caller
// turns the recorded reason into a plume::Error once libjpeg's frames are gone. Code that runs
// between setjmp and a possible longjmp keeps no automatic objects with destructors.
//
// Damage policy: libjpeg repairs some damage inside the compressed data and warns (stray bytes
// before a marker, an odd progression); such files decode, as other readers show them. A file
// that ends before its end-of-image marker fails with "JPEG data ends early" rather than
// coming out padded with grey, and so does a single-scan file whose scan stops short at a
// marker: libjpeg would fill the rest with grey, which is no picture of the file. A
// multi-scan (progressive) file whose scans stop short keeps what its scans hold, as viewers
// show a partial download, and says so with "incomplete" = 1 in its metadata.
//
// Cost: multi-scan files need libjpeg's whole-image coefficient buffers (2 bytes per sample
// before the colour conversion). They are checked before any scan is read and refused beyond
// limits().working_memory, so a tiny file claiming a huge picture fails at once; libjpeg's own
// allocations are held to the same budget. A 100-megapixel 4:2:0 photo needs about 300 MB.
// Every fatal libjpeg error fails.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "raster/codecs/codec.h"
#include "raster/codecs/exif.h"
#include "raster/codecs/libjpeg_support.h"

#ifdef __linux__
#endif

namespace plume {

namespace {

// More scans than any real file has; a hostile progressive file could otherwise make us
// re-walk the whole coefficient buffer for each of an unbounded number of scans.
constexpr int kMaxScans = 1000;
// Pseudo message code for the scan limit (libjpeg's codes are small non-negative numbers).
constexpr int kTooManyScans = -1;

// Pseudo message code for a file over that budget.
constexpr int kTooMuchMemory = -2;

constexpr std::size_t kExifHeaderSize = 6;  // "Exif\0\0" before the TIFF structure
// The XMP packet's APP1 marker starts with this namespace and a NUL.
constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";
constexpr std::size_t kXmpHeaderSize = sizeof kXmpHeader;
constexpr std::size_t kMaxMarkerData = 65533;  // a marker's length field counts itself
// An ICC profile is split over at most 255 APP2 markers of at most this many bytes each.
constexpr std::size_t kIccBytesPerMarker = 65519;

// ---------------------------------------------------------------- error handling

using detail::guarded;
using detail::jpeg_errors_of;
using detail::jpeg_fail_now;
using detail::libjpeg_reason;
using ErrorManager = detail::JpegErrors;

// Warnings are repairs libjpeg made; all but the end of the data are accepted.
void on_warning(j_common_ptr cinfo) {
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) jpeg_fail_now(cinfo);
    if (cinfo->err->msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor) {
        jpeg_errors_of(cinfo).cut_short = true;
        if (!jpeg_has_multiple_scans(reinterpret_cast<j_decompress_ptr>(cinfo))) {
            cinfo->err->msg_code = JWRN_JPEG_EOF;
            jpeg_fail_now(cinfo);
        }
    }
    ++cinfo->err->num_warnings;
}

void install(ErrorManager& err) { detail::install_jpeg_errors(err, on_warning); }

// ---------------------------------------------------------------- reading helpers

std::uint16_t read16(const std::uint8_t* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t read32(const std::uint8_t* p, bool little) {
    return little ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                     std::uint32_t{p[3]} << 24)
                  : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                     std::uint32_t{p[3]});
}

// Resolution in dots per inch from the first image directory of an EXIF payload (a TIFF
// structure): XResolution and YResolution with ResolutionUnit (2 inch, the default; 3 cm).
std::optional<RealPair> exif_resolution(const Bytes& tiff) {
    const std::size_t size = tiff.size();
    if (size < 8) return std::nullopt;
    const std::uint8_t* p = tiff.data();
    bool little;
    if (p[0] == 'I' && p[1] == 'I') {
        little = true;
    } else if (p[0] == 'M' && p[1] == 'M') {
        little = false;
    } else {
        return std::nullopt;
    }
    if (read16(p + 2, little) != 42) return std::nullopt;
    const std::size_t ifd = read32(p + 4, little);
    if (ifd > size - 2) return std::nullopt;
    const std::size_t count = read16(p + ifd, little);

    std::optional<double> xres, yres;
    int unit = 2;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        if (at + 12 > size) break;
        const std::uint16_t tag = read16(p + at, little);
        const std::uint16_t type = read16(p + at + 2, little);
        const std::uint32_t n = read32(p + at + 4, little);
        if (n < 1) continue;
        if ((tag == 0x011A || tag == 0x011B) && type == 5) {  // RATIONAL, stored at an offset
            const std::size_t value = read32(p + at + 8, little);
            if (value + 8 > size) continue;
            const std::uint32_t num = read32(p + value, little), den = read32(p + value + 4, little);
            if (num == 0 || den == 0) continue;
            (tag == 0x011A ? xres : yres) = static_cast<double>(num) / den;
        } else if (tag == 0x0128 && type == 3) {  // SHORT, stored in place
            unit = read16(p + at + 8, little);
        }
    }
    if (!xres && !yres) return std::nullopt;
    if (!xres) xres = yres;
    if (!yres) yres = xres;
    if (unit == 3) return RealPair{*xres * 2.54, *yres * 2.54};
    if (unit == 2) return RealPair{*xres, *yres};
    return std::nullopt;  // 1: no absolute unit
}

// The luminance quantisation table of the JPEG standard (Annex K), in natural order.
constexpr std::array<int, 64> kStandardLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Estimates the quality setting the encoder used. Encoders of the common lineage scale the
// standard table by 5000/q (q < 50) or 200 - 2q (q >= 50) percent, rounding, and clamp to
// 1..255 (or 1..32767 for 16-bit tables). We rebuild that table for every q from 1 to 100
// and return the q whose table is nearest (smallest sum of absolute differences); tables
// from such encoders are matched exactly, other tables get the closest equivalent.
int estimate_quality(const JQUANT_TBL& table) {
    int largest = 0;
    for (int v : table.quantval) largest = std::max(largest, v);
    const long cap = largest > 255 ? 32767 : 255;
    int best_quality = 1;
    long best_distance = std::numeric_limits<long>::max();
    for (int q = 1; q <= 100; ++q) {
        const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
        long distance = 0;
        for (int i = 0; i < 64; ++i) {
            const long expected = std::clamp((kStandardLuminance[i] * scale + 50) / 100, 1L, cap);
            distance += std::labs(expected - static_cast<long>(table.quantval[i]));
        }
        if (distance < best_distance) {
            best_distance = distance;
            best_quality = q;
        }
    }
    return best_quality;
}

// ---------------------------------------------------------------- decoder

// Stops a file with too many scans. libjpeg calls it while it reads the scans of a
// multi-scan (progressive) file.
struct ScanLimit {
    jpeg_progress_mgr pub{};  // first, so libjpeg's pointer to it is a pointer to us
    const jpeg_decompress_struct* cinfo = nullptr;

    static void check(j_common_ptr common) {
        const ScanLimit& self = *reinterpret_cast<const ScanLimit*>(common->progress);
        if (self.cinfo->input_scan_number > kMaxScans) {
            ErrorManager& err = jpeg_errors_of(common);
            err.code = kTooManyScans;
            std::longjmp(err.jump, 1);
        }
    }
};

// libjpeg's state for one file. Heap-allocated and never moved: libjpeg keeps pointers into it.
struct Reader {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    ScanLimit scan_limit;
    JOCTET* icc = nullptr;  // from jpeg_read_icc_profile (malloc'd)
    unsigned int icc_size = 0;

    Reader() {
        install(err);
        cinfo.err = &err.pub;
        scan_limit.pub.progress_monitor = ScanLimit::check;
        scan_limit.cinfo = &cinfo;
    }
    ~Reader() {
        jpeg_destroy_decompress(&cinfo);  // safe on a never-created object (no memory manager)
        std::free(icc);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
};

Error read_error(const ErrorManager& err, const jpeg_decompress_struct& cinfo) {
    switch (err.code) {
    case JWRN_JPEG_EOF:
        return Error("JPEG data ends early");
    case kTooManyScans:
        return Error("JPEG data is damaged: more than " + std::to_string(kMaxScans) + " scans");
    case JERR_BAD_PRECISION:
        return Error("this JPEG stores " + std::to_string(err.pub.msg_parm.i[0]) +
                     "-bit samples; Plume reads only 8-bit JPEG");
    case JERR_IMAGE_TOO_BIG:
        check_dimensions(cinfo.image_width, cinfo.image_height);  // the usual message when over our limit
        return Error("JPEG image is too large: " + std::to_string(cinfo.image_width) + "x" +
                     std::to_string(cinfo.image_height) + " pixels");
    case JERR_EMPTY_IMAGE:
        return Error("JPEG data is damaged: the image has no width or height");
    case JERR_SOF_UNSUPPORTED:
        return Error("Plume cannot read this kind of JPEG (lossless or hierarchical coding)");
    case JERR_ARITH_NOTIMPL:
        return Error("Plume cannot read arithmetic-coded JPEG");
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case kTooMuchMemory:
        return Error("JPEG image needs more than " + std::to_string(limits().working_memory >> 20) +
                     " MB of working memory to decode (" + std::to_string(cinfo.image_width) + "x" +
                     std::to_string(cinfo.image_height) + " pixels in several scans)");
    default:
        return Error("JPEG data is damaged: " + libjpeg_reason(err));
    }
}

class JpegDecoder final : public SingleFrameDecoder {
public:
    explicit JpegDecoder(FileData data) : data_(std::move(data)) {
        start();
        const jpeg_decompress_struct& c = reader_->cinfo;
        check_dimensions(c.image_width, c.image_height);
        frame_.width = static_cast<int>(c.image_width);
        frame_.height = static_cast<int>(c.image_height);
        switch (c.jpeg_color_space) {
        case JCS_GRAYSCALE:
            frame_.mode = Mode::L;
            out_space_ = JCS_GRAYSCALE;
            break;
        case JCS_YCbCr:
        case JCS_RGB:
            frame_.mode = Mode::RGB;
            out_space_ = JCS_EXT_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            frame_.mode = Mode::CMYK;
            out_space_ = JCS_CMYK;
            // Adobe's writers store CMYK inverted (0 = full ink) and say so with their marker.
            invert_ = c.saw_Adobe_marker;
            break;
        default:
            throw Error("Plume cannot read JPEG images with " + std::to_string(c.num_components) +
                        " colour components");
        }
        collect_metadata();
        fresh_ = true;
    }

    FrameInfo frame_info() const override { return frame_; }
    std::optional<Metadata> header_metadata() override { return metadata_; }

    // libjpeg scales by 1/2, 1/4 or 1/8 inside the inverse DCT, skipping most of the work.
    bool reduce(int min_width, int min_height) override {
        const jpeg_decompress_struct& c = reader_->cinfo;
        unsigned denom = 1;
        while (denom < 8 && scaled(c.image_width, denom * 2) >= static_cast<JDIMENSION>(min_width) &&
               scaled(c.image_height, denom * 2) >= static_cast<JDIMENSION>(min_height))
            denom *= 2;
        if (denom == scale_denom_) return false;
        scale_denom_ = denom;
        frame_.width = static_cast<int>(scaled(c.image_width, denom));
        frame_.height = static_cast<int>(scaled(c.image_height, denom));
        return true;
    }

    Image decode() override {
        start_rows();
        Image image = Image::uninitialized(frame_.mode, frame_.width, frame_.height);
        constexpr int kBatch = 16;
        std::uint8_t* rows[kBatch];
        for (int y = 0; y < frame_.height;) {
            const int count = std::min(kBatch, frame_.height - y);
            for (int i = 0; i < count; ++i) rows[i] = image.mutable_row(y + i);
            y += read_rows(rows, count);
        }
        image.info() = metadata_;
        if (reader_->err.cut_short) image.info()["incomplete"] = std::int64_t{1};
        return image;
    }

    bool reads_rows() const override { return true; }

    void start_rows() override {
        if (!fresh_) start();  // a second decode reads the file again from its start
        fresh_ = false;
        Reader& r = *reader_;
        const long long budget = limits().working_memory;
        if (working_bytes(&r.cinfo) > static_cast<unsigned long long>(budget)) {
            r.err.code = kTooMuchMemory;
            throw read_error(r.err, r.cinfo);
        }
        r.cinfo.mem->max_memory_to_use = static_cast<long>(budget);
        r.cinfo.out_color_space = out_space_;
        r.cinfo.dct_method = JDCT_ISLOW;
        r.cinfo.scale_num = 1;
        r.cinfo.scale_denom = scale_denom_;
        r.cinfo.progress = &r.scan_limit.pub;
        if (!guarded(r.err, [&r] { jpeg_start_decompress(&r.cinfo); })) fail();
    }

    int read_rows(std::uint8_t* const* rows, int count) override {
        Reader& r = *reader_;
        jpeg_decompress_struct& c = r.cinfo;
        if (count <= 0 || c.output_scanline >= c.output_height) return 0;
        const JDIMENSION wanted = std::min<JDIMENSION>(static_cast<JDIMENSION>(count), c.output_height - c.output_scanline);
        JSAMPARRAY out = const_cast<JSAMPARRAY>(rows);
        JDIMENSION got = 0;
        const bool ok = guarded(r.err, [&c, out, wanted, &got] {
            while (got < wanted) {
                const JDIMENSION n = jpeg_read_scanlines(&c, out + got, wanted - got);
                if (n == 0) break;  // only a suspending source stops early, and ours never does
                got += n;
            }
            if (c.output_scanline == c.output_height) jpeg_finish_decompress(&c);
        });
        if (!ok) fail();
        if (got == 0) throw Error("JPEG data ends early");
        if (invert_) {
            const std::size_t bytes = static_cast<std::size_t>(c.output_width) * 4;
            for (JDIMENSION y = 0; y < got; ++y) {
                for (std::size_t i = 0; i < bytes; ++i) rows[y][i] = static_cast<std::uint8_t>(~rows[y][i]);
            }
        }
        return static_cast<int>(got);
    }

    // Bytes of the whole-image coefficient buffers a multi-scan file needs (0 for one scan).
    static unsigned long long working_bytes(j_decompress_ptr cinfo) {
        if (!jpeg_has_multiple_scans(cinfo)) return 0;
        unsigned long long total = 0;
        for (int i = 0; i < cinfo->num_components; ++i) {
            const jpeg_component_info& c = cinfo->comp_info[i];
            const auto round_up = [](unsigned long long v, int m) { return m > 0 ? (v + m - 1) / m * m : v; };
            total += round_up(c.width_in_blocks, c.h_samp_factor) * round_up(c.height_in_blocks, c.v_samp_factor) *
                     DCTSIZE2 * sizeof(JCOEF);
        }
        return total;
    }

private:
    [[noreturn]] void fail() {
        jpeg_abort_decompress(&reader_->cinfo);
        throw read_error(reader_->err, reader_->cinfo);
    }

    // A side as libjpeg scales it: rounded up.
    static JDIMENSION scaled(JDIMENSION side, unsigned denom) { return (side + denom - 1) / denom; }

    // (Re)creates libjpeg's state over the file and reads the header.
    void start() {
        reader_ = std::make_unique<Reader>();
        Reader& r = *reader_;
        const std::uint8_t* bytes = data_->data();
        const auto size = static_cast<unsigned long>(data_->size());
        const bool ok = guarded(r.err, [&r, bytes, size] {
            jpeg_create_decompress(&r.cinfo);
            jpeg_mem_src(&r.cinfo, bytes, size);
            jpeg_save_markers(&r.cinfo, JPEG_APP0 + 1, 0xFFFF);  // EXIF
            jpeg_save_markers(&r.cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
            jpeg_read_header(&r.cinfo, TRUE);
            jpeg_read_icc_profile(&r.cinfo, &r.icc, &r.icc_size);
        });
        if (!ok) throw read_error(r.err, r.cinfo);
    }

    void collect_metadata() {
        const jpeg_decompress_struct& c = reader_->cinfo;
        Metadata& m = metadata_;
        bool exif_seen = false;
        for (jpeg_saved_marker_ptr marker = c.marker_list; marker; marker = marker->next) {
            if (marker->marker != JPEG_APP0 + 1) continue;
            if (!exif_seen && marker->data_length >= kExifHeaderSize && std::memcmp(marker->data, "Exif\0", 5) == 0) {
                exif_seen = true;
                add_exif_metadata({marker->data + kExifHeaderSize, marker->data_length - kExifHeaderSize}, m);
            } else if (!m.contains(key::xmp) && marker->data_length > kXmpHeaderSize &&
                       std::memcmp(marker->data, kXmpHeader, kXmpHeaderSize) == 0) {
                m[key::xmp] = std::string(reinterpret_cast<const char*>(marker->data) + kXmpHeaderSize,
                                          marker->data_length - kXmpHeaderSize);
            }
        }
        if (reader_->icc && reader_->icc_size > 0) {
            m[key::icc_profile] = Bytes(reader_->icc, reader_->icc + reader_->icc_size);
        }
        if (c.saw_JFIF_marker && (c.density_unit == 1 || c.density_unit == 2) && c.X_density > 0 &&
            c.Y_density > 0) {
            const double per_inch = c.density_unit == 2 ? 2.54 : 1.0;
            m[key::dpi] = RealPair{c.X_density * per_inch, c.Y_density * per_inch};
        } else if (auto exif = m.find(key::exif); exif != m.end()) {
            if (auto dpi = exif_resolution(std::get<Bytes>(exif->second))) m[key::dpi] = *dpi;
        }
        if (const JQUANT_TBL* luminance = c.quant_tbl_ptrs[0]) {
            m[key::quality] = std::int64_t{estimate_quality(*luminance)};
        }
    }

    FileData data_;
    std::unique_ptr<Reader> reader_;
    FrameInfo frame_;
    J_COLOR_SPACE out_space_ = JCS_UNKNOWN;
    bool invert_ = false;
    bool fresh_ = false;  // header read, pixels not yet
    unsigned scale_denom_ = 1;  // 1, 2, 4 or 8 (reduce)
    Metadata metadata_;
};

// ---------------------------------------------------------------- encoder

// Hands libjpeg's output to an Output. A failing Output (a full disk) throws; the exception is
// kept and rethrown once libjpeg is done, because it must not pass through libjpeg's frames.
using Destination = detail::JpegDestination;

struct Writer : detail::JpegCompressor {
    Writer() : JpegCompressor(on_warning) {}
};

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// An EXIF APP1 payload holding only the resolution (for CMYK, which has no JFIF header).
Bytes exif_with_resolution(unsigned x_dpi, unsigned y_dpi) {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
    put32(b, 8);  // first directory right after the TIFF header
    put16(b, 3);  // entries
    const std::uint32_t values = 8 + 2 + 3 * 12 + 4;
    auto entry = [&b](unsigned tag, unsigned type, std::uint32_t value) {
        put16(b, tag);
        put16(b, type);
        put32(b, 1);  // one value
        put32(b, value);
    };
    entry(0x011A, 5, values);      // XResolution, RATIONAL at an offset
    entry(0x011B, 5, values + 8);  // YResolution
    entry(0x0128, 3, 2u << 16);    // ResolutionUnit, SHORT in place (big-endian): inch
    put32(b, 0);                   // no next directory
    for (std::uint32_t v : {x_dpi, 1u, y_dpi, 1u}) put32(b, v);
    return b;
}

// The APP1 payload of a block: "Exif\0\0" and the block (empty for none).
Bytes with_exif_prefix(const std::optional<Bytes>& block) {
    if (!block) return {};
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    b.insert(b.end(), block->begin(), block->end());
    return b;
}

unsigned density(double dpi) { return static_cast<unsigned>(std::clamp(std::lround(dpi), 1L, 65535L)); }

}  // namespace

std::unique_ptr<Decoder> open_jpeg(FileData data) { return std::make_unique<JpegDecoder>(std::move(data)); }

void encode_jpeg(const Image& image, const SaveOptions& options, Output& out) {
    if (image.empty()) throw Error("cannot save an empty image");
    ImageRowFeed rows(image);
    encode_jpeg_rows({image.mode(), image.width(), image.height(), &image.info()}, options, rows, out);
}

namespace {

void check_picture(int width, int height, int quality) {
    if (width < 1 || height < 1) throw Error("cannot save an empty image");
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        throw Error("JPEG cannot store images wider or taller than " + std::to_string(JPEG_MAX_DIMENSION) +
                    " pixels; this one is " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (quality < 1 || quality > 100) {
        throw Error("JPEG quality must be between 1 and 100, not " + std::to_string(quality));
    }
}

// The metadata's markers, fitted to a picture of this size.
struct Markers {
    Bytes exif;  // APP1 payloads, empty for none
    Bytes xmp;
    const Bytes* icc = nullptr;
};

Markers markers_for(const Metadata& info, int width, int height, const SaveOptions& options, bool cmyk) {
    Markers m;
    if (auto it = info.find(key::icc_profile); it != info.end()) {
        m.icc = std::get_if<Bytes>(&it->second);
        if (m.icc && m.icc->empty()) m.icc = nullptr;
        if (m.icc && m.icc->size() > 255 * kIccBytesPerMarker) {
            throw Error("the ICC profile is too large to store in a JPEG file (" + std::to_string(m.icc->size()) +
                        " bytes)");
        }
    }
    const std::optional<RealPair> dpi = options.dpi;
    // The image's own EXIF block, fitted to these pixels; else, for CMYK (which has no JFIF
    // header), a small one to carry the resolution.
    m.exif = with_exif_prefix(exif_for_writing(info, width, height, options));
    if (m.exif.empty() && dpi && cmyk) m.exif = exif_with_resolution(density(dpi->first), density(dpi->second));
    if (m.exif.size() > kMaxMarkerData) {
        warn("EXIF data dropped: too large for a JPEG marker (" + std::to_string(m.exif.size()) + " bytes)");
        m.exif.clear();
    }
    if (const std::optional<std::string> packet = xmp_for_writing(info, width, height)) {
        m.xmp.assign(kXmpHeader, kXmpHeader + kXmpHeaderSize);
        m.xmp.insert(m.xmp.end(), packet->begin(), packet->end());
        if (m.xmp.size() > kMaxMarkerData) {
            warn("XMP data dropped: too large for a JPEG marker (" + std::to_string(packet->size()) + " bytes)");
            m.xmp.clear();
        }
    }
    return m;
}

// The settings every picture gets, then the start and the markers; in_color_space and the
// size are set already. Runs inside guarded.
void start_compress(jpeg_compress_struct& c, int quality, const std::optional<RealPair>& dpi, bool cmyk,
                    bool raw, const Markers& m) {
    jpeg_set_defaults(&c);  // 4:2:0 chroma for colour, Huffman tables not optimised
    jpeg_set_quality(&c, quality, TRUE);
    c.raw_data_in = raw ? TRUE : FALSE;
    c.dct_method = JDCT_ISLOW;
    if (dpi && !cmyk) {
        c.density_unit = 1;  // dots per inch
        c.X_density = static_cast<UINT16>(density(dpi->first));
        c.Y_density = static_cast<UINT16>(density(dpi->second));
    }
    jpeg_start_compress(&c, TRUE);
    if (!m.exif.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, m.exif.data(), static_cast<unsigned>(m.exif.size()));
    if (!m.xmp.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, m.xmp.data(), static_cast<unsigned>(m.xmp.size()));
    if (m.icc) jpeg_write_icc_profile(&c, m.icc->data(), static_cast<unsigned>(m.icc->size()));
}

[[noreturn]] void throw_encode_failure(const ErrorManager& err) {
    if (err.code == JERR_OUT_OF_MEMORY) throw Error("not enough memory to encode the JPEG image");
    throw Error("cannot encode the JPEG image: " + libjpeg_reason(err));
}

}  // namespace

void encode_jpeg_rows(const RowPicture& picture, const SaveOptions& options, RowFeed& feed, Output& out) {
    J_COLOR_SPACE space;
    switch (picture.mode) {
    case Mode::L:
        space = JCS_GRAYSCALE;
        break;
    case Mode::RGB:
        space = JCS_EXT_RGB;
        break;
    case Mode::CMYK:
        space = JCS_CMYK;
        break;
    default:
        throw_unsupported_mode("JPEG", picture.mode);
    }
    const int quality = options.quality.value_or(75);
    check_picture(picture.width, picture.height, quality);
    const bool cmyk = space == JCS_CMYK;
    const std::optional<RealPair> dpi = options.dpi;
    const Markers markers = markers_for(*picture.info, picture.width, picture.height, options, cmyk);

    Destination dest;
    dest.out = &out;

    // CMYK goes out inverted, as Adobe's writers store it next to their marker (which libjpeg
    // writes for CMYK); our decoder inverts it back.
    constexpr int kBatch = 16;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * band_count(picture.mode);
    std::vector<std::uint8_t> inverted(cmyk ? stride * kBatch : 0);

    Writer w;
    bool fed = true;  // false: the feed stopped before the last row
    const bool ok = guarded(w.err, [&w, &dest, &picture, &feed, &fed, &inverted, &markers, space, quality, &dpi, cmyk,
                                    stride] {
        jpeg_compress_struct& c = w.cinfo;
        jpeg_create_compress(&c);
        c.dest = &dest.pub;
        c.image_width = static_cast<JDIMENSION>(picture.width);
        c.image_height = static_cast<JDIMENSION>(picture.height);
        c.input_components = band_count(picture.mode);
        c.in_color_space = space;
        start_compress(c, quality, dpi, cmyk, false, markers);
        const std::uint8_t* given[kBatch];
        JSAMPROW rows[kBatch];
        while (c.next_scanline < c.image_height) {
            const int wanted = static_cast<int>(std::min<JDIMENSION>(kBatch, c.image_height - c.next_scanline));
            const int count = feed.next(given, wanted);
            if (count <= 0) {
                fed = false;
                return;
            }
            for (int i = 0; i < count; ++i) {
                if (cmyk) {
                    std::uint8_t* dst = inverted.data() + static_cast<std::size_t>(i) * stride;
                    for (std::size_t k = 0; k < stride; ++k) dst[k] = static_cast<std::uint8_t>(~given[i][k]);
                    rows[i] = dst;
                } else {
                    rows[i] = const_cast<JSAMPROW>(given[i]);  // libjpeg only reads its input rows
                }
            }
            jpeg_write_scanlines(&c, rows, static_cast<JDIMENSION>(count));
        }
        jpeg_finish_compress(&c);
    });
    if (dest.failure) std::rethrow_exception(dest.failure);
    if (ok && !fed) throw Error("the picture's rows stopped before its last row");
    if (!ok) throw_encode_failure(w.err);
}

void encode_jpeg_ycbcr420(const YCbCr420& picture, const Metadata& info, const SaveOptions& options, Output& out) {
    const int quality = options.quality.value_or(75);
    const int width = picture.width, height = picture.height;
    check_picture(width, height, quality);
    const std::optional<RealPair> dpi = options.dpi;
    const Markers markers = markers_for(info, width, height, options, false);

    // libjpeg reads whole 8 x 8 blocks of each plane (4:2:0: 16 luma rows and 8 colour rows
    // at a time). Rows are taken where they lie when they hold whole blocks already; else
    // they are copied, widened with their last sample repeated (as libjpeg widens its own
    // input) or spread from limited to full range. Rows below the picture repeat its last.
    constexpr int kLumaRows = 2 * DCTSIZE;
    const std::array<int, 3> plane_width{width, (width + 1) / 2, (width + 1) / 2};
    const std::array<int, 3> plane_height{height, (height + 1) / 2, (height + 1) / 2};
    const std::array<int, 3> group{kLumaRows, DCTSIZE, DCTSIZE};
    std::array<int, 3> padded{};
    std::array<bool, 3> copied{};
    std::array<std::vector<std::uint8_t>, 3> buffers;
    for (std::size_t c = 0; c < 3; ++c) {
        padded[c] = (plane_width[c] + DCTSIZE - 1) / DCTSIZE * DCTSIZE;
        copied[c] = !picture.full_range || padded[c] != plane_width[c];
        if (copied[c]) buffers[c].resize(static_cast<std::size_t>(padded[c]) * static_cast<std::size_t>(group[c]));
    }
    // Limited range to full: luma 16-235 and colour 16-240 (about 128) spread over 0-255.
    std::array<std::array<std::uint8_t, 256>, 2> spread{};
    for (int v = 0; v < 256; ++v) {
        const auto clamp = [](long level) { return static_cast<std::uint8_t>(std::clamp(level, 0L, 255L)); };
        spread[0][static_cast<std::size_t>(v)] = clamp(std::lround((v - 16) * 255.0 / 219.0));
        spread[1][static_cast<std::size_t>(v)] = clamp(std::lround((v - 128) * 255.0 / 224.0) + 128);
    }
    std::array<std::array<JSAMPROW, kLumaRows>, 3> rows{};
    std::array<JSAMPARRAY, 3> planes{rows[0].data(), rows[1].data(), rows[2].data()};

    Destination dest;
    dest.out = &out;
    Writer w;
    const bool ok = guarded(w.err, [&] {
        jpeg_compress_struct& c = w.cinfo;
        jpeg_create_compress(&c);
        c.dest = &dest.pub;
        c.image_width = static_cast<JDIMENSION>(width);
        c.image_height = static_cast<JDIMENSION>(height);
        c.input_components = 3;
        c.in_color_space = JCS_YCbCr;
        start_compress(c, quality, dpi, false, true, markers);  // the defaults sample colour 2 x 2
        for (int y = 0; y < height; y += kLumaRows) {
            for (std::size_t p = 0; p < 3; ++p) {
                const int first = p == 0 ? y : y / 2;
                const std::uint8_t* lut = spread[p == 0 ? 0 : 1].data();
                for (int i = 0; i < group[p]; ++i) {
                    const int at = std::min(first + i, plane_height[p] - 1);
                    const std::uint8_t* src = picture.planes[p] + static_cast<std::ptrdiff_t>(at) * picture.strides[p];
                    if (!copied[p]) {
                        rows[p][static_cast<std::size_t>(i)] = const_cast<JSAMPROW>(src);  // only read
                        continue;
                    }
                    std::uint8_t* dst = buffers[p].data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(padded[p]);
                    if (picture.full_range) {
                        std::memcpy(dst, src, static_cast<std::size_t>(plane_width[p]));
                    } else {
                        for (int x = 0; x < plane_width[p]; ++x) dst[x] = lut[src[x]];
                    }
                    std::fill(dst + plane_width[p], dst + padded[p], dst[plane_width[p] - 1]);
                    rows[p][static_cast<std::size_t>(i)] = dst;
                }
            }
            jpeg_write_raw_data(&c, planes.data(), kLumaRows);
        }
        jpeg_finish_compress(&c);
    });
    if (dest.failure) std::rethrow_exception(dest.failure);
    if (!ok) throw_encode_failure(w.err);
}

}  // namespace plume
