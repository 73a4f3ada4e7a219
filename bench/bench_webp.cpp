// SPDX-License-Identifier: MIT
// WebP encode and decode of a 24-megapixel photo. Peers (same machine, same run; see
// ../shared/bench/peers.sh -f webp):
//   encode: cwebp -q 95 photo.ppm (method 4)            -> BM_WebpEncodeQ95 (one iteration: ~9 s)
//   decode: dwebp photo.webp (decode, no output)       -> BM_WebpLoad
// The photo is ../shared/bench/inputs/photo_24mp.jpg when peers.sh has made it, else the
// generated benchmark photo.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_util.h"
#include "raster/codecs/codec.h"
#include "plume/file.h"

namespace {

namespace fs = std::filesystem;

const plume::Image& photo() {
    static const plume::Image image = [] {
        const fs::path shared = benchutil::shared_input("photo_24mp.jpg");
        return fs::exists(shared) ? plume::load(shared.string()) : benchutil::photo();
    }();
    return image;
}

plume::SaveOptions q95() {
    plume::SaveOptions options;
    options.quality = 95;
    return options;
}

// The photo as a quality 95 file, written once.
const std::string& webp_path() {
    static const std::string path = [] {
        const std::string p = benchutil::scratch_dir() + "/bench_webp_photo_q95.webp";
        if (!fs::exists(p)) plume::save(photo(), p, q95());
        return p;
    }();
    return path;
}

// Encode at quality 95 into memory (the codec alone).
void BM_WebpEncodeQ95(benchmark::State& state) {
    const plume::Image& img = photo();
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = plume::encode_to_memory(img, "WEBP", q95());
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_WebpEncodeQ95)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Whole-file decode, as dwebp does it: read the file, parse, decode every pixel.
void BM_WebpLoad(benchmark::State& state) {
    const std::string& path = webp_path();
    for (auto _ : state) {
        plume::Image img = plume::load(path);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * 6000LL * 4000);
}
BENCHMARK(BM_WebpLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
