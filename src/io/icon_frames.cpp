// SPDX-License-Identifier: MIT
// Icon files hold one picture per size; the open command asks here which one to edit.
//
// Both walks open the file a second time and step through its frames reading only their
// headers, in one guarded step per frame. Only the frame chosen is decoded, so a file of
// thousands of entries costs no more than their headers; when the choice is the frame the
// first open presented, its pixels are shared rather than decoded again.
//
// In the ICO walk the end of frames or any failure in a frame ends the walk, and what was
// found before it stays; a chosen frame whose pixels turn out damaged ends the walk there too,
// and the choice is made again among the frames before it. The ICNS walk skips a damaged
// entry wherever it stands, whether its header fails or its pixels once chosen, naming it in
// one line, and chooses among the whole ones.
#include "io/icon_frames.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "io/paths.h"
#include "plume/error.h"
#include "plume/file.h"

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
};

// One guarded step of a walk: frame n's size from its header, or nothing at the end of frames
// or when anything about the frame fails (the error, if any, in *failure).
std::optional<Frame> read_frame(plume::ImageFile& file, int n, std::string* failure = nullptr) {
    try {
        if (!file.seek(n)) return std::nullopt;
        return Frame{n, file.width(), file.height()};
    } catch (...) {
        if (failure) *failure = error_text(std::current_exception());
        return std::nullopt;
    }
}

// The frames of a walk and the one chosen, with its pixels.
struct Walk {
    std::vector<Frame> frames;
    std::optional<Frame> best;
    plume::Image image;
};

// What becomes of the frames after a chosen frame that fails to decode.
enum class OnDamage {
    EndWalk,   // they go with it: the choice is made again among the frames before it
    SkipIt,    // they stay: only the damaged frame leaves the choice
};

// Picks the best of the frames found (better(a, b): a beats the best so far b) and decodes
// it, without a format name, as a copy of a frame has none. A chosen frame that fails to
// decode is named and the choice made again, as on_damage says. The frame the first open
// presented shares the pixels of the first image instead.
void choose(Walk& walk, plume::ImageFile& file, int presented, const plume::Image& first,
            const std::function<bool(const Frame&, const Frame&)>& better, OnDamage on_damage,
            const std::function<void(const Frame&, const std::string&)>& damaged) {
    for (;;) {
        walk.best.reset();
        for (const Frame& f : walk.frames) {
            if (!walk.best || better(f, *walk.best)) walk.best = f;
        }
        if (!walk.best) return;
        const Frame best = *walk.best;
        try {
            if (best.index == presented && first.width() == best.width && first.height() == best.height) {
                walk.image = first;
            } else {
                if (!file.seek(best.index)) throw plume::Error("the frame has gone");
                walk.image = file.image();
            }
            walk.image.set_format({});
            return;
        } catch (...) {
            damaged(best, error_text(std::current_exception()));
            std::erase_if(walk.frames, [&](const Frame& f) {
                return on_damage == OnDamage::EndWalk ? f.index >= best.index : f.index == best.index;
            });
        }
    }
}

IconFrameChoice select_ico(const QString& path, const plume::Image& first) {
    try {
        plume::ImageFile file = plume::ImageFile::open(native_path(path));
        const int presented = file.frame_index();
        Walk walk;
        for (int n = 0;; ++n) {
            std::optional<Frame> frame = read_frame(file, n);
            if (!frame) break;
            say("Found ICO size: " + size_text(frame->width, frame->height));
            walk.frames.push_back(*frame);
        }
        choose(
            walk, file, presented, first,
            [](const Frame& f, const Frame& b) { return ico_frame_beats(f.width, f.height, b.width, b.height); },
            OnDamage::EndWalk,
            [](const Frame& f, const std::string& why) {
                say("ICO frame " + std::to_string(f.index) + " is damaged: " + why);
            });
        if (walk.best) {
            const Frame& best = *walk.best;
            say("Loaded ICO - using largest size: " + size_text(best.width, best.height));
            const QString note =
                QCoreApplication::translate("Quillmere", "Loaded ICO - found %1 sizes, using largest: %2")
                    .arg(walk.frames.size())
                    .arg(note_size(best.width, best.height));
            return {std::move(walk.image), note};
        }
        say("ICO loading - no additional sizes found, using default: " + size_text(first.width(), first.height()));
        return {first, QCoreApplication::translate("Quillmere", "ICO loaded at %1 (no multi-size data found)")
                           .arg(note_size(first.width(), first.height()))};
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
        const int presented = file.frame_index();
        Walk walk;
        const auto damaged = [](const Frame& f, const std::string& why) {
            say("  Frame " + std::to_string(f.index) + " is damaged: " + why);
        };
        for (int n = 0; n < kMaxIcnsFrames; ++n) {
            std::string failure;
            std::optional<Frame> frame = read_frame(file, n, &failure);
            if (!frame) {
                if (failure.empty()) break;  // the end of frames
                // A damaged entry (a picture not of its type's size, say) is named and passed over.
                damaged(Frame{n, 0, 0}, failure);
                continue;
            }
            say("  Frame " + std::to_string(n) + ": " + size_text(frame->width, frame->height));
            walk.frames.push_back(*frame);
        }
        // The highest rank wins; of equal ranks the first.
        choose(
            walk, file, presented, first,
            [](const Frame& f, const Frame& b) {
                return frame_preference(f.width, f.height) > frame_preference(b.width, b.height);
            },
            OnDamage::SkipIt, damaged);
        if (walk.best) {
            const Frame& best = *walk.best;
            say("Selected ICNS frame " + std::to_string(best.index) + " at " + size_text(best.width, best.height));
            QString note = QCoreApplication::translate("Quillmere", "Loaded ICNS - selected %1 from %2 frames")
                               .arg(note_size(best.width, best.height))
                               .arg(walk.frames.size());
            //: %1 is the note before, on an icon shown smaller than it is
            if (best.width > 512 || best.height > 512)
                note = QCoreApplication::translate("Quillmere", "%1 (display capped at 512px)").arg(note);
            return {std::move(walk.image), note};
        }
        say("Loaded ICNS at default size: " + size_text(first.width(), first.height()));
        return {first, QCoreApplication::translate("Quillmere", "Loaded ICNS at %1 (Plume default)")
                           .arg(note_size(first.width(), first.height()))};
    } catch (...) {
        say("ICNS frame selection failed: " + error_text(std::current_exception()) + ", using default");
        return {first, QCoreApplication::translate("Quillmere", "Loaded ICNS at %1 (default)")
                           .arg(note_size(first.width(), first.height()))};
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
