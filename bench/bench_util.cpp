// SPDX-License-Identifier: MIT
#include "bench_util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <lcms2.h>

#include "plume/file.h"

namespace benchutil {

// Each call seeds its own generator with 42, so the same mode and size give the same pixels again.
// Sizes must be positive to yield pixels.
plume::Image photo(plume::Mode mode, int width, int height) {
    plume::Image img = plume::Image::uninitialized(mode, width, height);
    const int bands = plume::band_count(mode);
    std::mt19937 rng(42);
    std::normal_distribution<float> grain(0.f, 6.f);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = img.mutable_row(y);
        for (int x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) / width, v = static_cast<float>(y) / height;
            const float base = 128.f + 90.f * std::sin(6.f * u + 3.f * v) * std::cos(4.f * v - 2.f * u);
            // Blocks of 400x300 pixels, every fifth along a row or column brightened by 60: at
            // x=800, y=900 the sum is 2+3=5, so the block is lit.
            const bool edge = ((x / 400) + (y / 300)) % 5 == 0;
            for (int b = 0; b < bands; ++b) {
                float val = base + (edge ? 60.f : 0.f) + 25.f * b * u + grain(rng);
                // Alpha replaces the value after its grain was drawn, so it comes out a smooth
                // wave without noise.
                if (mode == plume::Mode::RGBA && b == 3) val = 255.f * (0.5f + 0.5f * std::sin(3.f * u + 5.f * v));
                // Clamped before the cast: base, edge and band offset alone can pass 255, and
                // converting an out-of-range float to a byte is undefined.
                row[static_cast<std::size_t>(x) * bands + b] =
                    static_cast<std::uint8_t>(std::clamp(val, 0.f, 255.f));
            }
        }
    }
    return img;
}

std::string scratch_dir() {
    const char* env = std::getenv("QUILLMERE_BENCH_DIR");
    // A variable that is set but empty counts as unset.
    std::string dir = env && *env ? env : "/tmp/quillmere-bench";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string shared_input(const std::string& name) {
    const char* env = std::getenv("QUILLMERE_BENCH_INPUTS");
    // The quoted name is looked up at run time; the bare one is the macro the build defines.
    const std::filesystem::path dir = env && *env ? env : QUILLMERE_BENCH_INPUTS;
    return (dir / name).string();
}

const std::string& photo_jpeg_24mp() {
    static const std::string path = [] {
        const std::filesystem::path shared = shared_input("photo_24mp.jpg");
        if (std::filesystem::exists(shared)) return shared.string();
        const std::string made = scratch_dir() + "/bench_jpeg_photo_24mp.jpg";
        // A file left by an earlier run is reused, so a change to photo() shows only after that
        // file is deleted.
        if (!std::filesystem::exists(made)) {
            plume::SaveOptions options;
            options.quality = 90;
            plume::save(photo(), made, options);
        }
        return made;
    }();
    return path;
}

plume::Bytes display_p3_profile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // Order g, a, b, c, d of lcms type 4: (aX+b)^g from d upwards, cX below it; X=0.02 gives
    // 0.02/12.92, about 0.0015.
    const double params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    // The three channels share one curve, hence the single free below.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    // With no buffer this call only reports the size; the second one fills the bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    plume::Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

}  // namespace benchutil
