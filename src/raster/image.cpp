// SPDX-License-Identifier: MIT
#include "plume/image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <sys/mman.h>

#include "raster/aside_internal.h"
#include "plume/error.h"
#include "raster/huge_pages.h"
#include "plume/parallel.h"

namespace plume {

namespace {
std::atomic<long long> limit_pixels{kMaxPixels};
std::atomic<long long> limit_working_memory{kMaxWorkingMemory};
}  // namespace

Limits limits() { return {limit_pixels.load(std::memory_order_relaxed), limit_working_memory.load(std::memory_order_relaxed)}; }

void set_limits(const Limits& wanted) {
    if (wanted.pixels < 1 || wanted.working_memory < 1) throw Error("limits must be at least 1");
    limit_pixels.store(std::min(wanted.pixels, kMaxPixels), std::memory_order_relaxed);
    limit_working_memory.store(std::min(wanted.working_memory, kMaxWorkingMemory), std::memory_order_relaxed);
}

void check_dimensions(long long width, long long height) {
    if (width < 0 || height < 0) {
        throw Error("invalid image size " + std::to_string(width) + "x" + std::to_string(height));
    }
    const long long max_pixels = limit_pixels.load(std::memory_order_relaxed);
    if (width > 0 && height > max_pixels / width) {
        throw Error("image size " + std::to_string(width) + "x" + std::to_string(height) +
                    " exceeds the limit of " + std::to_string(max_pixels) + " pixels");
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

// One large pixel buffer kept back when it is freed, for the next image of the same size. A
// quarter turn, flip, undo or redo of a photo needs a second buffer of its size while the
// first is still in use; memory fresh from the kernel costs a zeroing pass first and, on a
// virtual machine that hands freed memory back to its host, the host's own first touch (70 to
// 130 ms for 72 MB here). Any other large size drops the buffer kept, so a sequence of
// different sizes (a batch) holds no more memory than before.
constexpr std::size_t kSpareFrom = std::size_t(16) << 20;

struct Spare {
    std::mutex lock;
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
};

Spare& spare() {
    static Spare* s = new Spare;  // never destroyed: buffers may be freed during exit
    return *s;
}

void release(std::uint8_t* p) { ::operator delete[](p, std::align_val_t{64}); }

void give_back(std::uint8_t* p, std::size_t size) {
    if (size >= kSpareFrom) {
        Spare& s = spare();
        std::lock_guard guard(s.lock);
        if (!s.buffer) {
            s.buffer = p;
            s.size = size;
            return;
        }
    }
    release(p);
}

// The buffer kept, when it has this size; else nullptr (and a kept buffer of another size is
// freed first, so the new one does not come on top of it).
std::uint8_t* take_spare(std::size_t size) {
    if (size < kSpareFrom) return nullptr;
    Spare& s = spare();
    std::uint8_t* kept;
    {
        std::lock_guard guard(s.lock);
        kept = std::exchange(s.buffer, nullptr);
        if (kept && s.size == size) return kept;
    }
    if (kept) release(kept);
    return nullptr;
}

// 64-byte aligned storage so that vectorised loops get aligned rows more often.
std::shared_ptr<std::uint8_t[]> allocate(std::size_t size, bool zero) {
    if (size == 0) return nullptr;
    std::uint8_t* p = take_spare(size);
    if (!p) {
        try {
            p = static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{64}));
        } catch (const std::bad_alloc&) {
            throw Error("out of memory for an image of " + std::to_string(size) + " bytes");
        }
        detail::prefer_huge_pages(p, size);
    }
    if (zero) std::memset(p, 0, size);
    return std::shared_ptr<std::uint8_t[]>(p, [size](std::uint8_t* q) { give_back(q, size); });
}

}  // namespace

std::shared_ptr<std::uint8_t[]> detail::take_spare_pixels(std::size_t bytes, std::size_t& size) {
    Spare& s = spare();
    std::uint8_t* p;
    {
        std::lock_guard guard(s.lock);
        if (!s.buffer || s.size < bytes) return nullptr;
        p = std::exchange(s.buffer, nullptr);
        size = s.size;
    }
    return std::shared_ptr<std::uint8_t[]>(p, [size](std::uint8_t* q) { give_back(q, size); });
}

void prepare_pixel_buffer(std::size_t bytes) {
    if (bytes < kSpareFrom) return;
    std::uint8_t* p = take_spare(bytes);
    if (!p) {
        try {
            p = static_cast<std::uint8_t*>(::operator new[](bytes, std::align_val_t{64}));
        } catch (const std::bad_alloc&) {
            return;  // only a preparation: the image itself will report it
        }
        detail::prefer_huge_pages(p, bytes);
        // One write a page brings the memory in (a huge page at a time where the kernel
        // grants them), on every core.
        constexpr std::size_t kChunk = std::size_t(2) << 20;
        const int chunks = static_cast<int>((bytes + kChunk - 1) / kChunk);
        detail::parallel_for(chunks, 1, 1, [p, bytes](int c0, int c1) {
            const std::size_t end = std::min(bytes, static_cast<std::size_t>(c1) * kChunk);
            for (std::size_t at = static_cast<std::size_t>(c0) * kChunk; at < end; at += 4096) p[at] = 0;
        });
    }
    give_back(p, bytes);
}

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
