// SPDX-License-Identifier: MIT
#pragma once
// What Plume can do with each file format: one entry per format of its codec table, in that
// table's order (the order files are recognised in, strong signatures first). Programs build
// their format lists and rules from it.
#include <string>
#include <string_view>
#include <vector>

namespace plume {

struct Format {
    std::string name;                     // "PNG", as ImageFile::format() reports it and SaveOptions::format takes it
    std::vector<std::string> extensions;  // lower case with the dot, the usual one first; save() goes by them
    bool reads = false;                   // Plume decodes it
    bool writes = false;                  // Plume has an encoder for it
    bool transparency = false;            // its files can hold transparent pixels
    bool quality = false;                 // its encoder takes SaveOptions::quality
    bool camera_data = false;             // EXIF data travels through it, in and out
    bool frames = false;                  // one file can hold several frames, and Plume reads them

    // Whether writing works on this machine: an encoder that needs a plug-in of a system
    // library (HEIF, AVIF) may be missing there. Found out on first call, which can take a
    // moment (the library loads its plug-ins); false whenever writes is.
    bool encoder_present() const;
};

// Every format Plume knows.
const std::vector<Format>& formats();

// The format of that name, in any letter case, or nullptr.
const Format* find_format(std::string_view name);

}  // namespace plume
