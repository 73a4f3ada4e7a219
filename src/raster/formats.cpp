// SPDX-License-Identifier: MIT
// The capability table, read off the codec table.
#include "plume/formats.h"

#include <algorithm>
#include <cctype>

#include "raster/codecs/codec.h"

namespace plume {

namespace {

// Turns the codec table into public Format records, built on the first call of formats() and
// searched by find_format(). Reading and writing follow from whether a codec has an open or encode
// function, the other flags from bits of holds. Encoder presence is not stored here but looked up
// when asked.
Format describe(const Codec& codec) {
    Format format;
    format.name = codec.name;
    format.extensions.assign(codec.extensions.begin(), codec.extensions.end());
    format.reads = codec.open != nullptr;
    format.writes = codec.encode != nullptr;
    format.transparency = (codec.holds & kTransparency) != 0;
    format.quality = (codec.holds & kQuality) != 0;
    format.camera_data = (codec.holds & kCameraData) != 0;
    format.frames = (codec.holds & kFrames) != 0;
    return format;
}

}  // namespace

bool Format::encoder_present() const {
    if (!writes) return false;
    const Codec* codec = find_codec(name);
    // A codec with no encoder_present function counts as having its encoder.
    return codec != nullptr && (codec->encoder_present == nullptr || codec->encoder_present());
}

const std::vector<Format>& formats() {
    // Built once, thread-safely, and const afterwards, so pointers from find_format() stay valid
    // between calls.
    static const std::vector<Format> table = [] {
        std::vector<Format> made;
        for (const Codec& codec : codecs()) made.push_back(describe(codec));
        return made;
    }();
    return table;
}

const Format* find_format(std::string_view name) {
    const auto same = [name](const Format& format) {
        // Passing both ends compares lengths too, so "pn" does not match "PNG"; unsigned char
        // keeps toupper defined for bytes above 127.
        return std::equal(name.begin(), name.end(), format.name.begin(), format.name.end(),
                          [](unsigned char a, unsigned char b) { return std::toupper(a) == std::toupper(b); });
    };
    const auto& table = formats();
    const auto found = std::find_if(table.begin(), table.end(), same);
    return found != table.end() ? &*found : nullptr;
}

}  // namespace plume
