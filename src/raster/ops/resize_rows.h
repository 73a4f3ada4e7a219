// SPDX-License-Identifier: MIT
#pragma once
// Resizing a picture while its rows arrive (private to Plume): what plume::resize gives, byte
// for byte, from a window of source rows instead of the whole picture.
#include <cstdint>
#include <memory>
#include <vector>

#include "plume/mode.h"
#include "raster/codecs/codec.h"

namespace plume::detail {

// The rows of resize(picture, width, height), top to bottom, made from picture's rows as
// source hands them over (mode, src_width x src_height). Holds the weight tables and a window
// of rows a few dozen deep (more for strong reductions), never the picture. next() hands out
// up to two rows at a time and returns 0 once the source stops early; it never throws.
class ResizedRows final : public RowFeed {
public:
    // Throws Error for a size below 1 or beyond Plume's limits.
    ResizedRows(RowFeed& source, Mode mode, int src_width, int src_height, int width, int height);
    ~ResizedRows() override;
    ResizedRows(const ResizedRows&) = delete;
    ResizedRows& operator=(const ResizedRows&) = delete;

    int next(const std::uint8_t** rows, int max) override;

    class Maker;  // makes the next output rows (resize_rows.cpp)

private:
    RowFeed& source_;
    int height_;
    std::unique_ptr<Maker> maker_;  // null when the size does not change: rows pass through
    std::vector<std::uint8_t> made_;  // the rows of the last step
    std::vector<std::uint8_t*> made_rows_;
    int y_ = 0;        // next output row to make
    int ready_ = 0;    // rows of made_ from the last step
    int handed_ = 0;   // of them, already handed out
};

}  // namespace plume::detail
