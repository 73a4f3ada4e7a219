// SPDX-License-Identifier: MIT
// A 24-megapixel JPEG turned 90 degrees clockwise: losslessly (its DCT coefficients moved), and
// by our re-encode path (decode, transpose, encode at quality 95). CPU time is the whole
// process's, every thread counted. The peer, timed by bench/jpeg_transform.sh on the same file:
//   jpegtran -rotate 90 -perfect -copy all -outfile out.jpg photo_24mp.jpg
// Run: bench_jpeg_transform --benchmark_min_time=2 (the photo comes from ../shared/bench/inputs
// or $QUILLMERE_BENCH_INPUTS when it is there, else it is generated once with our encoder).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bench_util.h"
#include "raster/codecs/codec.h"
#include "plume/file.h"
#include "plume/jpeg_transform.h"
#include "plume/ops.h"
#include "plume/parallel.h"

namespace {

namespace fs = std::filesystem;


const std::vector<std::uint8_t>& photo_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in(benchutil::photo_jpeg_24mp(), std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

plume::JpegTransform rotate_90() {
    plume::JpegTransform t;
    t.steps.emplace_back(plume::Transpose::Rotate90Clockwise);
    return t;
}

// The argument is Plume's thread limit: 1, or 0 for a thread per core (the block moves and
// the pixel turn are split between the cores; libjpeg's coding is not).

// The coefficients read, moved and coded again, in memory.
void BM_LosslessRotate90(benchmark::State& state) {
    plume::set_thread_limit(static_cast<int>(state.range(0)));
    const std::vector<std::uint8_t>& source = photo_bytes();
    const plume::JpegTransform t = rotate_90();
    std::size_t size = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> out = plume::transform_jpeg(source, t);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["MB"] = static_cast<double>(size) / 1e6;
    state.counters["source MB"] = static_cast<double>(source.size()) / 1e6;
}
BENCHMARK(BM_LosslessRotate90)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// File to file, as jpegtran runs: the source mapped, the result written atomically (a
// temporary file, fsync, rename).
void BM_LosslessRotate90File(benchmark::State& state) {
    plume::set_thread_limit(static_cast<int>(state.range(0)));
    const plume::JpegTransform t = rotate_90();
    const std::string out = benchutil::scratch_dir() + "/bench_jpeg_transform_out.jpg";
    for (auto _ : state) plume::transform_jpeg(benchutil::photo_jpeg_24mp(), out, t);
    fs::remove(out);
}
BENCHMARK(BM_LosslessRotate90File)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Today's path for the same turn: decode, transpose the pixels, encode at quality 95.
void BM_ReencodeRotate90(benchmark::State& state) {
    plume::set_thread_limit(static_cast<int>(state.range(0)));
    plume::SaveOptions options;
    options.quality = 95;
    std::size_t size = 0;
    for (auto _ : state) {
        const plume::Image turned = plume::transpose(plume::load(benchutil::photo_jpeg_24mp()), plume::Transpose::Rotate90Clockwise);
        std::vector<std::uint8_t> out = plume::encode_to_memory(turned, "JPEG", options);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_ReencodeRotate90)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
