// SPDX-License-Identifier: MIT
// The window's choice of an icon frame on ICO files whose entries all point at one large PNG:
// 1,000 or 65,535 entries sharing one 4096 x 4096 grey picture. The walk reads the entries'
// headers and decodes only the frame it keeps (here the one the first open already decoded).
#include <benchmark/benchmark.h>

#include <QString>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "io/icon_frames.h"
#include "raster/codecs/codec.h"
#include "plume/file.h"

namespace {

// An ICO file of count directory entries, every one pointing at the same payload.
std::string shared_entry_ico(int count, int side) {
    const std::vector<std::uint8_t> png = plume::encode_to_memory(plume::Image(plume::Mode::L, side, side), "PNG");
    std::vector<std::uint8_t> file(6 + 16 * static_cast<std::size_t>(count), 0);
    auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(2, 1, 2);
    put(4, static_cast<std::uint32_t>(count), 2);
    for (int i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
        put(entry + 4, 1, 2);
        put(entry + 6, 8, 2);
        put(entry + 8, static_cast<std::uint32_t>(png.size()), 4);
        put(entry + 12, static_cast<std::uint32_t>(file.size()), 4);
    }
    file.insert(file.end(), png.begin(), png.end());
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench_icon_walk_" + std::to_string(count) + ".ico")).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return path;
}

void BM_IcoWalkSharedEntries(benchmark::State& state) {
    const std::string path = shared_entry_ico(static_cast<int>(state.range(0)), 4096);
    const plume::Image first = plume::load(path);  // as the window's open has it
    std::ostringstream lines;
    std::streambuf* old = std::cout.rdbuf(lines.rdbuf());  // one console line per entry
    for (auto _ : state) {
        lines.str({});
        const IconFrameChoice choice = select_icon_frame(QString::fromStdString(path), first);
        benchmark::DoNotOptimize(choice.image.data());
    }
    std::cout.rdbuf(old);
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_IcoWalkSharedEntries)->Arg(1000)->Arg(65535)->Unit(benchmark::kMillisecond)->UseRealTime();
