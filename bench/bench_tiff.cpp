// SPDX-License-Identifier: MIT
// TIFF write and read of a 6000x4000 "RGB" photo: the default compression (Deflate level 1 with
// the horizontal predictor), LZW with the predictor, and uncompressed. Beside each, libtiff's own
// `tiffcp` at the same settings, timed in the same run as a whole process (its start-up is a
// millisecond or two; it also reads the uncompressed input). For Deflate, tiffcp runs at level 6:
// this tiffcp cannot set another level. peers.sh's anchors: `tiffcp -c none` / `-c lzw` of the same photo, and
// `vips copy photo.v o.tif[compression=lzw]` (LZW with predictor).
//
// Pixels: the peers' photo_24mp.jpg when ../shared/bench/inputs has it, else a generated photo.
// Files go to the scratch folder (set QUILLMERE_BENCH_DIR to a tmpfs to keep the disk out).
//
// Measured 2026-12-15 on the 2-core machine while other builds ran (load 5-6, so wall times are
// up to twice PEERS.md's; ratios from the same run): encode Deflate default 52.9 MB, 0.71 s CPU,
// 0.58-0.60x tiffcp -c zip:2 (level 6, 52.7 MB); LZW + predictor 1.02-1.08x tiffcp -c lzw:2;
// uncompressed 1.6-1.8x tiffcp (we hold the file in memory: the output cannot seek). Load:
// Deflate 0.93-1.05x, LZW 0.97-1.07x, uncompressed 1.4-1.55x tiffcp reading and rewriting.
// Whole process (peers.sh -s, quillmere-cli convert photo8.tif o.tif, i.e. read uncompressed,
// write default): 0.77-0.86x `tiffcp -c lzw` (78 MB) and 0.40-0.69x vips LZW (62 MB).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench_util.h"
#include "raster/codecs/codec.h"
#include "plume/file.h"
#include "raster/codecs/tiff_encode.h"

namespace {

namespace fs = std::filesystem;

const plume::Image& photo() {
    static const plume::Image image = [] {
        const fs::path shared = benchutil::shared_input("photo_24mp.jpg");
        if (fs::exists(shared)) {
            try {
                plume::Image img = plume::load(shared.string());
                if (img.mode() == plume::Mode::RGB) return img;
            } catch (const plume::Error&) {
            }
        }
        return benchutil::photo();
    }();
    return image;
}

std::string scratch(const std::string& name) { return (fs::path(benchutil::scratch_dir()) / name).string(); }

struct Setting {
    const char* name;
    std::uint16_t compression;
    const char* tiffcp;  // tiffcp's -c argument for the same settings
};
const Setting kSettings[] = {
    {"default", COMPRESSION_ADOBE_DEFLATE, "zip:2"},  // tiffcp 4.5 cannot set level 1 ("p1" fails)
    {"lzw", COMPRESSION_LZW, "lzw:2"},  // our LZW uses the predictor too
    {"none", COMPRESSION_NONE, "none"},
};

// Our file for a setting (written once), which the read benchmarks and tiffcp start from.
const std::string& input_file(const Setting& s) {
    static std::map<std::string, std::string> files;
    auto [it, fresh] = files.try_emplace(s.name, scratch(std::string("bench_tiff_in_") + s.name + ".tif"));
    if (fresh) {
        plume::MemoryOutput out;
        plume::tiff::encode(photo(), {}, out, s.compression);
        std::FILE* f = std::fopen(it->second.c_str(), "wb");
        if (!f || std::fwrite(out.bytes.data(), 1, out.bytes.size(), f) != out.bytes.size()) std::abort();
        std::fclose(f);
    }
    return it->second;
}

// Encoding into memory: the codec alone.
void BM_TiffEncode(benchmark::State& state, const Setting& s) {
    const plume::Image& img = photo();
    std::size_t size = 0;
    for (auto _ : state) {
        plume::MemoryOutput out;
        plume::tiff::encode(img, {}, out, s.compression);
        size = out.bytes.size();
        benchmark::DoNotOptimize(out.bytes.data());
    }
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}

// plume::save of the default setting: encode, temporary file, fsync, rename.
void BM_TiffSave(benchmark::State& state) {
    const plume::Image& img = photo();
    const std::string out = scratch("bench_tiff_out.tif");
    for (auto _ : state) plume::save(img, out);
    state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
    fs::remove(out);
}

// plume::load: read the file, decode every pixel.
void BM_TiffLoad(benchmark::State& state, const Setting& s) {
    const std::string& path = input_file(s);
    for (auto _ : state) {
        plume::Image img = plume::load(path);
        benchmark::DoNotOptimize(img.data());
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

// The peer: tiffcp decodes the uncompressed file and writes it with the same settings.
void BM_Tiffcp(benchmark::State& state, const Setting& s) {
    const std::string& in = input_file(kSettings[2]);
    const std::string out = scratch("bench_tiff_tiffcp.tif");
    const std::string command = std::string("tiffcp -c ") + s.tiffcp + " '" + in + "' '" + out + "'";
    if (std::system("command -v tiffcp >/dev/null") != 0) {
        state.SkipWithError("tiffcp is not installed");
        return;
    }
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("tiffcp failed");
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
    fs::remove(out);
}

// tiffcp decoding a compressed file and writing it uncompressed: the read side of the peer.
void BM_TiffcpRead(benchmark::State& state, const Setting& s) {
    const std::string& in = input_file(s);
    const std::string out = scratch("bench_tiff_tiffcp.tif");
    const std::string command = "tiffcp -c none '" + in + "' '" + out + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("tiffcp failed");
    }
    fs::remove(out);
}

#define TIFF_BENCH(fn, name, setting, seconds) \
    BENCHMARK_CAPTURE(fn, name, kSettings[setting])->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(seconds)

TIFF_BENCH(BM_TiffEncode, deflate_default, 0, 4.0);
TIFF_BENCH(BM_Tiffcp, zip_p2_level6, 0, 4.0);
TIFF_BENCH(BM_TiffEncode, lzw, 1, 4.0);
TIFF_BENCH(BM_Tiffcp, lzw_p2, 1, 4.0);
TIFF_BENCH(BM_TiffEncode, none, 2, 1.0);
TIFF_BENCH(BM_Tiffcp, none, 2, 1.0);
BENCHMARK(BM_TiffSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
TIFF_BENCH(BM_TiffLoad, deflate_default, 0, 2.0);
TIFF_BENCH(BM_TiffcpRead, deflate_default, 0, 2.0);
TIFF_BENCH(BM_TiffLoad, lzw, 1, 2.0);
TIFF_BENCH(BM_TiffcpRead, lzw, 1, 2.0);
TIFF_BENCH(BM_TiffLoad, none, 2, 1.0);
TIFF_BENCH(BM_TiffcpRead, none, 2, 1.0);

}  // namespace
