// SPDX-License-Identifier: MIT
#pragma once
// An AV1 encoder back end for libheif, on libaom, set up for still pictures: libaom's
// all-intra usage (no lookahead), rows of superblocks on several threads, tuned for SSIM (the
// settings of libheif's own back end, so the files are the same). libaom reads the picture
// straight from libheif's planes (with libheif's back end the process peaks higher by about
// one more copy of the picture, 36 MB for a 12 MP photo at 4:4:4), and its state is freed as
// soon as the picture is coded.
//
// Parameters, as libheif's setters pass them: quality 0-100 (the constant-quality level
// 63 * (100 - quality) / 100, rounded), lossless, "speed" 0-9 (libaom's cpu-used), "threads"
// and "chroma" ("420", "422", "444": the colour resolution asked of libheif's conversion;
// pictures handed over already as YCbCr or monochrome are coded as they are). 8, 10 and 12 bits.
struct heif_context;
struct heif_encoder;

namespace plume {

// A new encoder of this back end for the context (registered with libheif on first use), to
// be released with heif_encoder_release. Throws Error when libheif refuses it.
heif_encoder* new_av1_encoder(heif_context* ctx);

}  // namespace plume
