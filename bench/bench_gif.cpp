// SPDX-License-Identifier: MIT
// GIF encode and decode of a 24-megapixel photo, and the palette reduction the encoder runs
// first. Peers (same machine, same run), ImageMagick with the relaxed resource policy that
// ../shared/bench/peers.sh uses:
//   encode: convert photo.mpc o.gif   (256 colours, dithered)  -> BM_GifEncode
//   decode: convert o.gif null:                               -> BM_GifLoad
// The photo is ../shared/bench/inputs/photo_24mp.jpg when peers.sh has made it, else the
// generated benchmark photo.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_util.h"
#include "raster/codecs/codec.h"
#include "plume/file.h"
#include "raster/ops/quantize.h"

namespace {

namespace fs = std::filesystem;

const plume::Image& photo() {
    static const plume::Image image = [] {
        const fs::path shared = benchutil::shared_input("photo_24mp.jpg");
        return fs::exists(shared) ? plume::load(shared.string()) : benchutil::photo();
    }();
    return image;
}

const std::string& gif_path() {
    static const std::string path = [] {
        const std::string p = benchutil::scratch_dir() + "/bench_gif_photo.gif";
        if (!fs::exists(p)) plume::save(photo(), p);
        return p;
    }();
    return path;
}

// Adaptive 256-colour palette and dithered mapping of every pixel.
void BM_Quantize256(benchmark::State& state) {
    const plume::Image& img = photo();
    for (auto _ : state) {
        plume::Image p = plume::quantize(img, 256);
        benchmark::DoNotOptimize(p.data());
    }
    state.SetItemsProcessed(state.iterations() * img.width() * img.height());
}
BENCHMARK(BM_Quantize256)->Unit(benchmark::kMillisecond)->UseRealTime();

// "RGB" to GIF in memory: palette reduction plus LZW.
void BM_GifEncode(benchmark::State& state) {
    const plume::Image& img = photo();
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = plume::encode_to_memory(img, "GIF");
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_GifEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// A "P" image to GIF in memory: LZW alone.
void BM_GifEncodePalette(benchmark::State& state) {
    static const plume::Image indexed = plume::quantize(photo(), 256);
    for (auto _ : state) {
        auto bytes = plume::encode_to_memory(indexed, "GIF");
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_GifEncodePalette)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whole-file decode: read the file, walk it, decompress every pixel.
void BM_GifLoad(benchmark::State& state) {
    const std::string& path = gif_path();
    for (auto _ : state) {
        plume::Image img = plume::load(path);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * 6000LL * 4000);
}
BENCHMARK(BM_GifLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
