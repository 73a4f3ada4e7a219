// SPDX-License-Identifier: MIT
// States kept aside: pixels held as a turn of a shared source, or as compressed rows.
#include "plume/aside.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include <zstd.h>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "raster/aside_internal.h"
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

Packed pack_rows(const std::uint8_t* rows, std::size_t row_bytes, int height, std::size_t pixel) {
    const int count = (height + kBandRows - 1) / kBandRows;
    Packed packed;
    packed.bands.resize(static_cast<std::size_t>(count));
    detail::parallel_for(count, 1, 1, [&](int b0, int b1) {
        std::vector<std::uint8_t> filtered(row_bytes * kBandRows);
        std::vector<std::uint8_t> out(ZSTD_compressBound(filtered.size()));
        ZSTD_CCtx* context = ZSTD_createCCtx();
        if (!context) throw Error("out of memory while compressing a history state");
        for (int b = b0; b < b1; ++b) {
            Hold::get().pass();
            const int y0 = b * kBandRows;
            const int rows_here = std::min(kBandRows, height - y0);
            filter_band(rows + static_cast<std::size_t>(y0) * row_bytes, filtered.data(), row_bytes, rows_here, pixel);
            const std::size_t size = ZSTD_compressCCtx(context, out.data(), out.size(), filtered.data(),
                                                       row_bytes * static_cast<std::size_t>(rows_here), kLevel);
            if (ZSTD_isError(size)) {
                ZSTD_freeCCtx(context);
                throw Error(std::string("cannot compress a history state: ") + ZSTD_getErrorName(size));
            }
            packed.bands[static_cast<std::size_t>(b)].assign(out.data(), out.data() + size);
        }
        ZSTD_freeCCtx(context);
    });
    return packed;
}

// One decompression context a thread, kept: making one costs a few hundred kilobytes cleared.
ZSTD_DCtx* decompressor() {
    struct Kept {
        ZSTD_DCtx* context = ZSTD_createDCtx();
        ~Kept() { ZSTD_freeDCtx(context); }
    };
    thread_local Kept kept;
    if (!kept.context) throw Error("out of memory while decompressing a history state");
    return kept.context;
}

void unpack_rows(const Packed& packed, std::uint8_t* rows, std::size_t row_bytes, int height, std::size_t pixel) {
    detail::parallel_for(static_cast<int>(packed.bands.size()), 1, 1, [&](int b0, int b1) {
        ZSTD_DCtx* context = decompressor();
        for (int b = b0; b < b1; ++b) {
            const int y0 = b * kBandRows;
            const int rows_here = std::min(kBandRows, height - y0);
            std::uint8_t* dst = rows + static_cast<std::size_t>(y0) * row_bytes;
            const std::size_t want = row_bytes * static_cast<std::size_t>(rows_here);
            const auto& band = packed.bands[static_cast<std::size_t>(b)];
            const std::size_t got = ZSTD_decompressDCtx(context, dst, want, band.data(), band.size());
            if (ZSTD_isError(got) || got != want) throw Error("a compressed history state is damaged");
            unfilter_band(dst, row_bytes, rows_here, pixel);
        }
    });
}

}  // namespace

// One set of pixels shared by every state that is a turn of it. Its "canonical" shape is
// width x height; the plain rows (raw) and the compressed ones are each laid out as a turn
// of that shape, so the source can be re-laid in place without touching its states.
struct Source {
    std::mutex lock;
    Mode mode = Mode::L;
    int width = 0, height = 0;
    std::shared_ptr<std::uint8_t[]> raw;
    Turn raw_turn = kSame;
    std::shared_ptr<const Packed> packed;
    Turn packed_turn = kSame;
    // The last set_aside call that wanted these pixels plain (live's, or a next step's): a
    // compression queued before it keeps the plain rows.
    std::uint64_t kept_at = 0;
};

// Buffers that states were decompressed or turned into, kept once let go for the next such
// work: fresh memory costs a page fault a page (and on a virtual machine the host's first touch,
// 70 to 130 ms for 72 MB), more than the decompression itself. A step back or forth lets go
// of about as many buffers as it needs, so two are kept (the largest), and none once three
// compressions in a row have asked for none: edits make their own buffers.
class Recycled {
public:
    static Recycled& get() {
        static Recycled* const kept = new Recycled;  // outlives every buffer it hands out
        return *kept;
    }

    // A buffer of at least bytes that comes back here when let go; made by fresh if none.
    template <class Fresh>
    std::shared_ptr<std::uint8_t[]> take(std::size_t bytes, const Fresh& fresh) {
        Block block;
        {
            std::lock_guard guard(lock_);
            quiet_ = 0;
            // The smallest that will do.
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                if (it->bytes >= bytes && (best == kept_.end() || it->bytes < best->bytes)) best = it;
            }
            if (best != kept_.end()) {
                block = std::move(*best);
                kept_.erase(best);
            }
        }
        if (!block.rows) block = {fresh(bytes), bytes};
        std::uint8_t* rows = block.rows.get();
        return std::shared_ptr<std::uint8_t[]>(rows, [this, block = std::move(block)](std::uint8_t*) mutable {
            give_back(std::move(block));
        });
    }

    // Makes sure a buffer of at least bytes is kept, its memory brought in.
    template <class Fresh>
    void prepare(std::size_t bytes, const Fresh& fresh) {
        {
            std::lock_guard guard(lock_);
            quiet_ = 0;
            for (const Block& b : kept_) {
                if (b.bytes >= bytes) return;
            }
        }
        Block block{fresh(bytes), bytes};
        // One write a page brings the memory in, on every core.
        constexpr std::size_t kChunk = std::size_t(2) << 20;
        const int chunks = static_cast<int>((bytes + kChunk - 1) / kChunk);
        std::uint8_t* p = block.rows.get();
        detail::parallel_for(chunks, 1, 1, [p, bytes](int c0, int c1) {
            const std::size_t end = std::min(bytes, static_cast<std::size_t>(c1) * kChunk);
            for (std::size_t at = static_cast<std::size_t>(c0) * kChunk; at < end; at += 4096) p[at] = 0;
        });
        give_back(std::move(block));
    }

    // Called once a compression round: asked for nothing since three, the buffers go.
    void round(bool wanted) {
        std::vector<Block> gone;
        std::lock_guard guard(lock_);
        if (wanted) quiet_ = 0;
        if (++quiet_ > 3) gone.swap(kept_);
    }

private:
    struct Block {
        std::shared_ptr<std::uint8_t[]> rows;
        std::size_t bytes = 0;
    };
    static constexpr std::size_t kKept = 2;

    void give_back(Block block) {
        Block gone;
        std::lock_guard guard(lock_);
        kept_.push_back(std::move(block));
        if (kept_.size() > kKept) {
            auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                             [](const Block& x, const Block& y) { return x.bytes < y.bytes; });
            gone = std::move(*smallest);
            kept_.erase(smallest);
        }
        // What gone holds is let go after the lock.
    }

    std::mutex lock_;
    std::vector<Block> kept_;
    int quiet_ = 0;
};

struct Image::View {
    View(std::shared_ptr<Source> s, Turn t) : source(std::move(s)), turn(t) {}
    std::shared_ptr<Source> source;
    Turn turn;  // these pixels are the source's canonical ones turned by this
    std::mutex lock;
    std::atomic<const std::uint8_t*> ready{nullptr};
    std::shared_ptr<std::uint8_t[]> made;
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
            base = Recycled::get().take(row_bytes * static_cast<std::size_t>(ph), [&](std::size_t) {
                return Image::uninitialized(s.mode, pw, ph).pixels_;
            });
            unpack_rows(*packed, base.get(), row_bytes, ph, pixel);
        } else {
            guard.unlock();
        }
        const Turn rest = then(inverse(base_turn), t);
        if (rest == kSame) return base;
        const bool swapped = swaps_axes(base_turn);
        Image turned = over(base, s.mode, swapped ? s.height : s.width, swapped ? s.width : s.height);
        // Into a recycled buffer where there is one: fresh memory costs more than the turn.
        const auto turn = [&s](const Image& in, Transpose op) {
            const bool quarter = op == Transpose::Rotate90Clockwise || op == Transpose::Rotate90CounterClockwise;
            const int w = quarter ? in.height() : in.width();
            const int h = quarter ? in.width() : in.height();
            Image out = over(Recycled::get().take(in.byte_size(),
                                                  [&](std::size_t) { return Image::uninitialized(s.mode, w, h).pixels_; }),
                             s.mode, w, h);
            detail::transpose_into(in, out, op);
            return out;
        };
        // One pass wherever one transpose is the whole turn (a flip's undo or redo is one
        // flip, not a half turn and a mirror); only the two diagonal mirrors take two.
        if (const std::optional<Transpose> op = single_transpose(rest)) return turn(turned, *op).pixels_;
        if (rest & 3) {
            static constexpr Transpose kTurns[] = {Transpose::Rotate90Clockwise, Transpose::Rotate180,
                                                   Transpose::Rotate90CounterClockwise};
            turned = turn(turned, kTurns[(rest & 3) - 1]);
        }
        if (rest & 4) turned = turn(turned, Transpose::FlipLeftRight);
        return turned.pixels_;
    }

    static void realize(const Image& image) { realize(*image.view_); }
    static void realize(Image::View& v) {
        if (v.ready.load(std::memory_order_acquire)) return;
        realize_held(v);
    }
    // The window's thread waiting for pixels (being made ahead, or to make now) holds the
    // compression meanwhile; the worker making them ahead does not.
    static void realize_held(Image::View& v) {
        HoldWhile hold;
        realize_plain(v);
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
        std::vector<std::shared_ptr<Image::View>> prepare;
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
            } else if (!wanted || e->view_->source == live_source) {
                // Drops what was made real; a turn of live's pixels is quick to make again.
                e->view_ = std::make_shared<Image::View>(e->view_->source, e->view_->turn);
            }
            e->pixels_.reset();
            e->origin_.reset();
            if (e->view_->source == live_source) {
                // A turn of live's pixels, quick to make as long as a buffer is at hand. One
                // is made ready where live came back from compressed rows (the buffer kept
                // from the last turn is then likely of another size or gone); a chain of
                // turns finds the one its last step freed.
                if (wanted && e->view_->turn != live.view_->turn && live_packed) spare_wanted = true;
                continue;
            }
            others.insert(e->view_->source);
            if (!wanted) continue;
            plain.insert(e->view_->source);
            // Only compressed pixels are worth making ahead: a turn of plain ones is quick.
            std::lock_guard guard(e->view_->source->lock);
            e->view_->source->kept_at = now;
            if (!e->view_->source->raw && !e->view_->ready.load(std::memory_order_acquire)) prepare.push_back(e->view_);
        }
        if (!compress) return;
        // The states the next step will want are made real first; then the buffer a turn of
        // live would take is made ready (fresh memory is dear). The rest is compressed on a
        // thread of its own that yields the processor to everything else.
        Recycled::get().round(!prepare.empty() || spare_wanted);
        if (!prepare.empty() || spare_wanted) {
            struct Spare {
                std::optional<Mode> mode;
                int width = 0, height = 0;
                std::size_t bytes = 0;
            };
            const Spare spare = spare_wanted ? Spare{live.mode_, live.width_, live.height_, live.byte_size()} : Spare{};
            ahead().start([prepare = std::move(prepare), spare] {
                for (const auto& v : prepare) realize_plain(*v);
                if (spare.mode) {
                    Recycled::get().prepare(spare.bytes, [&](std::size_t) {
                        return Image::uninitialized(*spare.mode, spare.width, spare.height).pixels_;
                    });
                }
            });
        }
        std::vector<std::shared_ptr<Source>> to_pack;
        for (const auto& s : others) {
            if (!plain.contains(s)) to_pack.push_back(s);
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

    // Work on threads of their own: pixels made real ahead of need (a view that is no longer
    // wanted when its job ends simply lets them go), or, one job after the other and at the
    // lowest priority, states compressed.
    class Ahead {
    public:
        explicit Ahead(bool behind) : behind_(behind) {}

        void start(std::function<void()> job) {
            std::lock_guard guard(lock_);
            std::erase_if(jobs_, [](const std::shared_future<void>& done) {
                return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
            std::shared_future<void> before;
            if (behind_ && !jobs_.empty()) before = jobs_.back();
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
