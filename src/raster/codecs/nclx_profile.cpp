// SPDX-License-Identifier: MIT
#include "raster/codecs/nclx_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "raster/c_handle.h"

namespace plume {

namespace {

using Curve = detail::CHandle<cmsToneCurve, cmsFreeToneCurve>;

// Parametric type 4: Y = (a X + b)^g above d, c X below.
Curve piecewise(double g, double a, double b, double c, double d) {
    // Order matters: lcms reads the five numbers as g, a, b, c, d. For the sRGB call, an input at
    // d = 0.04045 gives 0.04045 / 12.92, about 0.0031, on either segment, so the curve has no
    // step.
    const cmsFloat64Number params[5] = {g, a, b, c, d};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
}

// Curves with no parametric form (PQ, HLG) as tables from code value to relative light.
template <class F>
Curve tabulated(F to_linear) {
    constexpr int kEntries = 4096;
    std::vector<cmsFloat32Number> table(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        // Dividing by 4095, not 4096, puts the last entry at exactly code value 1.0. The clamp
        // absorbs rounding just outside 0..1.
        table[i] = static_cast<cmsFloat32Number>(std::clamp(to_linear(i / double(kEntries - 1)), 0.0, 1.0));
    }
    return Curve(cmsBuildTabulatedToneCurveFloat(nullptr, kEntries, table.data()));
}

// The handle returned is null when lcms cannot build the curve, so callers must test it.
Curve transfer_curve(int transfer) {
    switch (transfer) {
        case 1: case 6: case 14: case 15:  // BT.709, BT.601, BT.2020 camera curve
            // The camera curve solved for light: V = 1.099 L^0.45 - 0.099 above the join, V = 4.5
            // L below it.
            return piecewise(1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081);
        case 4:
            return Curve(cmsBuildGamma(nullptr, 2.2));
        case 5:
            return Curve(cmsBuildGamma(nullptr, 2.8));
        case 8:
            return Curve(cmsBuildGamma(nullptr, 1.0));
        case 16:  // PQ, relative to its 10000 cd/m2 peak
            return tabulated([](double e) {
                const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
                const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
                const double p = std::pow(e, 1 / m2);
                // At e = 0, p - c1 is negative, and a fractional power of it would be NaN; max
                // makes it 0. At e = 1 both sides of the division are 0.1640625, giving full
                // light.
                return std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
            });
        case 18:  // HLG
            return tabulated([](double e) {
                const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
                // Both branches meet at e = 0.5: 0.25 / 3 and (4a + 1 - 4a) / 12 are each 1/12.
                return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
            });
        default:  // sRGB, and what is unspecified
            return piecewise(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045);
    }
}

}  // namespace

Bytes icc_from_coded_colour(const CodedColour& c) {
    // One missing coordinate discards all eight, so given and default values are never mixed.
    const bool known = c.red_x > 0 && c.red_y > 0 && c.green_x > 0 && c.green_y > 0 && c.blue_x > 0 &&
                       c.blue_y > 0 && c.white_x > 0 && c.white_y > 0;
    const cmsCIExyY white = known ? cmsCIExyY{c.white_x, c.white_y, 1} : cmsCIExyY{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries =
        known ? cmsCIExyYTRIPLE{{c.red_x, c.red_y, 1}, {c.green_x, c.green_y, 1}, {c.blue_x, c.blue_y, 1}}
              : cmsCIExyYTRIPLE{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    Curve curve = transfer_curve(c.transfer);
    if (!curve) return {};
    // Three borrowed pointers to one curve, which its handle frees once.
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    detail::CHandle<void, cmsCloseProfile> profile(cmsCreateRGBProfile(&white, &primaries, curves));
    if (!profile) return {};
    cmsUInt32Number size = 0;
    // With a null buffer lcms only reports the size needed; the second call fills the buffer.
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
    Bytes bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
    bytes.resize(size);
    return bytes;
}

}  // namespace plume
