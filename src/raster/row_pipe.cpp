// SPDX-License-Identifier: MIT
#include "raster/row_pipe.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace plume::detail {

namespace {

// Bands small enough to stay in the caches between the two threads, and enough of them to
// absorb the unevenness of either side (an encoder's output flush, a decoder's next scan).
constexpr int kBandRows = 32;
constexpr int kBands = 6;

class BandRing final : public RowFeed {
public:
    explicit BandRing(const FrameInfo& frame)
        : height_(frame.height), stride_(static_cast<std::size_t>(frame.width) * bytes_per_pixel(frame.mode)) {
        for (int i = 0; i < kBands; ++i) {
            storage_.emplace_back(stride_ * kBandRows);
            free_.push_back(i);
        }
    }

    // The decoding thread: fills free bands top to bottom until the last row, a failure or
    // cancel().
    void produce(Decoder& decoder) {
        try {
            for (int y = 0; y < height_;) {
                const int slot = take_free();
                if (slot < 0) return;
                const int count = std::min(kBandRows, height_ - y);
                std::uint8_t* rows[kBandRows];
                for (int i = 0; i < count; ++i) rows[i] = storage_[static_cast<std::size_t>(slot)].data() + stride_ * i;
                for (int filled = 0; filled < count;) {
                    const int got = decoder.read_rows(rows + filled, count - filled);
                    if (got <= 0) throw Error("the picture's data ends before its last row");
                    filled += got;
                }
                publish(slot, count);
                y += count;
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            changed_.notify_all();
        }
    }

    // The encoding thread: the rows of the band at the head, a band at a time.
    int next(const std::uint8_t** rows, int max) override {
        std::unique_lock lock(mutex_);
        if (current_ >= 0 && used_ == current_count_) {
            free_.push_back(current_);
            current_ = -1;
            changed_.notify_all();
        }
        if (current_ < 0) {
            changed_.wait(lock, [this] { return !filled_.empty() || failure_; });
            if (filled_.empty()) return 0;
            current_ = filled_.front().first;
            current_count_ = filled_.front().second;
            filled_.pop_front();
            used_ = 0;
        }
        lock.unlock();
        const int count = std::min(max, current_count_ - used_);
        const std::uint8_t* band = storage_[static_cast<std::size_t>(current_)].data();
        for (int i = 0; i < count; ++i) rows[i] = band + stride_ * static_cast<std::size_t>(used_ + i);
        used_ += count;
        return count;
    }

    // Stops the decoding thread at its next band.
    void cancel() {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }

    std::exception_ptr failure() {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    int take_free() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !free_.empty() || cancelled_; });
        if (cancelled_) return -1;
        const int slot = free_.front();
        free_.pop_front();
        return slot;
    }

    void publish(int slot, int count) {
        const std::lock_guard lock(mutex_);
        filled_.emplace_back(slot, count);
        changed_.notify_all();
    }

    const int height_;
    const std::size_t stride_;
    std::vector<std::vector<std::uint8_t>> storage_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<int> free_;
    std::deque<std::pair<int, int>> filled_;  // slot, rows
    std::exception_ptr failure_;
    bool cancelled_ = false;

    // Only the encoding thread touches these.
    int current_ = -1;
    int current_count_ = 0;
    int used_ = 0;
};

}  // namespace

void pipe_rows(Decoder& decoder, const std::function<void(RowFeed&)>& encode) {
    BandRing ring(decoder.frame_info());
    std::thread producer([&ring, &decoder] { ring.produce(decoder); });
    std::exception_ptr encoder_failure;
    try {
        encode(ring);
    } catch (...) {
        encoder_failure = std::current_exception();
    }
    ring.cancel();
    producer.join();
    if (std::exception_ptr decoder_failure = ring.failure()) std::rethrow_exception(decoder_failure);
    if (encoder_failure) std::rethrow_exception(encoder_failure);
}

}  // namespace plume::detail
