// SPDX-License-Identifier: MIT
// Whether this machine can write HEIF and AVIF: libheif reads both itself, but encodes only
// through back-end plug-ins (x265, aom) that a system may lack.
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
    static const bool present = encoder_for(heif_compression_AV1);
    return present;
}

}  // namespace plume
