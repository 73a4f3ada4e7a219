// SPDX-License-Identifier: MIT
// States kept aside: pixels held as a turn of a shared source, or as compressed rows.
#include "plume/aside.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>


#include <sys/mman.h>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "raster/aside_internal.h"
#include "raster/band_compression.h"
#include "plume/error.h"
#include "plume/ops.h"
#include "plume/parallel.h"

namespace plume {

namespace {

// ---- turns: the eight quarter turns and flips, as k clockwise quarter turns then, when f,
// a left-right mirror; index k + 4 f. A turn acts on pixel positions measured from the
// centre (y down) as a signed permutation matrix, which is how turns compose.
using Turn = std::uint8_t;
constexpr Turn kSame = 0;

struct Matrix {
    int a, b, c, d;  // x' = a x + b y, y' = c x + d y
    friend bool operator==(const Matrix&, const Matrix&) = default;
};

Matrix times(const Matrix& m, const Matrix& n) {
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d, m.c * n.a + m.d * n.c, m.c * n.b + m.d * n.d};
}

Matrix matrix_of(Turn t) {
    const Matrix quarter{0, -1, 1, 0};  // clockwise: (x, y) -> (-y, x)
    Matrix m{1, 0, 0, 1};
    for (int i = 0; i < (t & 3); ++i) m = times(quarter, m);
    if (t & 4) m = times(Matrix{-1, 0, 0, 1}, m);
    return m;
}

Turn turn_of(const Matrix& m) {
    for (Turn t = 0; t < 8; ++t) {
        if (matrix_of(t) == m) return t;
    }
    throw Error("internal error: not a turn");
}

// first, then second
Turn then(Turn first, Turn second) { return turn_of(times(matrix_of(second), matrix_of(first))); }
Turn inverse(Turn t) {
    const Matrix m = matrix_of(t);
    return turn_of(Matrix{m.a, m.c, m.b, m.d});
}
bool swaps_axes(Turn t) { return (t & 1) != 0; }

Turn turn_of(Transpose op) {
    switch (op) {
        case Transpose::Rotate90Clockwise: return 1;
        case Transpose::Rotate180: return 2;
        case Transpose::Rotate90CounterClockwise: return 3;
        case Transpose::FlipLeftRight: return 4;
        case Transpose::FlipTopBottom: return 6;  // half turn, then the left-right mirror
    }
    return kSame;
}

// The one transpose that is t, where there is one.
std::optional<Transpose> single_transpose(Turn t) {
    for (Transpose op : {Transpose::Rotate90Clockwise, Transpose::Rotate180, Transpose::Rotate90CounterClockwise,
                         Transpose::FlipLeftRight, Transpose::FlipTopBottom}) {
        if (turn_of(op) == t) return op;
    }
    return std::nullopt;
}

// ---- compressed rows: bands of rows, each filtered and compressed alone, so bands go both
// ways in parallel. The filter keeps a band's first row less the pixel to its left and every
// other row less the row above: smooth photo areas become small numbers, and undoing it is one
// add per byte with no dependency along the row, done while the band is still in cache.
constexpr int kBandRows = 64;
constexpr int kLevel = 1;

struct Packed {
    std::vector<std::vector<std::uint8_t>> bands;
    std::size_t bytes() const {
        std::size_t n = 0;
        for (const auto& b : bands) n += b.size();
        return n;
    }
};

void filter_band(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::size_t row_bytes, int rows,
                 std::size_t pixel) {
    const std::size_t lead = std::min(pixel, row_bytes);
    std::memcpy(out, in, lead);
    for (std::size_t i = lead; i < row_bytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] - in[i - pixel]);
    const std::size_t n = row_bytes * static_cast<std::size_t>(rows);
    for (std::size_t i = row_bytes; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] - in[i - row_bytes]);
}

void unfilter_band(std::uint8_t* __restrict rows, std::size_t row_bytes, int count, std::size_t pixel) {
    for (std::size_t i = pixel; i < row_bytes; ++i) rows[i] = static_cast<std::uint8_t>(rows[i] + rows[i - pixel]);
    for (int r = 1; r < count; ++r) {
        std::uint8_t* __restrict row = rows + static_cast<std::size_t>(r) * row_bytes;
        const std::uint8_t* __restrict above = row - row_bytes;
        for (std::size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
    }
}

// Swaps the rows top for bottom in place.
void flip_rows_in_place(std::uint8_t* rows, std::size_t row_bytes, int height) {
    detail::parallel_for(height / 2, 64, 1, [=](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            std::uint8_t* top = rows + static_cast<std::size_t>(y) * row_bytes;
            std::swap_ranges(top, top + row_bytes, rows + static_cast<std::size_t>(height - 1 - y) * row_bytes);
        }
    });
}

// A step that waits for pixels to be made real (an undo or redo) holds the idle compression
// between two bands: on a machine of two cores the two compete for the same cores, and the
// compression has all the idle time it wants afterwards.
class Hold {
public:
    static Hold& get() {
        static Hold* const kept = new Hold;  // used from threads that may outlive static destruction
        return *kept;
    }
    void begin() {
        std::lock_guard guard(lock_);
        ++waiting_;
    }
    void end() {
        {
            std::lock_guard guard(lock_);
            --waiting_;
        }
        resumed_.notify_all();
    }
    // Returns once no step waits.
    void pass() {
        std::unique_lock guard(lock_);
        resumed_.wait(guard, [this] { return waiting_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable resumed_;
    int waiting_ = 0;
};

struct HoldWhile {
    HoldWhile() { Hold::get().begin(); }
    ~HoldWhile() { Hold::get().end(); }
    HoldWhile(const HoldWhile&) = delete;
    HoldWhile& operator=(const HoldWhile&) = delete;
};

// Runs body(b) for every band b of count, the bands claimed one at a time by as many threads as
// Plume's loops use. The cores are often shared with other work (the window's display, a turn
// made ahead): a thread that gets less of them then leaves more bands to the others, where a
// fixed half each would keep one core idle while the other finishes the slower half.
void for_each_band(int count, const std::function<void(int)>& body) {
    std::atomic<int> next{0};
    detail::parallel_for(std::min(count, detail::threads_available()), 1, 1, [&](int, int) {
        for (int b = next.fetch_add(1, std::memory_order_relaxed); b < count;
             b = next.fetch_add(1, std::memory_order_relaxed)) {
            try {
                body(b);
            } catch (...) {
                next.store(count, std::memory_order_relaxed);  // the others stop at their next band
                throw;
            }
        }
    });
}

Packed pack_rows(const std::uint8_t* rows, std::size_t row_bytes, int height, std::size_t pixel) {
    const int count = (height + kBandRows - 1) / kBandRows;
    Packed packed;
    packed.bands.resize(static_cast<std::size_t>(count));
    for_each_band(count, [&](int b) {
        thread_local std::vector<std::uint8_t> filtered;
        filtered.resize(row_bytes * kBandRows);
        Hold::get().pass();
        const int y0 = b * kBandRows;
        const int rows_here = std::min(kBandRows, height - y0);
        filter_band(rows + static_cast<std::size_t>(y0) * row_bytes, filtered.data(), row_bytes, rows_here, pixel);
        packed.bands[static_cast<std::size_t>(b)] =
            detail::compress_band({filtered.data(), row_bytes * static_cast<std::size_t>(rows_here)}, kLevel);
    });
    return packed;
}

// Compressed rows being unpacked into a buffer, band by band, by every thread that joins in: the
// one that started it with its helpers, and a step that waits for these pixels, which would
// otherwise leave its own core idle. (A thread made for a loop starts on the core of the thread
// that made it, and on two cores of a busy machine the scheduler has been seen to leave the two
// there side by side for 20-35 ms while the other core idles.)
class Unpacking {
public:
    Unpacking(std::shared_ptr<const Packed> packed, std::uint8_t* rows, std::size_t row_bytes, int height,
              std::size_t pixel)
        : packed_(std::move(packed)), rows_(rows), row_bytes_(row_bytes), height_(height), pixel_(pixel),
          count_(static_cast<int>(packed_->bands.size())) {}

    // Unpacks bands until none is left to claim.
    void work() {
        for (int b = next_.fetch_add(1, std::memory_order_relaxed); b < count_;
             b = next_.fetch_add(1, std::memory_order_relaxed)) {
            // Every band is seen to, even after one has failed: a band another thread is still
            // writing must be done before the buffer can be let go.
            std::exception_ptr failure;
            try {
                unpack(b);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard guard(lock_);
            if (failure && !failure_) failure_ = failure;
            if (++done_ == count_) finished_.notify_all();
        }
    }

    // Returns once every band is unpacked, whichever thread claimed it; throws where one could
    // not be.
    void finish() {
        std::unique_lock guard(lock_);
        finished_.wait(guard, [this] { return done_ == count_; });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void unpack(int b) {
        const int y0 = b * kBandRows;
        const int rows_here = std::min(kBandRows, height_ - y0);
        std::uint8_t* dst = rows_ + static_cast<std::size_t>(y0) * row_bytes_;
        const std::size_t want = row_bytes_ * static_cast<std::size_t>(rows_here);
        const auto& band = packed_->bands[static_cast<std::size_t>(b)];
        if (!detail::decompress_band(band, dst, want)) throw Error("a compressed history state is damaged");
        unfilter_band(dst, row_bytes_, rows_here, pixel_);
    }

    const std::shared_ptr<const Packed> packed_;
    std::uint8_t* const rows_;
    const std::size_t row_bytes_;
    const int height_;
    const std::size_t pixel_;
    const int count_;
    std::atomic<int> next_{0};
    std::mutex lock_;
    std::condition_variable finished_;
    int done_ = 0;
    std::exception_ptr failure_;
};

}  // namespace

// One set of pixels shared by every state that is a turn of it. Its "canonical" shape is
// width x height; the plain rows (raw) and the compressed ones are each laid out as a turn
// of that shape, so the source can be re-laid in place without touching its states.
struct Source {
    std::mutex lock;
    std::mutex unpacking;  // held while its compressed rows are unpacked; taken before lock
    Mode mode = Mode::L;
    int width = 0, height = 0;
    std::shared_ptr<std::uint8_t[]> raw;
    Turn raw_turn = kSame;
    std::shared_ptr<const Packed> packed;
    Turn packed_turn = kSame;
    std::shared_ptr<Unpacking> unpacking_now;  // while its compressed rows are being unpacked
    // The last set_aside call that wanted these pixels plain (live's, or a next step's): a
    // compression queued before it keeps the plain rows.
    std::uint64_t kept_at = 0;
};

// One buffer in a mapping of its own, on the kernel's small pages, so that it can grow where it
// lies: a larger state made in a smaller buffer faults in only the pages it adds. Huge pages are
// not asked for: here freed memory goes back to the host a moment later, and a huge page of it
// costs four times as much or more to bring in again as small ones (86-145 ms for 72 MB). Or the
// buffer the image core kept back (from an edit, or made ready after an open), which goes back
// there when let go and is replaced by a mapping if it must grow.
class Block {
public:
    explicit Block(std::size_t bytes) : size_(rounded(bytes)) {
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw Error("out of memory for an image of " + std::to_string(bytes) + " bytes");
        data_ = static_cast<std::uint8_t*>(p);
    }
    Block(std::shared_ptr<std::uint8_t[]> core, std::size_t size)
        : core_(std::move(core)), data_(core_.get()), size_(size) {}
    Block(Block&& other) noexcept
        : core_(std::move(other.core_)), data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)) {}
    Block& operator=(Block&& other) noexcept {
        std::swap(core_, other.core_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
        if (data_ && !core_) ::munmap(data_, size_);
    }

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

    // To at least bytes, keeping the pages already brought in (their contents do not matter).
    void grow(std::size_t bytes) {
        if (bytes <= size_) return;
        const std::size_t want = rounded(bytes);
        if (core_) {
            *this = Block(bytes);
            return;
        }
#ifdef __linux__
        void* p = ::mremap(data_, size_, want, MREMAP_MAYMOVE);
        if (p != MAP_FAILED) {
            data_ = static_cast<std::uint8_t*>(p);
            size_ = want;
            return;
        }
#endif
        *this = Block(bytes);
    }

    // One write a page brings the memory in, on every core.
    void bring_in() {
        constexpr std::size_t kChunk = std::size_t(2) << 20;
        const int chunks = static_cast<int>((size_ + kChunk - 1) / kChunk);
        std::uint8_t* p = data_;
        const std::size_t end = size_;
        detail::parallel_for(chunks, 1, 1, [p, end](int c0, int c1) {
            const std::size_t stop = std::min(end, static_cast<std::size_t>(c1) * kChunk);
            for (std::size_t at = static_cast<std::size_t>(c0) * kChunk; at < stop; at += kPage) p[at] = 0;
        });
    }

private:
    static constexpr std::size_t kPage = 4096;
    static std::size_t rounded(std::size_t bytes) {
        return (std::max<std::size_t>(bytes, 1) + kPage - 1) / kPage * kPage;
    }

    std::shared_ptr<std::uint8_t[]> core_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Lets go of s's plain rows where its compressed ones exist and no set_aside call after the one
// numbered asked_at wants them plain.
void drop_plain(Source& s, std::uint64_t asked_at) {
    std::shared_ptr<std::uint8_t[]> gone;  // let go after the lock
    std::lock_guard guard(s.lock);
    if (s.packed && s.kept_at <= asked_at) gone = std::move(s.raw);
}

// Buffers that states were decompressed or turned into, kept once let go for the next such
// work: fresh memory costs a page fault a page (and on a virtual machine the host's first touch),
// more than the decompression itself. A step back or forth lets go of about as many buffers as
// it needs, so two are kept (the largest), and none once three compressions in a row have asked
// for none: edits make their own buffers. Where none is large enough, the largest grows.
// States no longer wanted plain whose compressed rows exist keep their plain ones (two at most)
// until a buffer is wanted: a step back the other way then finds them ready.
class Recycled {
public:
    static Recycled& get() {
        static Recycled* const kept = new Recycled;  // outlives every buffer it hands out
        return *kept;
    }

    // A buffer of at least bytes that comes back here when let go.
    std::shared_ptr<std::uint8_t[]> take(std::size_t bytes) {
        Block block = pick(bytes, true);
        std::uint8_t* rows = block.data();
        return std::shared_ptr<std::uint8_t[]>(rows, [this, block = std::move(block)](std::uint8_t*) mutable {
            give_back(std::move(block));
        });
    }

    // Makes sure a buffer of at least bytes is kept, its memory brought in.
    void prepare(std::size_t bytes) {
        {
            std::lock_guard guard(lock_);
            quiet_ = 0;
            for (const Block& b : kept_) {
                if (b.size() >= bytes) return;
            }
            ++preparing_;
        }
        struct Done {
            Recycled& r;
            ~Done() {
                {
                    std::lock_guard guard(r.lock_);
                    --r.preparing_;
                }
                r.prepared_.notify_all();
            }
        } done{*this};
        Block block = pick(bytes, false);
        block.bring_in();
        give_back(std::move(block));
    }

    // Sources whose plain rows set_aside call asked_at no longer wants, most recent last.
    void lapse(const std::vector<std::shared_ptr<Source>>& sources, std::uint64_t asked_at) {
        std::vector<Lapsed> gone;
        {
            std::lock_guard guard(lock_);
            for (const auto& source : sources) {
                // One entry a source, in the order they lapsed, each with the latest call.
                const auto found = std::find_if(lapsed_.begin(), lapsed_.end(),
                                                [&](const Lapsed& l) { return l.source.lock() == source; });
                if (found != lapsed_.end()) found->asked_at = asked_at;
                else lapsed_.push_back({source, asked_at});
            }
            while (lapsed_.size() > kLapsed) {
                gone.push_back(std::move(lapsed_.front()));
                lapsed_.erase(lapsed_.begin());
            }
        }
        for (const Lapsed& l : gone) l.drop();
    }

    // Called once a compression round: asked for nothing since three, the buffers go.
    void round(bool wanted) {
        std::vector<Lapsed> lapsed;
        {
            std::lock_guard guard(lock_);
            if (wanted) quiet_ = 0;
            if (++quiet_ <= 3) return;
            lapsed.swap(lapsed_);
        }
        for (const Lapsed& l : lapsed) l.drop();  // their buffers come back here
        std::vector<Block> gone;
        std::lock_guard guard(lock_);
        gone.swap(kept_);
    }

private:
    static constexpr std::size_t kKept = 2;
    static constexpr std::size_t kLapsed = 2;

    struct Lapsed {
        std::weak_ptr<Source> source;
        std::uint64_t asked_at = 0;
        void drop() const {
            if (const auto s = source.lock()) drop_plain(*s, asked_at);
        }
    };

    // The smallest kept buffer that will do; else the largest kept one, grown; else a new one.
    // A step that finds none large enough waits for a preparation under way (made for it)
    // rather than bring in a second buffer beside it.
    Block pick(std::size_t bytes, bool wait) {
        std::unique_lock guard(lock_);
        quiet_ = 0;
        if (wait) {
            prepared_.wait(guard, [&] {
                return preparing_ == 0 ||
                       std::any_of(kept_.begin(), kept_.end(), [bytes](const Block& b) { return b.size() >= bytes; });
            });
        }
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->size() >= bytes && (best == kept_.end() || it->size() < best->size())) best = it;
        }
        if (best == kept_.end() && !lapsed_.empty()) {
            // The oldest plain rows kept on the chance of a step back go first, then look again.
            const Lapsed l = std::move(lapsed_.front());
            lapsed_.erase(lapsed_.begin());
            guard.unlock();
            l.drop();
            return pick(bytes, wait);
        }
        if (best == kept_.end()) {
            // The image core's spare buffer where it is large enough; else the largest kept one.
            std::size_t size = 0;
            if (auto core = detail::take_spare_pixels(bytes, size)) {
                guard.unlock();
                return Block(std::move(core), size);
            }
            best = std::max_element(kept_.begin(), kept_.end(),
                                    [](const Block& x, const Block& y) { return x.size() < y.size(); });
        }
        if (best == kept_.end()) {
            guard.unlock();
            return Block(bytes);
        }
        Block block = std::move(*best);
        kept_.erase(best);
        guard.unlock();
        block.grow(bytes);
        return block;
    }

    void give_back(Block block) {
        std::optional<Block> gone;  // let go after the lock
        {
            std::lock_guard guard(lock_);
            kept_.push_back(std::move(block));
            if (kept_.size() > kKept) {
                auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                                 [](const Block& x, const Block& y) { return x.size() < y.size(); });
                gone.emplace(std::move(*smallest));
                kept_.erase(smallest);
            }
        }
        prepared_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable prepared_;
    std::vector<Block> kept_;
    std::vector<Lapsed> lapsed_;
    int quiet_ = 0;
    int preparing_ = 0;
};

struct Image::View {
    View(std::shared_ptr<Source> s, Turn t) : source(std::move(s)), turn(t) {}
    std::shared_ptr<Source> source;
    Turn turn;  // these pixels are the source's canonical ones turned by this
    std::mutex lock;
    std::atomic<const std::uint8_t*> ready{nullptr};
    std::shared_ptr<std::uint8_t[]> made;
    // This state has been the image in use (set_aside's live): what it holds then is not
    // pixels made for a step. Read and written by the thread that calls set_aside only.
    bool was_live = false;
};

struct detail::ImageAccess {
    static std::shared_ptr<std::uint8_t[]> made(const Image& image) {
        return image.view_ ? image.view_->made : nullptr;
    }

    static void note_turn(Image& out, const Image& in, Transpose op) {
        if (in.view_) {
            out.view_ = std::make_shared<Image::View>(in.view_->source, then(in.view_->turn, turn_of(op)));
            out.view_->made = out.pixels_;
            out.view_->ready = out.pixels_.get();
        } else if (in.pixels_) {
            out.origin_ = in.pixels_;
            out.origin_turn_ = turn_of(op);
        }
    }

    // An image of the given layout over existing rows (for the transposes).
    static Image over(const std::shared_ptr<std::uint8_t[]>& rows, Mode mode, int width, int height) {
        Image image;
        image.mode_ = mode;
        image.width_ = width;
        image.height_ = height;
        image.pixels_ = rows;
        return image;
    }

    // The rows of turn t of s's canonical pixels (shared with s when laid out so already).
    static std::shared_ptr<std::uint8_t[]> build(Source& s, Turn t) {
        std::unique_lock guard(s.lock);
        std::shared_ptr<std::uint8_t[]> base = s.raw;
        Turn base_turn = s.raw_turn;
        // One unpacking of a source at a time, and its rows become the source's plain ones:
        // another state of it (the next step's, a turn of this one) is then only a turn.
        std::unique_lock once(s.unpacking, std::defer_lock);
        if (!base) {
            // Rows being unpacked by another thread: this one joins in, then waits for them.
            const std::shared_ptr<Unpacking> under_way = s.unpacking_now;
            guard.unlock();
            if (under_way) under_way->work();
            once.lock();
            guard.lock();
            base = s.raw;
            base_turn = s.raw_turn;
        }
        if (!base) {
            // The compressed rows never change once made: the source is free for others (a
            // command's re-laying, the idle compression) while they are unpacked.
            const std::shared_ptr<const Packed> packed = s.packed;
            base_turn = s.packed_turn;
            guard.unlock();
            const int pw = swaps_axes(base_turn) ? s.height : s.width;
            const int ph = swaps_axes(base_turn) ? s.width : s.height;
            const std::size_t pixel = bytes_per_pixel(s.mode);
            const std::size_t row_bytes = static_cast<std::size_t>(pw) * pixel;
            base = Recycled::get().take(row_bytes * static_cast<std::size_t>(ph));
            const auto job = std::make_shared<Unpacking>(packed, base.get(), row_bytes, ph, pixel);
            guard.lock();
            s.unpacking_now = job;
            guard.unlock();
            const auto forget = [&s] {
                std::lock_guard forgotten(s.lock);
                s.unpacking_now.reset();
            };
            try {
                detail::parallel_for(detail::threads_available(), 1, 1, [&job](int, int) { job->work(); });
                job->finish();
            } catch (...) {
                forget();
                throw;
            }
            forget();
            guard.lock();
            if (!s.raw) {
                s.raw = base;
                s.raw_turn = base_turn;
            }
        }
        guard.unlock();
        if (once.owns_lock()) once.unlock();
        const Turn rest = then(inverse(base_turn), t);
        if (rest == kSame) return base;
        const bool swapped = swaps_axes(base_turn);
        Image turned = over(base, s.mode, swapped ? s.height : s.width, swapped ? s.width : s.height);
        // Into a recycled buffer where there is one: fresh memory costs more than the turn.
        const auto turn = [&s](const Image& in, Transpose op) {
            const bool quarter = op == Transpose::Rotate90Clockwise || op == Transpose::Rotate90CounterClockwise;
            const int w = quarter ? in.height() : in.width();
            const int h = quarter ? in.width() : in.height();
            Image out = over(Recycled::get().take(in.byte_size()), s.mode, w, h);
            detail::transpose_into(in, out, op);
            return out;
        };
        // One pass wherever one transpose is the whole turn (a flip's undo or redo is one
        // flip, not a half turn and a mirror); the two diagonal mirrors are a quarter turn and
        // then the rows swapped top for bottom where they lie, so no second buffer is needed.
        if (const std::optional<Transpose> op = single_transpose(rest)) return turn(turned, *op).pixels_;
        const Transpose quarter = then(turn_of(Transpose::Rotate90Clockwise), turn_of(Transpose::FlipTopBottom)) == rest
                                      ? Transpose::Rotate90Clockwise
                                      : Transpose::Rotate90CounterClockwise;
        Image out = turn(turned, quarter);
        flip_rows_in_place(out.pixels_.get(), out.row_bytes(), out.height());
        return out.pixels_;
    }

    static void realize(const Image& image) { realize(*image.view_); }
    static void realize(Image::View& v) {
        if (v.ready.load(std::memory_order_acquire)) return;
        realize_held(v);
    }
    // The window's thread waiting for pixels (being made ahead, or to make now) holds the
    // compression meanwhile, and unpacks bands of them itself where they are being unpacked;
    // the worker making them ahead does not hold the compression.
    static void realize_held(Image::View& v) {
        HoldWhile hold;
        help(*v.source);
        realize_plain(v);
    }
    // Joins in an unpacking of s's rows under way, if there is one.
    static void help(Source& s) {
        std::shared_ptr<Unpacking> job;
        {
            std::lock_guard guard(s.lock);
            job = s.unpacking_now;
        }
        if (job) job->work();
    }
    static void realize_plain(Image::View& v) {
        if (v.ready.load(std::memory_order_acquire)) return;
        std::lock_guard guard(v.lock);
        if (v.made) return;
        v.made = build(*v.source, v.turn);
        v.ready.store(v.made.get(), std::memory_order_release);
    }

    static std::shared_ptr<Source> new_source(const Image& image) {
        auto s = std::make_shared<Source>();
        s->mode = image.mode_;
        s->width = image.width_;
        s->height = image.height_;
        s->raw = image.pixels_;
        return s;
    }

    // Compresses s's rows and lets the plain ones go, unless a set_aside call after the one
    // numbered asked_at wants them plain; keeps them plain when compression gains little. The
    // source stays free for others while its rows are compressed.
    static void pack(Source& s, std::uint64_t asked_at) {
        std::unique_lock guard(s.lock);
        if (!s.raw || s.kept_at > asked_at) return;
        if (!s.packed) {
            const std::shared_ptr<std::uint8_t[]> raw = s.raw;
            const Turn turn = s.raw_turn;
            guard.unlock();
            const std::size_t pixel = bytes_per_pixel(s.mode);
            const bool swapped = swaps_axes(turn);
            const int w = swapped ? s.height : s.width;
            const int h = swapped ? s.width : s.height;
            const std::size_t row_bytes = static_cast<std::size_t>(w) * pixel;
            auto packed = std::make_shared<Packed>(pack_rows(raw.get(), row_bytes, h, pixel));
            if (packed->bytes() > row_bytes * static_cast<std::size_t>(h) / 10 * 9) return;
            guard.lock();
            // Any layout of the rows compresses to the same pixels: a re-laying meanwhile is harmless.
            if (!s.packed) {
                s.packed = std::move(packed);
                s.packed_turn = turn;
            }
            if (s.kept_at > asked_at) return;
        }
        s.raw.reset();
    }

    static void set_aside(const std::vector<Image*>& kept, Image& live, bool compress,
                          const std::vector<const Image*>& ready) {
        // live plain and real first: the states are laid out around its pixels.
        if (!live.pixels_ && live.view_) {
            realize(live);
            live.pixels_ = live.view_->made;
        }
        const std::uint8_t* live_rows = live.pixels_.get();
        if (!live.view_ && live_rows) {
            // A transpose of a kept state, or a state that still shares live's pixels (an edit
            // that failed, a metadata-only change): one source serves both.
            const auto from = live.origin_.lock();
            for (Image* e : kept) {
                const bool same = e->pixels_ && e->pixels_ == live.pixels_;
                const bool turned = from && ((e->pixels_ == from) || (e->view_ && e->view_->made == from));
                if (!same && !turned) continue;
                if (!e->view_) e->view_ = std::make_shared<Image::View>(new_source(*e), kSame);
                const Turn t = same ? e->view_->turn : then(e->view_->turn, live.origin_turn_);
                live.view_ = std::make_shared<Image::View>(e->view_->source, t);
                live.view_->made = live.pixels_;
                live.view_->ready = live_rows;
                break;
            }
        }
        live.origin_.reset();
        if (live.view_) live.view_->was_live = true;
        const std::uint64_t now = ++calls();
        std::shared_ptr<Source> live_source;
        if (live.view_) {
            // Re-lay the shared source as live's pixels: the states' turns stay valid.
            live_source = live.view_->source;
            std::lock_guard guard(live_source->lock);
            live_source->kept_at = now;
            if (live_source->raw != live.pixels_) {
                live_source->raw = live.pixels_;
                live_source->raw_turn = live.view_->turn;
            }
        }
        std::set<std::shared_ptr<Source>> others, plain;
        std::vector<std::pair<std::ptrdiff_t, std::shared_ptr<Image::View>>> prepare;  // by place in ready
        bool spare_wanted = false;
        bool live_packed = false;
        if (live_source) {
            std::lock_guard guard(live_source->lock);
            live_packed = live_source->packed != nullptr;
        }
        for (Image* e : kept) {
            if (e->empty()) continue;
            const bool wanted = std::find(ready.begin(), ready.end(), e) != ready.end();
            if (!e->view_) {
                e->view_ = std::make_shared<Image::View>(new_source(*e), kSame);
            } else if (!wanted || (e->view_->source == live_source && e->view_->was_live)) {
                // Drops what was made real, but what a wanted state has or is being given for
                // the next step; a turn of live's pixels it held when it was live is quick to
                // make again.
                e->view_ = std::make_shared<Image::View>(e->view_->source, e->view_->turn);
            }
            e->pixels_.reset();
            e->origin_.reset();
            if (e->view_->source == live_source) {
                // A turn of live's pixels, quick to make as long as a buffer is at hand. One
                // is made ready where live came back from compressed rows (the buffer kept
                // from the last turn is then likely of another size or gone); a chain of
                // turns finds the one its last step freed.
                if (wanted && e->view_->turn != live.view_->turn && live_packed &&
                    !e->view_->ready.load(std::memory_order_acquire)) {
                    spare_wanted = true;
                }
                continue;
            }
            others.insert(e->view_->source);
            if (!wanted) continue;
            plain.insert(e->view_->source);
            // Compressed pixels, or a turn of plain ones, made ahead: either is slow enough
            // to hold up a step that follows at once.
            std::lock_guard guard(e->view_->source->lock);
            e->view_->source->kept_at = now;
            if (!e->view_->ready.load(std::memory_order_acquire)) {
                prepare.emplace_back(std::find(ready.begin(), ready.end(), e) - ready.begin(), e->view_);
            }
        }
        std::sort(prepare.begin(), prepare.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        if (!compress) return;
        // Plain rows of states held compressed already are kept while no buffer is wanted (a
        // step back the other way finds them); the states the next step will want are made
        // real, in the order ready names them; then the buffer a turn of live would take is
        // made ready (fresh memory is dear). The rest is compressed on a thread of its own that
        // yields the processor to everything else.
        std::vector<std::shared_ptr<Source>> to_pack, lapsed;
        for (const auto& s : others) {
            if (plain.contains(s)) continue;
            std::lock_guard guard(s->lock);
            if (!s->raw) continue;
            (s->packed ? lapsed : to_pack).push_back(s);
        }
        const bool wanted = !prepare.empty() || spare_wanted;
        if (!lapsed.empty() || wanted) {
            const std::size_t spare = spare_wanted ? live.byte_size() : 0;
            ahead().start([lapsed = std::move(lapsed), prepare = std::move(prepare), spare, wanted, now] {
                Recycled::get().lapse(lapsed, now);
                Recycled::get().round(wanted);
                // What a later call has left out by now (a state no longer wanted, a live
                // image replaced) is skipped: after a run of quick steps, only the last counts.
                for (const auto& v : prepare) {
                    if (v.second.use_count() > 1) realize_plain(*v.second);
                }
                if (spare && calls() == now) Recycled::get().prepare(spare);
            });
        } else {
            Recycled::get().round(false);
        }
        if (!to_pack.empty()) {
            behind().start([to_pack = std::move(to_pack), now] {
                for (const auto& s : to_pack) pack(*s, now);
            });
        }
    }

    static std::atomic<std::uint64_t>& calls() {
        static std::atomic<std::uint64_t> count{0};
        return count;
    }

    // Work on threads of their own, one job after the other: pixels made real ahead of need
    // (the next step's first), or, at a lower priority, states compressed.
    class Ahead {
    public:
        explicit Ahead(bool behind) : behind_(behind) {}

        void start(std::function<void()> job) {
            std::lock_guard guard(lock_);
            std::erase_if(jobs_, [](const std::shared_future<void>& done) {
                return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
            std::shared_future<void> before;
            if (!jobs_.empty()) before = jobs_.back();
            try {
                jobs_.push_back(std::async(std::launch::async, [job = std::move(job), before, low = behind_] {
                    if (before.valid()) before.wait();
                    if (low) yield_processor();
                    try {
                        job();
                    } catch (...) {
                        // Left as it was: the step that needs the pixels makes them and reports;
                        // a state not compressed only costs memory.
                    }
                }).share());
            } catch (const std::system_error&) {
                // No thread to be had: the pixels are made when needed.
            }
        }
        void finish() {
            std::vector<std::shared_future<void>> jobs;
            {
                std::lock_guard guard(lock_);
                jobs.swap(jobs_);
            }
            for (auto& job : jobs) job.wait();
        }

    private:
        // The calling thread (and the threads it starts) gives way to the window's and the
        // decompressions; only a little, so that a run of edits does not pile up plain states.
        static constexpr int kNice = 5;
        static void yield_processor() {
#ifdef __linux__
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kNice);
#endif
        }

        const bool behind_;
        std::mutex lock_;
        std::vector<std::shared_future<void>> jobs_;
    };
    static Ahead& behind() {
        static Ahead jobs(true);
        return jobs;
    }
    static Ahead& ahead() {
        static Ahead jobs(false);
        return jobs;
    }
};

const std::uint8_t* Image::realize() const {
    detail::ImageAccess::realize(*this);
    return view_->ready.load(std::memory_order_acquire);
}

std::shared_ptr<std::uint8_t[]> detail::made_pixels(const Image& image) { return detail::ImageAccess::made(image); }

void detail::note_turn(Image& out, const Image& in, Transpose op) { detail::ImageAccess::note_turn(out, in, op); }

void set_aside(const std::vector<Image*>& kept, Image& live, bool compress, const std::vector<const Image*>& ready) {
    detail::ImageAccess::set_aside(kept, live, compress, ready);
}

void finish_aside_work() {
    detail::ImageAccess::ahead().finish();
    detail::ImageAccess::behind().finish();
}

}  // namespace plume
