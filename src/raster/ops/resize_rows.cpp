// SPDX-License-Identifier: MIT
#include "raster/ops/resize_rows.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "plume/error.h"
#include "raster/ops/resize_resample.h"

namespace plume::detail {

using namespace resize_detail;

namespace {

// Thrown inside a step when the source's rows stop; next() turns it into 0.
struct SourceEnded {};

// The rows of a RowFeed as a resampler's source. A feed's rows stay valid only until its next
// call, so the rows a resampler keeps for a vertical step are copied into a ring as they are
// first asked for: rows are asked for in increasing order, so a row not asked for by then
// never is.
class FeedSource {
public:
    FeedSource(RowFeed& feed, std::size_t row_bytes, int kept_rows)
        : feed_(feed), row_bytes_(row_bytes), slots_(kept_rows), ring_(row_bytes * static_cast<std::size_t>(kept_rows)),
          kept_(static_cast<std::size_t>(kept_rows), -1) {}

    const std::uint8_t* row(int y) {
        while (y >= batch_first_ + batch_count_) {
            batch_first_ += batch_count_;
            batch_count_ = feed_.next(batch_, kBatch);
            if (batch_count_ <= 0) throw SourceEnded{};
        }
        if (y < batch_first_) throw SourceEnded{};  // never: rows are asked for in order
        return batch_[y - batch_first_];
    }

    const std::uint8_t* kept_row(int y) {
        const auto slot = static_cast<std::size_t>(y % slots_);
        std::uint8_t* kept = ring_.data() + slot * row_bytes_;
        if (kept_[slot] != y) {
            std::memcpy(kept, row(y), row_bytes_);
            kept_[slot] = y;
        }
        return kept;
    }

    Prefetcher ahead(int, int, int) const { return {}; }  // the rows are not there yet

    // Reads the rows no output row needed up to the last, so that the source sees its end
    // (and a damaged end fails as it would for the whole picture).
    void drain(int height) {
        if (batch_first_ + batch_count_ < height) row(height - 1);
    }

private:
    static constexpr int kBatch = 16;
    RowFeed& feed_;
    const std::size_t row_bytes_;
    const int slots_;
    std::vector<std::uint8_t> ring_;
    std::vector<int> kept_;  // the source row in each slot of ring_
    const std::uint8_t* batch_[kBatch] = {};
    int batch_first_ = 0, batch_count_ = 0;
};

}  // namespace

class ResizedRows::Maker {
public:
    virtual ~Maker() = default;
    virtual int rows_per_step() const = 0;
    // Output rows y .. y + n - 1 into out[0 .. n); returns n. Throws SourceEnded.
    virtual int step(int y, std::uint8_t* const* out) = 0;
    // Reads the source to its end. Throws SourceEnded.
    virtual void drain() = 0;
};

namespace {

template <class R>
class MakerOf final : public ResizedRows::Maker {
public:
    MakerOf(RowFeed& feed, Mode mode, int src_width, int src_height, int width, int height)
        : resampler_(src_width, src_height, width, height),
          source_(feed, static_cast<std::size_t>(src_width) * bytes_per_pixel(mode), resampler_.kept_rows()),
          cursor_(resampler_, source_), height_(height), src_height_(src_height) {}

    int rows_per_step() const override { return R::kRowsPerStep; }
    int step(int y, std::uint8_t* const* out) override { return cursor_.step(y, out, height_); }
    void drain() override { source_.drain(src_height_); }

private:
    const R resampler_;
    FeedSource source_;
    typename R::template Cursor<FeedSource> cursor_;
    int height_, src_height_;
};

}  // namespace

ResizedRows::ResizedRows(RowFeed& source, Mode mode, int src_width, int src_height, int width, int height)
    : source_(source), height_(height) {
    if (width < 1 || height < 1) {
        throw Error("cannot resize to " + std::to_string(width) + "x" + std::to_string(height) +
                    ": width and height must be at least 1");
    }
    check_dimensions(width, height);
    if (src_width < 1 || src_height < 1) throw Error("cannot resize an empty image");
    if (width == src_width && height == src_height) return;
    with_resampler(mode, src_width, src_height, width, height, [&]<class R>(std::type_identity<R>) {
        if constexpr (std::is_void_v<R>) {
            throw Error("resize: unsupported mode");
        } else {
            maker_ = std::make_unique<MakerOf<R>>(source, mode, src_width, src_height, width, height);
        }
    });
    const int rows = maker_->rows_per_step();
    const std::size_t row_bytes = static_cast<std::size_t>(width) * bytes_per_pixel(mode);
    made_.resize(row_bytes * static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) made_rows_.push_back(made_.data() + row_bytes * static_cast<std::size_t>(r));
}

ResizedRows::~ResizedRows() = default;

int ResizedRows::next(const std::uint8_t** rows, int max) {
    if (!maker_) return source_.next(rows, max);
    if (handed_ == ready_) {
        if (y_ >= height_ || max <= 0) return 0;
        try {
            ready_ = maker_->step(y_, made_rows_.data());
        } catch (const SourceEnded&) {
            return 0;
        }
        y_ += ready_;
        handed_ = 0;
        if (y_ >= height_) {
            try {
                maker_->drain();
            } catch (const SourceEnded&) {
                // The source's own failure reaches its caller; these rows are made.
            }
        }
    }
    const int count = std::min(max, ready_ - handed_);
    for (int i = 0; i < count; ++i) rows[i] = made_rows_[static_cast<std::size_t>(handed_ + i)];
    handed_ += count;
    return count;
}

}  // namespace plume::detail
