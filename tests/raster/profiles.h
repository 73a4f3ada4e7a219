// SPDX-License-Identifier: MIT
#pragma once
// ICC profiles for colour tests, made with lcms itself so no profile file is checked in.
#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace profiles {

inline std::vector<std::uint8_t> saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile with D65 white and the given primaries over the given tone curve.
inline std::vector<std::uint8_t> rgb(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    std::vector<std::uint8_t> bytes = saved(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

inline cmsToneCurve* srgb_curve() {
    const double params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

// Display P3: the primaries phones record in, sRGB's tone curve.
inline std::vector<std::uint8_t> display_p3() {
    return rgb({{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}, srgb_curve());
}

// sRGB's primaries over a plain 2.2 gamma: close to sRGB, yet not it (darks differ).
inline std::vector<std::uint8_t> srgb_primaries_gamma_22() {
    return rgb({{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}, cmsBuildGamma(nullptr, 2.2));
}

inline std::vector<std::uint8_t> srgb() { return saved(cmsCreate_sRGBProfile()); }

inline std::vector<std::uint8_t> grey_gamma_18() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    std::vector<std::uint8_t> bytes = saved(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

inline std::vector<std::uint8_t> lab() { return saved(cmsCreateLab4Profile(nullptr)); }

}  // namespace profiles
