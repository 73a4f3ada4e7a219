// SPDX-License-Identifier: MIT
// The HEIF and AVIF module's entry point (see codec_module.h). The module is linked with its
// function references bound inside it, so these are its own codec functions, not the core's
// forwarding ones of the same names.
#include "raster/codecs/codec_module.h"

extern "C" __attribute__((visibility("default"))) const plume::module::Heif* plume_heif_module() {
    static const plume::module::Heif table{plume::module::kVersion,     plume::open_heif,
                                           plume::encode_heif,          plume::open_avif,
                                           plume::encode_avif,          plume::heif_encoder_present,
                                           plume::avif_encoder_present, plume::encode_avif_rows};
    return &table;
}
