// SPDX-License-Identifier: MIT
// Walking every page of a many-page TIFF (what `quillmere-cli info` does): open, then seek to
// each page in turn and read its size. Pages are tiny (1x1 grey) so the time is the directory
// walk alone; it must grow linearly with the page count (formerly each seek re-walked the
// chain from the first page: 5,000 pages 2.2 s, 20,000 pages 24 s).
// Measured 2026-12-15 on the 2-core machine with other work running (load about 7): 5,000
// pages 51 ms CPU (112 ms wall), 20,000 pages 183 ms (484 ms), 100,000 pages 0.88 s (2.5 s);
// linear, about 9 us of CPU per page.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <map>
#include <string>

#include "bench_util.h"
#include "plume/file.h"

namespace {

const std::string& pages_file(int pages) {
    static std::map<int, std::string> files;
    auto it = files.find(pages);
    if (it != files.end()) return it->second;
    const std::string path = benchutil::scratch_dir() + "/pages_" + std::to_string(pages) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    for (int i = 0; i < pages; ++i) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
        std::uint8_t row[1] = {static_cast<std::uint8_t>(i)};
        TIFFWriteScanline(tif, row, 0, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return files.emplace(pages, path).first->second;
}

void BM_TiffWalkEveryPage(benchmark::State& state) {
    const std::string& path = pages_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        plume::ImageFile file = plume::ImageFile::open(path);
        long long pixels = 0;
        int n = 0;
        for (; file.seek(n); ++n) pixels += static_cast<long long>(file.width()) * file.height();
        benchmark::DoNotOptimize(pixels);
        if (n != state.range(0)) state.SkipWithError("wrong page count");
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TiffWalkEveryPage)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
