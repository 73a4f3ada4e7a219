// SPDX-License-Identifier: MIT
#pragma once
// Operations on images. Every result is a new image with the source's metadata copied and
// no format name, unless said otherwise.
#include <array>
#include <vector>

#include "plume/image.h"

namespace plume {

// ---- transposes (exact pixel moves) ----
enum class Transpose { Rotate90Clockwise, Rotate90CounterClockwise, Rotate180, FlipLeftRight, FlipTopBottom };
Image transpose(const Image& image, Transpose op);

// The picture as it is meant to be seen: the stored pixels turned by the "orientation" tag
// (1 to 8, as a camera records it), with "orientation" reset to 1. Unlike other operations the
// result keeps the format name, so an upright photo is still the file's picture. Without the
// tag (or with 1, or a value out of range) the image comes back unchanged.
Image upright(const Image& image);

// ---- crop ----
// Box with left and upper inclusive, right and lower exclusive. Parts outside the image come
// out zero (transparent/black); an empty or inverted box gives an empty image.
struct Box {
    int left = 0, upper = 0, right = 0, lower = 0;
};
Image crop(const Image& image, const Box& box);

// ---- resize ----
// Lanczos (a = 3) to exactly width x height. "P" and "1" use nearest neighbour; "RGBA" and
// "LA" are resampled premultiplied by alpha; "I" and "F" keep their precision. Asking for the
// image's own size gives an unchanged copy. Throws Error for a size below 1.
Image resize(const Image& image, int width, int height);

// ---- mode conversion ----
// Between every mode and "RGB", "RGBA", "L", plus the identity. "P" to "RGBA" turns palette
// transparency into alpha. Integers and floats are clipped to 0..255 for 8-bit targets.
// Throws Error for a conversion that is not supported.
Image convert(const Image& image, Mode target);

// An "I" image as 8-bit "L", the way the screen shows it: when some value exceeds 255 the
// image is taken as 16-bit grey and 0..65535 is scaled to 0..255 (rounded), else the values
// are kept; below 0 is black. Every writer that brings "I" down to 8 bits goes through this,
// so the file shows what the screen shows, where convert() would clip 16-bit grey to white.
// Throws Error for any other mode.
Image integer_to_grey(const Image& image);

// ---- new image, bands, paste ----
// A new image filled with one value per band (missing bands 0; for "P" the index). Empty
// metadata, no format.
Image new_image(Mode mode, int width, int height, const std::vector<double>& fill = {});
// One single-band image per band: "L" for 8-bit modes, "I"/"F" for those. Metadata copied.
std::vector<Image> split(const Image& image);
// Pastes source onto destination at (x, y), through mask (an "L" or "1" image of source's
// size: 255 takes the source, 0 keeps the destination, values between blend). The source is
// converted to the destination's mode first. The destination's metadata is unchanged.
void paste(Image& destination, const Image& source, const Image& mask, int x = 0, int y = 0);

// ---- flattening ----
// The image laid on an opaque background, for targets that store no transparency: a new "RGB"
// image of the same size filled with background (its alpha is ignored), with the image pasted
// onto it through its alpha band. "RGBA" and "LA" use their own alpha; "P" goes through
// "RGBA" first, so its palette's transparency counts (without any, every pixel is opaque).
// The result is a new image: empty metadata and no format name. Images of other modes come
// back as they are, format and metadata included.
Image flatten(const Image& image, Rgba background);

// Packed 8-bit RGB bytes (3 per pixel, rows top to bottom, no padding) of an "RGB" or "L"
// image; throws Error for other modes.
std::vector<std::uint8_t> rgb_bytes(const Image& image);

}  // namespace plume
