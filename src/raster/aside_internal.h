// SPDX-License-Identifier: MIT
#pragma once
// What the image core and the transposes share with aside.cpp; private to Plume.
#include <cstdint>
#include <memory>

#include "plume/image.h"
#include "plume/ops.h"

namespace plume::detail {

// The pixels an image kept aside has made real (after Image::realize), or nullptr.
std::shared_ptr<std::uint8_t[]> made_pixels(const Image& image);
// Records that out is op applied to in, so that set_aside can keep one buffer for both.
void note_turn(Image& out, const Image& in, Transpose op);
// Writes op applied to in's pixels into out, which has the turned size and mode (for turns
// into buffers set_aside keeps for reuse).
void transpose_into(const Image& in, Image& out, Transpose op);
// The large buffer the image core keeps back for the next image of its size, where it holds
// at least bytes (its size in size), else nullptr; it goes back there when let go.
std::shared_ptr<std::uint8_t[]> take_spare_pixels(std::size_t bytes, std::size_t& size);

}  // namespace plume::detail
