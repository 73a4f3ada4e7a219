// SPDX-License-Identifier: MIT
#pragma once
// Shared inputs for the benchmarks.
#include <string>

#include "raster/image.h"

namespace benchutil {

// A deterministic 6000x4000 (or other size) photo-like image: smooth gradients, edges and grain.
plume::Image photo(plume::Mode mode = plume::Mode::RGB, int width = 6000, int height = 4000);

// Folder for files the benchmarks write (created if missing): $QUILLMERE_BENCH_DIR or /tmp.
std::string scratch_dir();

}  // namespace benchutil
