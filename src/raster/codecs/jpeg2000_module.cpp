// SPDX-License-Identifier: MIT
// The JPEG 2000 module's entry point (see codec_module.h and heif_module.cpp): the pictures
// inside ICNS files, read with openjpeg.
#include "raster/codecs/codec_module.h"

extern "C" __attribute__((visibility("default"))) const plume::module::Jpeg2000* plume_jpeg2000_module() {
    static const plume::module::Jpeg2000 table{plume::module::kVersion, plume::read_jpeg2000_info,
                                               plume::decode_jpeg2000};
    return &table;
}
