// SPDX-License-Identifier: MIT
// Lossless quarter-turn rotations and mirror flips.
#include <string>

#include "app/quillmere.h"
#include "document/zoom.h"
#include "edit/edit_step.h"
#include "plume/error.h"
#include "plume/ops.h"

namespace {

// Turns and flips both come down to one plume::Transpose, packed into an edit step for _run_edit:
// change transposes the image, and moved passes the same value with a size to transpose_move.
// Which angles exist is decided here alone: 90, -90 and 180 are accepted, while others, 0 and 270
// included, throw.
plume::Transpose turn_for(int degrees) {
    switch (degrees) {
    case 90: return plume::Transpose::Rotate90Clockwise;
    case -90: return plume::Transpose::Rotate90CounterClockwise;
    case 180: return plume::Transpose::Rotate180;
    default: throw plume::Error("Rotation by " + std::to_string(degrees) + " degrees is not supported");
    }
}

}  // namespace

void Quillmere::rotate_image(int degrees) {
    // The check calls turn_for just for its throw and drops the result. The change and moved
    // callbacks ask it again with the same angle, so they agree.
    _run_edit([degrees] {
        return EditStep{
            .what = tr("rotate image"),
            .check = [degrees] { turn_for(degrees); },
            .change = [degrees](plume::Image& image) { image = plume::transpose(image, turn_for(degrees)); },
            .moved = [degrees](QSize before) { return transpose_move(turn_for(degrees), before); },
            .message = tr("Rotated %1°").arg(degrees),
        };
    });
}

void Quillmere::flip_image(FlipDirection direction) {
    const bool horizontal = direction == FlipDirection::Horizontal;
    // Either outcome is a valid flip, so this step needs no check.
    const plume::Transpose flip = horizontal ? plume::Transpose::FlipLeftRight : plume::Transpose::FlipTopBottom;
    _run_edit([horizontal, flip] {
        return EditStep{
            .what = tr("flip image"),
            .change = [flip](plume::Image& image) { image = plume::transpose(image, flip); },
            .moved = [flip](QSize before) { return transpose_move(flip, before); },
            .message = horizontal ? tr("Flipped horizontally") : tr("Flipped vertically"),
        };
    });
}
