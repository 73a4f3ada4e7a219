// SPDX-License-Identifier: MIT
#include "raster/image.h"

#include <cstring>
#include <new>

#include <sys/mman.h>

#include "raster/aside_internal.h"
#include "raster/error.h"
#include "raster/huge_pages.h"

namespace plume {

void check_dimensions(long long width, long long height) {
    if (width < 0 || height < 0) {
        throw Error("invalid image size " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (width > 0 && height > kMaxPixels / width) {
        throw Error("image size " + std::to_string(width) + "x" + std::to_string(height) +
                    " exceeds the limit of " + std::to_string(kMaxPixels) + " pixels");
    }
}

bool Palette::has_alpha() const {
    for (const Rgba& c : colors) {
        if (c.a != 255) return true;
    }
    return false;
}

std::optional<int> Palette::transparent_index() const {
    for (std::size_t i = 0; i < colors.size(); ++i) {
        if (colors[i].a == 0) return static_cast<int>(i);
    }
    return std::nullopt;
}

void detail::prefer_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + size) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

namespace {

// 64-byte aligned storage so that vectorised loops get aligned rows more often.
std::shared_ptr<std::uint8_t[]> allocate(std::size_t size, bool zero) {
    if (size == 0) return nullptr;
    std::uint8_t* p;
    try {
        p = static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{64}));
    } catch (const std::bad_alloc&) {
        throw Error("out of memory for an image of " + std::to_string(size) + " bytes");
    }
    detail::prefer_huge_pages(p, size);
    if (zero) std::memset(p, 0, size);
    return std::shared_ptr<std::uint8_t[]>(p, [](std::uint8_t* q) { ::operator delete[](q, std::align_val_t{64}); });
}

}  // namespace

Image::Image() = default;

Image::Image(Mode mode, int width, int height) : Image(mode, width, height, true) {}

Image::Image(Mode mode, int width, int height, bool zero) : width_(width), height_(height), mode_(mode) {
    check_dimensions(width, height);
    pixels_ = allocate(byte_size(), zero);
}

Image Image::uninitialized(Mode mode, int width, int height) { return Image(mode, width, height, false); }

std::uint8_t* Image::mutable_data() {
    if (!pixels_ && view_) {
        realize();
        pixels_ = detail::made_pixels(*this);
    }
    // Written pixels no longer match what they were derived from.
    view_.reset();
    origin_.reset();
    if (pixels_ && pixels_.use_count() > 1) {
        auto fresh = allocate(byte_size(), false);
        std::memcpy(fresh.get(), pixels_.get(), byte_size());
        pixels_ = std::move(fresh);
    }
    return pixels_.get();
}

void Image::set_palette(Palette palette) {
    if (palette.colors.size() > 256) throw Error("a palette holds at most 256 colours");
    palette_ = std::make_shared<const Palette>(std::move(palette));
}

Image Image::copy() const {
    Image result = *this;
    result.format_.clear();
    return result;
}

bool Image::same_pixels(const Image& other) const {
    if (mode_ != other.mode_ || width_ != other.width_ || height_ != other.height_) return false;
    const Palette* a = palette();
    const Palette* b = other.palette();
    if ((a == nullptr) != (b == nullptr) || (a && !(*a == *b))) return false;
    if (byte_size() == 0 || data() == other.data()) return true;
    return std::memcmp(data(), other.data(), byte_size()) == 0;
}

}  // namespace plume
