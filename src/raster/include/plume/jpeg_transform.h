// SPDX-License-Identifier: MIT
#pragma once
// Lossless turns, mirrors and crops of JPEG files. The file's DCT coefficients are moved
// block by block, never decoded to pixels and encoded again, so the picture loses nothing and
// the file keeps about its size. That is possible only where the JPEG's block grid (its iMCU:
// 8 or 16 pixels, by its chroma subsampling) ends up aligned with the new picture's left and
// top edges; a transform that is not is refused, never trimmed, and the caller re-encodes.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "plume/metadata.h"
#include "plume/ops.h"

namespace plume {

// What to do to a JPEG's picture, all of it composed into one pass: first, with upright, the
// turn its EXIF orientation tag asks for (as plume::upright() turns a decoded image); then
// each step in order, a transpose or a crop to a box of the picture as it is at that step
// (left and upper inclusive, right and lower exclusive; the box must lie inside the picture).
// The two diagonal mirrors are two steps each: Rotate90Clockwise then FlipLeftRight mirrors
// about the main diagonal (transpose), Rotate90CounterClockwise then FlipLeftRight about the
// other one (transverse).
//
// Every marker of the file is kept, in its order: EXIF, XMP, the ICC profile, comments and any
// other application data. EXIF and XMP are fitted as every writer fits them: Orientation 1
// after the upright turn (else the file's own value), the pixel dimensions of the result, the
// resolution (see dpi), the EXIF thumbnail dropped; a JFIF thumbnail is dropped as well, and
// so is a second EXIF segment (a spilled thumbnail or a stale copy). What follows the
// picture's end is not copied: the further pictures a multi-picture file keeps there (a gain
// map, a preview) are lost, with the MPF index that pointed at them. The coding is kept:
// progressive stays progressive, restart intervals stay, optimised Huffman tables are
// optimised for the result and standard ones stay standard.
struct JpegTransform {
    bool upright = false;
    std::vector<std::variant<Transpose, Box>> steps;

    bool strip_metadata = false;  // drop EXIF, XMP, comments and other application data
    bool strip_icc = false;       // drop the ICC profile
    // The resolution to record; without it the file's own, its axes swapped by quarter turns.
    std::optional<RealPair> dpi;
    // Another thread may set this to stop transform_jpeg() to a file, as SaveOptions::cancel
    // stops a save: it throws Error and the target stays as it was. Not owned; may be null.
    const std::atomic<bool>* cancel = nullptr;
};

struct JpegTransformCheck {
    bool perfect = false;  // the transform can be done without loss on this file
    std::string reason;    // when not: why, a clause for the user ("the crop's left edge ...")
    int width = 0;         // the result's size (also when not perfect, where the box is valid)
    int height = 0;
};

// Whether transform is perfect for this JPEG, from its headers alone. Throws Error when the
// data is not a JPEG Plume can read (the decoder's own messages).
JpegTransformCheck check_jpeg_transform(std::span<const std::uint8_t> jpeg, const JpegTransform& transform);
JpegTransformCheck check_jpeg_transform(const std::string& path, const JpegTransform& transform);

// Performs transform, giving the new JPEG file. Throws Error when it is not perfect ("cannot
// transform this JPEG without loss: " and the reason), when the data is damaged or ends early
// (a lossless copy never bakes damage in), or when the picture needs more working memory than
// the JPEG decoder may use; then nothing is written.
std::vector<std::uint8_t> transform_jpeg(std::span<const std::uint8_t> jpeg, const JpegTransform& transform);
// The same from the file source to the file target, written atomically as save() writes
// (target may be source). On any failure the target is untouched and no temporary file remains.
void transform_jpeg(const std::string& source, const std::string& target, const JpegTransform& transform);

}  // namespace plume
