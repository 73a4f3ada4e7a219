// SPDX-License-Identifier: MIT
// The colour module's entry point (see codec_module.h and heif_module.cpp): the profile
// lookups and conversions of plume/colour.h that need lcms.
#include "raster/codecs/codec_module.h"

extern "C" __attribute__((visibility("default"))) const plume::module::Colour* plume_colour_module() {
    static const plume::module::Colour table{plume::module::kVersion, plume::profile_facts, plume::to_srgb,
                                             plume::srgb_profile};
    return &table;
}
