// SPDX-License-Identifier: MIT
// Whether this machine can write HEIF and AVIF: libheif reads both itself, but encodes HEIF
// only through a back-end plug-in (x265) that a system may lack. AVIF is coded by our own back
// end on libaom (av1_encoder.h), which is there wherever the codec is.
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <libheif/heif.h>

#include "raster/codecs/codec.h"

namespace plume {

namespace {

bool encoder_for(heif_compression_format compression) {
    // Loading the plug-ins takes a moment; it is done once, on first need. The library stays
    // initialised for the process, as the codec itself leaves it.
    static const bool initialised = heif_init(nullptr).code == heif_error_Ok;
    return initialised && heif_have_encoder_for_format(compression) != 0;
}

}  // namespace

bool heif_encoder_present() {
    static const bool present = encoder_for(heif_compression_HEVC);
    return present;
}

bool avif_encoder_present() {
    // The still-picture set-up needs libaom 3.2 or later.
    static const bool present = [] {
        aom_codec_enc_cfg_t cfg;
        return aom_codec_enc_config_default(aom_codec_av1_cx(), &cfg, AOM_USAGE_ALL_INTRA) == AOM_CODEC_OK;
    }();
    return present;
}

}  // namespace plume
