// SPDX-License-Identifier: MIT
// Lanczos resize of the 6000x4000 photo: reductions to half and quarter, enlargement of a
// 1500x1000 image by 4, premultiplied RGBA and grey. Only the resize call is timed. The _SSE2
// cases switch the AVX2 kernels off, to show what they gain. Argument threads: 1 for one
// thread, 0 for one per core (the default in the program).
#include <benchmark/benchmark.h>

#include <map>
#include <tuple>

#include "bench_util.h"
#include "plume/ops.h"
#include "plume/parallel.h"
#include "raster/ops/resize_avx2.h"

namespace {

using plume::Mode;

const plume::Image& source(Mode mode, int width, int height) {
    // One input per shape, made once outside the timed loop.
    static std::map<std::tuple<Mode, int, int>, plume::Image> cache;
    auto [it, fresh] = cache.try_emplace({mode, width, height});
    if (fresh) it->second = benchutil::photo(mode, width, height);
    return it->second;
}

// Which fixed-point kernels run: the best the processor has, SSE2, or the plain C++ ones.
enum class Kernels { Best, Sse2, Plain };

void run(benchmark::State& state, Mode mode, int src_w, int src_h, int dst_w, int dst_h,
         Kernels kernels = Kernels::Best) {
    const plume::Image& src = source(mode, src_w, src_h);
    bool& enabled = plume::resize_detail::avx2_enabled();
    bool& simd = plume::resize_detail::simd_enabled();
    const bool saved = enabled, saved_simd = simd;
    enabled = enabled && kernels == Kernels::Best;
    simd = simd && kernels != Kernels::Plain;
    plume::set_thread_limit(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        plume::Image out = plume::resize(src, dst_w, dst_h);
        benchmark::DoNotOptimize(out.data());
    }
    enabled = saved;
    simd = saved_simd;
    plume::set_thread_limit(0);
    state.counters["out_Mpx/s"] = benchmark::Counter(static_cast<double>(dst_w) * dst_h * state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate);
}

void BM_Resize_RGB_Half(benchmark::State& s) { run(s, Mode::RGB, 6000, 4000, 3000, 2000); }
void BM_Resize_RGB_Quarter(benchmark::State& s) { run(s, Mode::RGB, 6000, 4000, 1500, 1000); }
void BM_Resize_RGB_Up4(benchmark::State& s) { run(s, Mode::RGB, 1500, 1000, 6000, 4000); }
void BM_Resize_RGBA_Half(benchmark::State& s) { run(s, Mode::RGBA, 6000, 4000, 3000, 2000); }
void BM_Resize_RGBA_Quarter(benchmark::State& s) { run(s, Mode::RGBA, 6000, 4000, 1500, 1000); }
void BM_Resize_RGBA_Up4(benchmark::State& s) { run(s, Mode::RGBA, 1500, 1000, 6000, 4000); }
void BM_Resize_L_Half(benchmark::State& s) { run(s, Mode::L, 6000, 4000, 3000, 2000); }
void BM_Resize_RGB_Odd(benchmark::State& s) { run(s, Mode::RGB, 6000, 4000, 4321, 2345); }
void BM_Resize_RGB_Half_SSE2(benchmark::State& s) { run(s, Mode::RGB, 6000, 4000, 3000, 2000, Kernels::Sse2); }
void BM_Resize_RGBA_Half_SSE2(benchmark::State& s) { run(s, Mode::RGBA, 6000, 4000, 3000, 2000, Kernels::Sse2); }
void BM_Resize_RGB_Half_Plain(benchmark::State& s) { run(s, Mode::RGB, 6000, 4000, 3000, 2000, Kernels::Plain); }
void BM_Resize_RGBA_Half_Plain(benchmark::State& s) { run(s, Mode::RGBA, 6000, 4000, 3000, 2000, Kernels::Plain); }

BENCHMARK(BM_Resize_RGB_Half)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_RGB_Quarter)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_RGB_Up4)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_RGBA_Half)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_RGBA_Quarter)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_RGBA_Up4)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_L_Half)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_RGB_Odd)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_RGB_Half_SSE2)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_RGBA_Half_SSE2)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_RGB_Half_Plain)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_RGBA_Half_Plain)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
