// SPDX-License-Identifier: MIT
#pragma once
// Internal: EXIF blocks ("exif": a TIFF structure) and XMP packets ("xmp") between files and
// the metadata map. Every offset and count of a block is checked against its size and
// directory loops are refused. An entry that fails a check (a value past the end, a malformed
// or looping directory pointer) is skipped with what only it reaches, the rest kept, and one
// line on standard error says what was skipped; a block whose header or first directory
// cannot be read, or that has nothing left, is dropped with one line, and the picture is read
// or written without it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plume/image.h"
#include "plume/metadata.h"

namespace plume {

struct SaveOptions;

// Puts an EXIF block read from a file into the map: "exif" (without the "Exif\0\0" prefix
// JPEG and some WebP files put before it; the entries that cannot be read taken out, and
// directory pointers stored as SHORT made LONG) and "orientation" (the Orientation tag stored
// as SHORT, LONG or SLONG, one value, 1 to 8). For every decoder.
void add_exif_metadata(std::span<const std::uint8_t> block, Metadata& info);

// For decoders whose library already turns the picture upright (JPEG XL, HEIF): sets the
// Orientation tag of the first directory of an EXIF TIFF structure to 1, if it has one, so
// that no later reader (or file written from it) turns the picture again.
void mark_exif_upright(Bytes& tiff);

// The image's "exif" as it should be written beside these pixels: Orientation set to the
// image's "orientation" (1 when absent), PixelXDimension/PixelYDimension set to the image's
// size, the resolution tags made to agree with options.dpi (their unit set to "none" when no
// resolution is written), and the thumbnail directory (IFD1) always dropped, its bytes
// cleared, since it cannot be known to show these pixels. Everything else, maker notes
// included, keeps its bytes and offsets. nullopt when the image has no block or it is
// damaged (one line on standard error).
std::optional<Bytes> exif_for_writing(const Metadata& info, int width, int height, const SaveOptions& options);
inline std::optional<Bytes> exif_for_writing(const Image& image, const SaveOptions& options) {
    return exif_for_writing(image.info(), image.width(), image.height(), options);
}

// The image's "xmp" packet for writing, with tiff:Orientation and exif:PixelX/YDimension made
// to agree with the pixels as exif_for_writing does. nullopt when there is none.
std::optional<std::string> xmp_for_writing(const Metadata& info, int width, int height);
inline std::optional<std::string> xmp_for_writing(const Image& image) {
    return xmp_for_writing(image.info(), image.width(), image.height());
}

// TIFF files keep EXIF as tags of the page's directory (camera make, model, ...) with the
// EXIF and GPS directories hanging from it, and XMP as tag 700. Reads them from the directory
// at ifd_offset of a classic TIFF file into "exif" (a block of its own: the page's tags but
// those that describe how the file stores its pixels, and the EXIF and GPS directories, maker
// notes left out since their offsets do not survive the move) and "xmp".
void add_tiff_page_metadata(std::span<const std::uint8_t> file, std::uint64_t ifd_offset, Metadata& info);

// What a TIFF file that is to carry a block (prepared by exif_for_writing) should start with,
// before libtiff writes anything: the block itself when it has a maker note, whose inner
// offsets then stay right; the file is then written in the block's byte order. Empty when the
// block needs no such place.
Bytes tiff_file_start(const std::optional<Bytes>& exif);

// Adds a block (already prepared by exif_for_writing) and an XMP packet to the first page of
// a classic TIFF file held in memory: a new first directory with the page's own tags plus the
// block's first-directory tags (but those that describe how a file stores its pixels) and
// its EXIF and GPS directories is appended, and the header pointed at it. Every tag keeps its
// type, count and value bytes. Tags the file already has win. The maker note is kept, at its
// own offset, when the file starts with the block (tiff_file_start). A block that cannot be
// added is dropped with a line on standard error.
void add_metadata_to_tiff(std::vector<std::uint8_t>& file, const std::optional<Bytes>& exif,
                          const std::optional<std::string>& xmp);

}  // namespace plume
