// SPDX-License-Identifier: MIT
#pragma once
// The EXIF target's work on one input, shared with the replay test. The input is
//   byte 0        bit 0: the save gives a resolution; bits 1-3: the image's "orientation"
//                 (0: none, else 1 to 7); bits 4-7: picks the picture's size
//   bytes 1-2     n, little-endian
//   next n bytes  an EXIF block as a file holds it (a "Exif\0\0" prefix allowed)
//   the rest      an XMP packet
// The block is read as every decoder reads one, its camera facts as the information panel
// reads them, then fitted to the pixels for writing (with the XMP packet) and written through
// the encoders that carry both; what they wrote must decode again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "raster/codecs/codec.h"
#include "raster/codecs/exif.h"
#include "plume/exif.h"
#include "plume/file.h"

namespace fuzzing {

inline unsigned exif_facts_sum(const plume::Bytes& block) {
    const std::optional<plume::ExifFacts> facts = plume::exif_facts(block);
    if (!facts) return 0;
    unsigned sum = static_cast<unsigned>(facts->has_gps) + static_cast<unsigned>(facts->iso.value_or(0));
    for (const std::string* s : {&facts->make, &facts->model, &facts->date_taken, &facts->exposure, &facts->f_number}) {
        for (char c : *s) sum += static_cast<unsigned char>(c);
    }
    return sum;
}

inline unsigned exif_metadata(const std::uint8_t* bytes, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t flags = bytes[0];
    const std::size_t n = std::min<std::size_t>(bytes[1] | (std::size_t{bytes[2]} << 8), size - 3);
    const std::span<const std::uint8_t> block(bytes + 3, n);
    const std::string xmp(reinterpret_cast<const char*>(bytes + 3 + n), size - 3 - n);

    unsigned sum = exif_facts_sum(plume::Bytes(block.begin(), block.end()));
    plume::Metadata info;
    plume::add_exif_metadata(block, info);
    if (const int orientation = (flags >> 1) & 7; orientation != 0) info[plume::key::orientation] = std::int64_t{orientation};
    if (!xmp.empty()) info[plume::key::xmp] = xmp;
    plume::SaveOptions options;
    if (flags & 1) options.dpi = plume::RealPair{300.0, 72.5};
    const int width = 1 + ((flags >> 4) & 3) * 5, height = 1 + (flags >> 6) * 3;

    if (const std::optional<plume::Bytes> fitted = plume::exif_for_writing(info, width, height, options)) {
        // What is written must read as a block again, or every file saved with it loses it.
        plume::Metadata again;
        plume::add_exif_metadata(*fitted, again);
        if (again.find(plume::key::exif) == again.end()) {
            throw std::logic_error("the EXIF block fitted for writing does not read back");
        }
        sum += exif_facts_sum(*fitted);
    }
    if (const std::optional<std::string> packet = plume::xmp_for_writing(info, width, height)) {
        sum += static_cast<unsigned>(packet->size());
    }

    plume::Image picture(plume::Mode::RGB, width, height);
    picture.info() = info;
    for (const char* format : {"TIFF", "JPEG", "PNG", "WEBP"}) {
        std::vector<std::uint8_t> file;
        try {
            file = plume::encode_to_memory(picture, format, options);
        } catch (const plume::Error&) {
            continue;  // metadata the format has no room for, refused with a message
        }
        try {
            const plume::Codec* codec = plume::find_codec(format);
            std::unique_ptr<plume::Decoder> decoder =
                codec->open(std::make_shared<const std::vector<std::uint8_t>>(file));
            const plume::Image back = decoder->decode();
            sum += static_cast<unsigned>(back.info().size());
        } catch (const plume::Error& e) {
            throw std::logic_error(std::string(format) + " written with this metadata cannot be read back: " + e.what());
        }
    }
    return sum;
}

}  // namespace fuzzing
