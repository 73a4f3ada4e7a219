// SPDX-License-Identifier: MIT
#pragma once
// Internal to the TIFF codec: libtiff handles that read from memory or write into memory, with
// libtiff's errors captured per handle and its warnings passed on as remarks (warnings.h), so
// that nothing of libtiff's reaches stderr by itself.
#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/c_handle.h"

namespace plume {
class Output;
}

namespace plume::tiff {

// What one libtiff handle reads from or writes to. Must outlive the handle.
struct Stream {
    // Reading: the whole file.
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    // Writing: bytes grow in memory as libtiff writes (sink), or go straight to an output
    // (out, of which written bytes have gone). libtiff writes front to back but for a seek
    // back to patch the header's directory offset, which the output rewrites in place.
    std::vector<std::uint8_t>* sink = nullptr;
    Output* out = nullptr;
    std::uint64_t written = 0;
    std::uint64_t pos = 0;
    // libtiff's first error since the last clear(), without the handle's name. Warnings go
    // to Plume's warning handler as remarks, which the default handler keeps quiet.
    char error[512] = {};

    void clear() { error[0] = '\0'; }
    bool has_error() const { return error[0] != '\0'; }
    bool writing() const { return sink || out; }
    std::uint64_t length() const { return sink ? sink->size() : out ? written : size; }
    std::string reason() const { return error; }
};

using Handle = detail::CHandle<TIFF, TIFFClose>;

// Opens libtiff over a stream; mode is "r" (reading stream.data) or "w" (writing into
// stream.sink or stream.out). Returns null when libtiff refuses; stream.error then says why.
Handle open(Stream& stream, const char* mode);

}  // namespace plume::tiff
