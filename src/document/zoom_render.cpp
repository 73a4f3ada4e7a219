// SPDX-License-Identifier: MIT
#include "document/zoom_render.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "plume/error.h"
#include "plume/ops.h"

namespace {

plume::Box box_of(QRect r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// Where a box reaches past the right or bottom edge of the pixels it was cut from, the edge
// pixels repeat, so a reduction there sees no black.
void repeat_edges(plume::Image& part, int filled_width, int filled_height) {
    if (filled_width <= 0 || filled_height <= 0) return;
    if (filled_width == part.width() && filled_height == part.height()) return;
    const std::size_t pixel = part.pixel_bytes();
    const std::size_t row_bytes = part.row_bytes();
    std::uint8_t* data = part.mutable_data();
    for (int y = 0; y < filled_height; ++y) {
        std::uint8_t* row = data + static_cast<std::size_t>(y) * row_bytes;
        const std::uint8_t* edge = row + static_cast<std::size_t>(filled_width - 1) * pixel;
        for (int x = filled_width; x < part.width(); ++x) std::memcpy(row + static_cast<std::size_t>(x) * pixel, edge, pixel);
    }
    const std::uint8_t* last = data + static_cast<std::size_t>(filled_height - 1) * row_bytes;
    for (int y = filled_height; y < part.height(); ++y) std::memcpy(data + static_cast<std::size_t>(y) * row_bytes, last, row_bytes);
}

// The image pixels in box (which starts inside the picture), from the Plume pixels, or for a
// holder made from a QPixmap from that pixmap, in the holder's own colours.
plume::Image pixels_in(const DisplayPixmap& screen, QRect box) {
    const QRect inside = box.intersected(QRect(QPoint(0, 0), screen.size()));
    plume::Image part;
    if (const plume::Image* pixels = picture_pixels(screen)) {
        part = plume::crop(*pixels, box_of(box));
    } else {
        const QImage piece = screen->copy(inside).toImage().convertToFormat(QImage::Format_RGB888);
        if (piece.isNull()) throw plume::Error("Could not read the picture's pixels");
        part = plume::Image(plume::Mode::RGB, box.width(), box.height());
        for (int y = 0; y < piece.height(); ++y) {
            std::memcpy(part.mutable_row(y), piece.constScanLine(y), static_cast<std::size_t>(piece.width()) * 3);
        }
    }
    repeat_edges(part, inside.width(), inside.height());
    return part;
}

// Nearest neighbour: device pixel d shows image pixel floor(d / zoom); part holds the image
// pixels of source, already in the screen's colours.
QImage enlarged(const plume::Image& part, QRect source, Zoom zoom, QRect device) {
    const bool grey = part.mode() == plume::Mode::L;
    QImage out(device.size(), grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (out.isNull()) throw plume::Error("Could not create the zoomed picture");
    const auto image_pixel = [zoom](int d) { return static_cast<int>(static_cast<std::int64_t>(d) * zoom.den / zoom.num); };
    const std::size_t pixel = part.pixel_bytes();
    std::vector<std::size_t> columns(static_cast<std::size_t>(device.width()));
    for (int x = 0; x < device.width(); ++x) {
        columns[static_cast<std::size_t>(x)] = static_cast<std::size_t>(image_pixel(device.left() + x) - source.left()) * pixel;
    }
    const std::size_t out_bytes = static_cast<std::size_t>(device.width()) * pixel;
    int previous = -1;
    for (int y = 0; y < device.height(); ++y) {
        std::uint8_t* line = out.scanLine(y);
        const int from = image_pixel(device.top() + y) - source.top();
        if (from == previous) {
            std::memcpy(line, out.constScanLine(y - 1), out_bytes);
            continue;
        }
        previous = from;
        const std::uint8_t* row = part.row(from);
        if (zoom == ACTUAL_SIZE) {
            std::memcpy(line, row + columns[0], out_bytes);
        } else if (pixel == 3) {
            for (std::size_t x = 0; x < columns.size(); ++x) std::memcpy(line + 3 * x, row + columns[x], 3);
        } else {
            for (std::size_t x = 0; x < columns.size(); ++x) line[x] = row[columns[x]];
        }
    }
    return out;
}

}  // namespace

QImage zoomed_part(const DisplayPixmap& screen, Zoom zoom, QRect device) {
    if (!screen) throw plume::Error("There is no picture to show");
    if (device.isEmpty()) return QImage();
    if (zoom.num >= zoom.den) {
        const QRect source = source_rect(device, zoom, screen.size());
        // The few image pixels go through lcms before they are enlarged.
        const plume::Image part = shown_colours(pixels_in(screen, source), screen);
        return enlarged(part, source, zoom, device);
    }
    // The whole of reduction.output is made, so the filter sees the same neighbours for every
    // pixel as it would for the whole picture; only the asked rectangle goes on to lcms.
    const Reduction reduction = reduction_for(device, zoom, screen.size());
    const plume::Image reduced =
        plume::resize(pixels_in(screen, reduction.source), reduction.output.width(), reduction.output.height());
    const plume::Image asked =
        shown_colours(plume::crop(reduced, box_of(device.translated(-reduction.output.topLeft()))), screen);
    return screen_qimage(asked).copy();
}
