// SPDX-License-Identifier: MIT
#include "plume/colour.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "raster/c_handle.h"
#include "plume/error.h"
#include "plume/ops.h"
#include "plume/parallel.h"

namespace plume {
namespace {

using ProfileHandle = detail::CHandle<void, cmsCloseProfile>;
using TransformHandle = detail::CHandle<void, cmsDeleteTransform>;

ProfileHandle srgb_handle() { return ProfileHandle(cmsCreate_sRGBProfile()); }

// Input pixel layouts a transform is made for; the output is RGB, or RGBA beside an alpha.
enum class Layout { Rgb, Rgba, Grey, GreyAlpha, Cmyk, Count };

cmsUInt32Number input_type(Layout layout) {
    switch (layout) {
    case Layout::Rgb: return TYPE_RGB_8;
    case Layout::Rgba: return TYPE_RGBA_8;
    case Layout::Grey: return TYPE_GRAY_8;
    case Layout::GreyAlpha: return TYPE_GRAYA_8;
    default: return TYPE_CMYK_8;  // ink 0..255 as Plume keeps it, not Adobe's inverted form
    }
}

bool has_alpha(Layout layout) { return layout == Layout::Rgba || layout == Layout::GreyAlpha; }

// One profile: opened once, its transforms made on first use. lcms transforms made without
// their one-pixel cache may run on several threads at once.
class Entry {
public:
    explicit Entry(const Bytes& bytes) {
        profile_.reset(bytes.empty() ? nullptr
                                     : cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
        // Runs in the body because classify() calls transform(), which needs profile_, mutex_ and
        // transforms_ already built. space_ does not change afterwards, so space() reads it
        // without the lock.
        space_ = classify();
    }

    ProfileSpace space() const { return space_; }

    // The transform for a layout, or nullptr when lcms cannot make one.
    void* transform(Layout layout) {
        // Guards only the making and lookup of the slot. The returned pointer stays valid after
        // unlocking because a filled slot is kept until the Entry dies. A failed attempt leaves
        // the slot empty, so the next call tries again.
        const std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = transforms_[static_cast<std::size_t>(layout)];
        if (!slot && profile_) {
            ProfileHandle srgb = srgb_handle();
            // Without the copy flag lcms leaves the output's extra channel unwritten, and to_srgb
            // hands it uninitialized pixels, so alpha would be garbage.
            const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (has_alpha(layout) ? cmsFLAGS_COPY_ALPHA : 0);
            slot.reset(cmsCreateTransform(profile_.get(), input_type(layout), srgb.get(),
                                          has_alpha(layout) ? TYPE_RGBA_8 : TYPE_RGB_8, INTENT_PERCEPTUAL, flags));
        }
        return slot.get();
    }

private:
    // Trial transforms decide whether a profile is usable: one that opens but yields no transform
    // counts as Damaged. The trial stays in its slot for later conversions.
    ProfileSpace classify() {
        if (!profile_) return ProfileSpace::Damaged;
        switch (cmsGetColorSpace(profile_.get())) {
        case cmsSigRgbData: {
            void* t = transform(Layout::Rgb);
            if (t == nullptr) return ProfileSpace::Damaged;
            return renders_as_srgb(t) ? ProfileSpace::Srgb : ProfileSpace::Rgb;
        }
        case cmsSigGrayData: return transform(Layout::Grey) ? ProfileSpace::Grey : ProfileSpace::Damaged;
        case cmsSigCmykData: return transform(Layout::Cmyk) ? ProfileSpace::Cmyk : ProfileSpace::Damaged;
        default: return ProfileSpace::Other;
        }
    }

    // Every grey and a 16-step cube of colours through the transform: sRGB when no value moves
    // by more than 1 (rounding inside lcms), so the conversion would change nothing visible.
    static bool renders_as_srgb(void* t) {
        std::vector<std::uint8_t> in;
        in.reserve((256 + 16 * 16 * 16) * 3);
        for (int v = 0; v < 256; ++v) in.insert(in.end(), 3, static_cast<std::uint8_t>(v));
        // Steps of 17 hit both ends exactly: 0, 17, ... 255 is 16 values, since 15 * 17 = 255.
        for (int r = 0; r < 256; r += 17)
            for (int g = 0; g < 256; g += 17)
                for (int b = 0; b < 256; b += 17) {
                    in.push_back(static_cast<std::uint8_t>(r));
                    in.push_back(static_cast<std::uint8_t>(g));
                    in.push_back(static_cast<std::uint8_t>(b));
                }
        std::vector<std::uint8_t> out(in.size());
        // lcms counts pixels, not bytes: 256 greys plus 4096 colours make 4352.
        cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / 3));
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (std::abs(int(in[i]) - int(out[i])) > 1) return false;
        }
        return true;
    }

    // Declared before transforms_, so it is destroyed after them.
    ProfileHandle profile_;
    ProfileSpace space_ = ProfileSpace::Damaged;
    std::mutex mutex_;
    std::array<TransformHandle, static_cast<std::size_t>(Layout::Count)> transforms_;
};

// A handful of profiles at most in a session; the cache starts over past that, and entries
// still in use live on through their shared_ptr.
constexpr std::size_t kCacheLimit = 16;

// The flag is true when this call added the entry. After the cache has been cleared, a profile
// seen earlier counts as new again.
std::pair<std::shared_ptr<Entry>, bool> entry_for(const Bytes& profile) {
    static std::mutex mutex;
    // Keyed by the profile's bytes themselves: two files with one profile share its transforms.
    static std::map<std::string, std::shared_ptr<Entry>, std::less<>> cache;
    // A view of the caller's bytes, which the transparent std::less<> lets find() use directly;
    // the bytes are copied only for insertion.
    const std::string_view key(reinterpret_cast<const char*>(profile.data()), profile.size());
    {
        const std::lock_guard<std::mutex> lock(mutex);
        auto found = cache.find(key);
        if (found != cache.end()) return {found->second, false};
    }
    auto made = std::make_shared<Entry>(profile);  // outside the lock: opening may take a while
    const std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= kCacheLimit) cache.clear();
    // Two threads may both miss and build the same profile. emplace keeps whichever came first, so
    // the later one gets that entry and false.
    auto [it, inserted] = cache.emplace(std::string(key), std::move(made));
    return {it->second, inserted};
}

// The image in the layout its profile's transform takes.
Image prepared(const Image& image, Layout& layout) {
    switch (image.mode()) {
    case Mode::RGB: layout = Layout::Rgb; return image;
    case Mode::RGBA: layout = Layout::Rgba; return image;
    case Mode::P: {
        // Palette indices mean nothing to a colour transform, so they are expanded first, with
        // alpha only if the palette has some.
        const bool alpha = image.palette() != nullptr && image.palette()->has_alpha();
        layout = alpha ? Layout::Rgba : Layout::Rgb;
        return convert(image, alpha ? Mode::RGBA : Mode::RGB);
    }
    case Mode::L: layout = Layout::Grey; return image;
    case Mode::LA: layout = Layout::GreyAlpha; return image;
    case Mode::CMYK: layout = Layout::Cmyk; return image;
    default: break;
    }
    // Each mode profile_fits accepts has a case above, so to_srgb does not get here.
    throw Error("Cannot convert a " + std::string(mode_name(image.mode())) + " image through a colour profile");
}

}  // namespace

ProfileFacts profile_facts(const Bytes& profile) {
    auto [entry, first] = entry_for(profile);
    return {entry->space(), first};
}

Image to_srgb(const Image& image, const Bytes& profile) {
    // Holding the shared_ptr keeps the transform alive if another thread clears the cache during
    // the conversion.
    const std::shared_ptr<Entry> entry = entry_for(profile).first;
    const ProfileSpace space = entry->space();
    // Tested before the fit, since profile_fits also refuses Damaged and would give the less exact
    // message.
    if (space == ProfileSpace::Damaged) throw Error("The image's colour profile is damaged");
    if (!profile_fits(image.mode(), space)) {
        throw Error("The colour profile does not fit a " + std::string(mode_name(image.mode())) + " image");
    }
    Layout layout = Layout::Rgb;
    Image source = prepared(image, layout);
    const bool alpha = has_alpha(layout);
    Image result;
    if (space == ProfileSpace::Srgb) {
        result = source;  // already sRGB: only the tag changes
    } else {
        void* t = entry->transform(layout);
        if (t == nullptr) throw Error("The image's colour profile is damaged");
        result = Image::uninitialized(alpha ? Mode::RGBA : Mode::RGB, source.width(), source.height());
        std::uint8_t* out = result.mutable_data();
        const std::size_t out_row = result.row_bytes();
        const int width = source.width();
        // About 65536 pixels per part: width 1000 gives 65 rows, width 100000 gives 0, raised to
        // 1. The inner max avoids dividing by zero.
        const int rows_per_part = std::max(1, 65536 / std::max(width, 1));
        detail::parallel_for(source.height(), rows_per_part, 1, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                // Threads share t, which cmsFLAGS_NOCACHE permits, and each writes only its own
                // rows.
                cmsDoTransform(t, source.row(y), out + static_cast<std::size_t>(y) * out_row,
                               static_cast<cmsUInt32Number>(width));
            }
        });
    }
    result.info() = image.info();
    // Must follow the copy of info, which brings the old profile along; left in place, it would
    // describe pixels that are already converted.
    result.info()[key::icc_profile] = srgb_profile();
    return result;
}

// Built in, the conversions are always there; where they are a module, the core's own
// answer says whether it loads.
bool colour_management_present() { return true; }

const Bytes& srgb_profile() {
    static const Bytes bytes = [] {
        ProfileHandle srgb = srgb_handle();
        cmsUInt32Number size = 0;
        if (!cmsSaveProfileToMem(srgb.get(), nullptr, &size)) throw Error("Cannot make the sRGB profile");
        Bytes out(size);
        if (!cmsSaveProfileToMem(srgb.get(), out.data(), &size)) throw Error("Cannot make the sRGB profile");
        out.resize(size);
        // lcms stamps the header with the moment the profile was made; a fixed date makes the
        // same conversion write the same bytes in every run (the header's bytes 24 to 35:
        // year, month, day, hours, minutes, seconds, big-endian 16-bit each).
        constexpr std::uint8_t kDate[12] = {0x07, 0xE7, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2023-01-01
        if (out.size() >= 36) std::copy(std::begin(kDate), std::end(kDate), out.begin() + 24);
        return out;
    }();
    return bytes;
}

}  // namespace plume
