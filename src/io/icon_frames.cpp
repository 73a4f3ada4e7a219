// SPDX-License-Identifier: MIT
// Icon files hold one picture per size; the open command asks here which one to edit.
//
// Both walks open the file a second time and step through its frames, decoding each one, in
// one guarded step per frame: the end of frames or any failure in a frame ends the walk, and
// what was found before it stays. Only the best frame found so far is kept, so a file of
// thousands of entries never holds more than two decoded frames at a time.
#include "io/icon_frames.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "io/paths.h"
#include "raster/file.h"

namespace {

// "(W, H)", as every diagnostic line writes a size.
std::string size_text(int width, int height) {
    return "(" + std::to_string(width) + ", " + std::to_string(height) + ")";
}
QString note_size(int width, int height) { return QStringLiteral("%1x%2").arg(width).arg(height); }

void say(const std::string& line) { std::cout << line << std::endl; }

std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

struct Frame {
    int index = 0;
    int width = 0, height = 0;
    plume::Image copy;
};

// One guarded step of a walk: frame n with its decoded copy, or nothing at the end of frames
// or when anything about the frame fails.
std::optional<Frame> read_frame(plume::ImageFile& file, int n) {
    try {
        if (!file.seek(n)) return std::nullopt;
        Frame frame{n, file.width(), file.height(), file.copy_frame()};
        return frame;
    } catch (...) {
        return std::nullopt;
    }
}

IconFrameChoice select_ico(const QString& path, const plume::Image& first) {
    try {
        plume::ImageFile file = plume::ImageFile::open(native_path(path));
        std::optional<Frame> best;
        int found = 0;
        for (int n = 0;; ++n) {
            std::optional<Frame> frame = read_frame(file, n);
            if (!frame) break;
            ++found;
            say("Found ICO size: " + size_text(frame->width, frame->height));
            if (!best || ico_frame_beats(frame->width, frame->height, best->width, best->height)) best = std::move(frame);
        }
        if (best) {
            say("Loaded ICO - using largest size: " + size_text(best->width, best->height));
            const QString note = QStringLiteral("Loaded ICO - found %1 sizes, using largest: %2")
                                     .arg(found)
                                     .arg(note_size(best->width, best->height));
            return {std::move(best->copy), note};
        }
        say("ICO loading - no additional sizes found, using default: " + size_text(first.width(), first.height()));
        return {first, QStringLiteral("ICO loaded at %1 (no multi-size data found)").arg(note_size(first.width(), first.height()))};
    } catch (...) {
        say("ICO multi-size loading failed: " + error_text(std::current_exception()));
        say("Using default ICO size: " + size_text(first.width(), first.height()));
        return {first, std::nullopt};
    }
}

constexpr int kMaxIcnsFrames = 20;

IconFrameChoice select_icns(const QString& path, const plume::Image& first) {
    try {
        say("ICNS initial load: " + size_text(first.width(), first.height()));
        plume::ImageFile file = plume::ImageFile::open(native_path(path));
        std::optional<Frame> best;
        int best_rank = 0;
        int found = 0;
        for (int n = 0; n < kMaxIcnsFrames; ++n) {
            std::optional<Frame> frame = read_frame(file, n);
            if (!frame) break;
            ++found;
            say("  Frame " + std::to_string(n) + ": " + size_text(frame->width, frame->height));
            const int rank = frame_preference(frame->width, frame->height);
            if (!best || rank > best_rank) {
                best_rank = rank;
                best = std::move(frame);
            }
        }
        if (best) {
            say("Selected ICNS frame " + std::to_string(best->index) + " at " + size_text(best->width, best->height));
            QString note = QStringLiteral("Loaded ICNS - selected %1 from %2 frames")
                               .arg(note_size(best->width, best->height))
                               .arg(found);
            if (best->width > 512 || best->height > 512) note += QStringLiteral(" (display capped at 512px)");
            return {std::move(best->copy), note};
        }
        say("Loaded ICNS at default size: " + size_text(first.width(), first.height()));
        return {first, QStringLiteral("Loaded ICNS at %1 (Plume default)").arg(note_size(first.width(), first.height()))};
    } catch (...) {
        say("ICNS frame selection failed: " + error_text(std::current_exception()) + ", using default");
        return {first, QStringLiteral("Loaded ICNS at %1 (default)").arg(note_size(first.width(), first.height()))};
    }
}

}  // namespace

int frame_preference(int width, int height) {
    if (width != height) return 0;
    switch (width) {
        case 1024: return 1;
        case 512: return 1000;
        case 256: return 900;
        case 128: return 800;
        default: return width;
    }
}

bool ico_frame_beats(int w, int h, int bw, int bh) {
    const std::int64_t area = std::int64_t{w} * h, best_area = std::int64_t{bw} * bh;
    if (area != best_area) return area > best_area;
    if (w != bw) return w > bw;
    return h > bh;
}

IconFrameChoice select_icon_frame(const QString& path, const plume::Image& first) {
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".ico"))) return select_ico(path, first);
    if (lower.endsWith(QLatin1String(".icns"))) return select_icns(path, first);
    return {first, std::nullopt};
}
