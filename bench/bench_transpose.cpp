// SPDX-License-Identifier: MIT
// Quarter turns, half turn and flips of a 6000x4000 photo, against plain copies of the same
// bytes. Two baselines: memcpy into a buffer that already exists, and memcpy into a freshly
// allocated image (what any operation returning a new image also pays: allocation and the
// first touch of every page).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_util.h"
#include "plume/ops.h"
#include "plume/parallel.h"

namespace {

const plume::Image& source(plume::Mode mode) {
    static const plume::Image rgb = benchutil::photo(plume::Mode::RGB);
    static const plume::Image rgba = benchutil::photo(plume::Mode::RGBA);
    return mode == plume::Mode::RGB ? rgb : rgba;
}

plume::Mode mode_arg(const benchmark::State& state) {
    return state.range(0) == 3 ? plume::Mode::RGB : plume::Mode::RGBA;
}

void BM_MemcpyExisting(benchmark::State& state) {
    const plume::Image& in = source(mode_arg(state));
    std::vector<std::uint8_t> out(in.byte_size(), 1);  // touched once, outside the timing
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.byte_size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.byte_size()));
}

void BM_MemcpyNewImage(benchmark::State& state) {
    const plume::Image& in = source(mode_arg(state));
    for (auto _ : state) {
        plume::Image out = plume::Image::uninitialized(in.mode(), in.width(), in.height());
        std::memcpy(out.mutable_data(), in.data(), in.byte_size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.byte_size()));
}

void BM_Transpose(benchmark::State& state) {
    const plume::Image& in = source(mode_arg(state));
    const auto op = static_cast<plume::Transpose>(state.range(1));
    plume::set_thread_limit(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        plume::Image out = plume::transpose(in, op);
        benchmark::DoNotOptimize(out.data());
    }
    plume::set_thread_limit(0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.byte_size()));
}

// Arguments: bytes per pixel (3 for "RGB", 4 for "RGBA"), the transpose, then the threads
// (1, or 0 for one per core as in the program).
void transpose_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bpp", "op", "threads"});
    for (int bpp : {3, 4}) {
        for (plume::Transpose op : {plume::Transpose::Rotate90Clockwise, plume::Transpose::Rotate90CounterClockwise,
                                    plume::Transpose::Rotate180, plume::Transpose::FlipLeftRight,
                                    plume::Transpose::FlipTopBottom}) {
            for (int threads : {1, 0}) b->Args({bpp, static_cast<int>(op), threads});
        }
    }
}

}  // namespace

BENCHMARK(BM_MemcpyExisting)->ArgName("bpp")->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyNewImage)->ArgName("bpp")->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
// op: 0 = 90 clockwise, 1 = 90 counter-clockwise, 2 = 180, 3 = mirror left-right, 4 = top-bottom.
BENCHMARK(BM_Transpose)->Apply(transpose_args)->Unit(benchmark::kMillisecond);
