// SPDX-License-Identifier: MIT
// JPEG decode and encode of a 24-megapixel photo. Peers (same machine, same run):
//   decode: djpeg -outfile /dev/null photo_24mp.jpg
//   encode: cjpeg -quality 95 (4:2:0) from a PPM
// Run: bench_jpeg --benchmark_min_time=2 (the photo comes from ../shared/bench/inputs when
// peers.sh has made it, else it is generated once and written with cjpeg's settings).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_util.h"
#include "raster/codecs/codec.h"
#include "plume/file.h"

namespace {

namespace fs = std::filesystem;


const plume::Image& photo() {
    static const plume::Image image = plume::load(benchutil::photo_jpeg_24mp());
    return image;
}

// Whole-file decode, as djpeg does it: read the file, parse, decode every pixel.
void BM_JpegLoad(benchmark::State& state) {
    for (auto _ : state) {
        plume::Image img = plume::load(benchutil::photo_jpeg_24mp());
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * 6000LL * 4000);
}
BENCHMARK(BM_JpegLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encode at quality 95 with 4:2:0 chroma, into memory (the codec alone).
void BM_JpegEncodeQ95(benchmark::State& state) {
    const plume::Image& img = photo();
    plume::SaveOptions options;
    options.quality = 95;
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = plume::encode_to_memory(img, "JPEG", options);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_JpegEncodeQ95)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through save(): temporary file, fsync and rename, as cjpeg writes its file.
void BM_JpegSaveQ95(benchmark::State& state) {
    const plume::Image& img = photo();
    plume::SaveOptions options;
    options.quality = 95;
    const std::string out = benchutil::scratch_dir() + "/bench_jpeg_out.jpg";
    for (auto _ : state) plume::save(img, out, options);
    fs::remove(out);
}
BENCHMARK(BM_JpegSaveQ95)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
