// SPDX-License-Identifier: MIT
#pragma once
// Shared inputs for the benchmarks.
#include <string>

#include "plume/image.h"
#include "plume/metadata.h"

namespace benchutil {

// A deterministic 6000x4000 (or other size) photo-like image: smooth gradients, edges and grain.
plume::Image photo(plume::Mode mode = plume::Mode::RGB, int width = 6000, int height = 4000);

// Folder for files the benchmarks write (created if missing): $QUILLMERE_BENCH_DIR or /tmp.
std::string scratch_dir();

// Path of one of the peers' shared inputs, which may not exist: in $QUILLMERE_BENCH_INPUTS when
// set, else in the folder the build was configured with (QUILLMERE_BENCH_INPUTS, by default
// ../shared/bench/inputs beside the checkout).
std::string shared_input(const std::string& name);

// A 24 MP photo as a quality-90 JPEG: the peers' shared input where present, else photo()
// written once to the scratch folder.
const std::string& photo_jpeg_24mp();

// A Display P3 ICC profile (made with lcms), for colour-managed photos.
plume::Bytes display_p3_profile();

}  // namespace benchutil
