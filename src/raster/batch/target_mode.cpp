// SPDX-License-Identifier: MIT
#include "raster/batch/target_mode.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <vector>

#include "plume/ops.h"

namespace plume::batch {

namespace {

// The modes each writer takes, as its encoder checks them; a format missing here takes every
// mode (TIFF) or converts on its own (ICO).
const std::vector<Mode>* stored_modes(std::string format) {
    // The format is taken by value, so it can be put in upper case in place to match the table's
    // keys.
    std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::toupper(c); });
    static const std::map<std::string, std::vector<Mode>> table = {
        {"PNG", {Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA, Mode::I}},
        {"JPEG", {Mode::L, Mode::RGB, Mode::CMYK}},
        {"GIF", {Mode::P, Mode::L, Mode::One, Mode::RGB, Mode::RGBA}},
        {"BMP", {Mode::One, Mode::L, Mode::P, Mode::RGB, Mode::RGBA}},
        {"WEBP", {Mode::RGB, Mode::RGBA}},
        {"ICNS", {Mode::RGB, Mode::RGBA}},
        {"AVIF", {Mode::RGB, Mode::RGBA, Mode::L}},
        {"HEIF", {Mode::RGB, Mode::RGBA, Mode::L}},
        {"JXL", {Mode::RGB, Mode::RGBA, Mode::L, Mode::LA}},
    };
    // The table is static, so the pointer handed out stays valid after the return.
    const auto found = table.find(format);
    return found == table.end() ? nullptr : &found->second;
}

bool has_alpha(const Image& image) {
    switch (image.mode()) {
        case Mode::RGBA:
        case Mode::LA: return true;
        // A palette image may have no palette set, so that is tested before its alpha is asked
        // for.
        case Mode::P: return image.palette() && image.palette()->has_alpha();
        default: return false;
    }
}

// LA is not counted as grey here: where RGBA is not stored, as in JPEG, it becomes RGB rather than
// L.
bool is_grey(Mode mode) { return mode == Mode::One || mode == Mode::L || mode == Mode::I || mode == Mode::F; }

}  // namespace

Image in_storable_mode(const Image& image, const std::string& format) {
    const std::vector<Mode>* modes = stored_modes(format);
    if (modes == nullptr || std::find(modes->begin(), modes->end(), image.mode()) != modes->end()) return image;
    const auto stores = [modes](Mode mode) { return std::find(modes->begin(), modes->end(), mode) != modes->end(); };
    // 16-bit grey is brought down the way the screen shows it, not clipped.
    const Image source = image.mode() == Mode::I ? integer_to_grey(image) : image;
    // Alpha is tested first, then grey, and RGB is the fallback. For AVIF, LA becomes RGBA and One
    // becomes L; for WEBP, which has no L, One becomes RGB; CMYK becomes RGB for PNG.
    Mode target = Mode::RGB;
    if (has_alpha(image) && stores(Mode::RGBA)) target = Mode::RGBA;
    else if (is_grey(image.mode()) && stores(Mode::L)) target = Mode::L;
    // A 16-bit image may already be in the target mode after integer_to_grey, and then needs no
    // second conversion.
    Image converted = source.mode() == target ? source : convert(source, target);
    // Taken from the original image, so the metadata does not depend on what the conversions above
    // carry over.
    converted.info() = image.info();
    return converted;
}

}  // namespace plume::batch
