// SPDX-License-Identifier: MIT
// The cost of keeping camera data: converting a 24-megapixel JPEG to JPEG (load, save at
// quality 95) without and with a camera-style EXIF block (maker note, GPS, a thumbnail) and an
// XMP packet. The photo with metadata is made once with exiftool; without exiftool the second
// case is skipped.
// Run: bench_exif --benchmark_min_time=2 --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "raster/codecs/exif.h"
#include "plume/file.h"

namespace {

namespace fs = std::filesystem;

// The plain photo, and whether the copy with camera data could be made.
const std::string& plain_photo() {
    static const std::string path = [] {
        const std::string made = benchutil::scratch_dir() + "/bench_exif_plain.jpg";
        if (!fs::exists(made)) {
            plume::SaveOptions options;
            options.quality = 90;
            plume::save(benchutil::photo(), made, options);
        }
        return made;
    }();
    return path;
}

const std::string& camera_photo() {
    static const std::string path = [] {
        const std::string made = benchutil::scratch_dir() + "/bench_exif_camera.jpg";
        if (fs::exists(made)) return made;
        const std::string thumb = benchutil::scratch_dir() + "/bench_exif_thumb.jpg";
        plume::save(benchutil::photo(plume::Mode::RGB, 160, 120), thumb);
        fs::copy_file(plain_photo(), made, fs::copy_options::overwrite_existing);
        const std::string command =
            "exiftool -q -overwrite_original -Make='Corvid Optics' -Model='CX-7' -Orientation#=1"
            " -DateTimeOriginal='2024:05:01 10:20:30' -ExposureTime=0.004 -FNumber=2.8 -ISO=200"
            " -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E"
            " -ExifImageWidth=6000 -ExifImageHeight=4000 -XMP-dc:Creator='A. Tester'"
            " '-ThumbnailImage<=" + thumb + "' '" + made + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) fs::remove(made);
        return made;
    }();
    return path;
}

void convert(benchmark::State& state, const std::string& in) {
    plume::SaveOptions options;
    options.quality = 95;
    const std::string out = benchutil::scratch_dir() + "/bench_exif_out.jpg";
    for (auto _ : state) {
        const plume::Image img = plume::load(in);
        plume::save(img, out, options);
    }
    fs::remove(out);
}

void BM_ConvertJpegPlain(benchmark::State& state) { convert(state, plain_photo()); }
BENCHMARK(BM_ConvertJpegPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertJpegWithCameraData(benchmark::State& state) {
    if (!fs::exists(camera_photo())) {
        state.SkipWithError("exiftool could not make the photo with camera data");
        return;
    }
    convert(state, camera_photo());
}
BENCHMARK(BM_ConvertJpegWithCameraData)->Unit(benchmark::kMillisecond)->UseRealTime();

// The metadata work alone, per conversion: the block read into a map, then fitted for writing.
// On a loaded machine the whole conversions above vary by more than this costs.
void BM_ExifReadAndFit(benchmark::State& state) {
    if (!fs::exists(camera_photo())) {
        state.SkipWithError("exiftool could not make the photo with camera data");
        return;
    }
    const plume::Metadata header = plume::ImageFile::open(camera_photo()).info();
    const plume::Bytes& block = std::get<plume::Bytes>(header.at(plume::key::exif));
    plume::Image image(plume::Mode::RGB, 6000, 4000);
    plume::SaveOptions options;
    options.dpi = plume::RealPair{300, 300};
    for (auto _ : state) {
        image.info().clear();
        plume::add_exif_metadata(block, image.info());
        auto fitted = plume::exif_for_writing(image, options);
        benchmark::DoNotOptimize(fitted);
    }
    state.counters["block_bytes"] = static_cast<double>(block.size());
}
BENCHMARK(BM_ExifReadAndFit)->Unit(benchmark::kMicrosecond);

}  // namespace
