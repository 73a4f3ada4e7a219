// SPDX-License-Identifier: MIT
#pragma once
// The shape of a HEIF or AVIF file's primary image, read from the container's boxes alone:
// the size of the picture the decoder gives, and the clean aperture, rotation and mirror that
// turn it into the picture to show. libheif 1.15 applies those properties to the pixels but
// takes into the size it announces only the ones listed after the size property, so files
// that list them first would announce the stored size and decode turned or cropped; the size
// to show is worked out here instead.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plume {

struct HeifLayout {
    enum class Kind { Crop, Turn, Mirror };
    enum class Axis { TopBottom, LeftRight };  // which halves a mirror exchanges
    struct Step {
        Kind kind = Kind::Crop;
        int left = 0, top = 0, width = 0, height = 0;  // Crop: the rectangle kept
        int quarter_turns = 0;                         // Turn: anticlockwise, 1 to 3
        Axis axis = Axis::TopBottom;                   // Mirror
    };

    // The decoded picture before any transform: the size property of a coded image, the
    // output size of a grid.
    int stored_width = 0, stored_height = 0;
    // The transforms in the order the file lists them, as libheif applies them (the first
    // clean aperture, rotation and mirror; a conforming file has no more).
    std::vector<Step> steps;
    // The size to show, after every step.
    int width = 0, height = 0;
    // A coded image with a grey plane only. Never set for a grid: libheif hands grids over
    // converted to colour whatever their tiles hold.
    bool monochrome = false;
    // HEVC coding of 8-bit 4:2:0 pictures: the coded picture's, or every tile's of a grid.
    bool ycbcr420_8bit = false;
    // How many coded pictures a grid is assembled from; 0 for a single coded picture.
    int tiles = 0;
    // A grid's tiles across and down, and the size of each.
    int columns = 0, rows = 0;
    int tile_width = 0, tile_height = 0;
    // Where a grid's tiles are all HEVC pictures of 8-bit 4:2:0 with no transform of their
    // own, each in one piece: row by row, its decoder configuration (the hvcC box's body)
    // and its data, both within the file. Empty otherwise.
    struct Tile {
        std::span<const std::uint8_t> config;
        std::span<const std::uint8_t> data;
    };
    std::vector<Tile> hevc_tiles;

    bool mirrors() const {
        for (const Step& s : steps) {
            if (s.kind == Kind::Mirror) return true;
        }
        return false;
    }
};

// Reads the layout of the primary image. A clean aperture is rounded to whole pixels as
// libheif rounds it, so that the size given here is the size libheif's pixels have. Throws
// Error, naming the format ("HEIF", "AVIF"), when the boxes it needs are missing or broken,
// when a size is over the pixel limit, or when the clean aperture leaves no pixels.
HeifLayout read_heif_layout(std::span<const std::uint8_t> file, const std::string& format);

// Four bytes of a file that libheif 1.15 must be handed changed to read it, at an offset from
// the file's start.
struct HeifPatch {
    std::size_t offset = 0;
    std::array<std::uint8_t, 4> bytes{};
};

// What a sound file needs changed for libheif 1.15, which refuses it as it stands: a meta box
// whose size field says it runs to the end of the file is given its size, and a group list box
// (entity groups, which libheif 1.15 never uses and cannot parse in every form, such as a
// pyramid's) is renamed a free box. Empty for most files, and for files the layout reader
// refuses anyway.
std::vector<HeifPatch> heif_reading_patches(std::span<const std::uint8_t> file);

}  // namespace plume
