// SPDX-License-Identifier: MIT
// PNG decode and encode of the 6000x4000 photo (the shared peers' input when it exists, else a
// generated photo written once as PNG), and of the 4000x3000 RGBA input when it exists.
// Decode times plume::load of the file; encode times plume::save to a file in the scratch
// folder (set QUILLMERE_BENCH_DIR to a tmpfs to keep the disk out of it).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>

#include "bench_util.h"
#include "plume/file.h"

namespace {

namespace fs = std::filesystem;

// Path of a PNG input: the shared file when present, else one written from a generated image.
std::string input(const std::string& name, plume::Mode mode, int width, int height) {
    static std::map<std::string, std::string> cache;
    auto [it, fresh] = cache.try_emplace(name);
    if (fresh) {
        const fs::path shared = benchutil::shared_input(name);
        if (fs::exists(shared)) {
            it->second = shared.string();
        } else {
            it->second = (fs::path(benchutil::scratch_dir()) / name).string();
            if (!fs::exists(it->second)) plume::save(benchutil::photo(mode, width, height), it->second);
        }
    }
    return it->second;
}

void decode(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        plume::Image img = plume::load(path);
        benchmark::DoNotOptimize(img.data());
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

void encode(benchmark::State& state, const std::string& source) {
    const plume::Image img = plume::load(source);
    const std::string out = (fs::path(benchutil::scratch_dir()) / "bench_png_out.png").string();
    for (auto _ : state) plume::save(img, out);
    state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
    fs::remove(out);
}

void BM_PngDecode_RGB_24MP(benchmark::State& s) { decode(s, input("photo_24mp.png", plume::Mode::RGB, 6000, 4000)); }
void BM_PngEncode_RGB_24MP(benchmark::State& s) { encode(s, input("photo_24mp.png", plume::Mode::RGB, 6000, 4000)); }
void BM_PngDecode_RGBA_12MP(benchmark::State& s) { decode(s, input("rgba_12mp.png", plume::Mode::RGBA, 4000, 3000)); }
void BM_PngEncode_RGBA_12MP(benchmark::State& s) { encode(s, input("rgba_12mp.png", plume::Mode::RGBA, 4000, 3000)); }

BENCHMARK(BM_PngDecode_RGB_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PngEncode_RGB_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_PngDecode_RGBA_12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PngEncode_RGBA_12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

}  // namespace
