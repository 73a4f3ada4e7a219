// SPDX-License-Identifier: MIT
// The window's display path on big photos, offscreen, through the real command methods:
// open (from the file dialog's accept to the picture placed), rotate, flip, undo and redo
// (each call until the picture, title and status line are rewritten). Beside them, Plume's
// own decode and quarter turn of the same image, which bound what the window can reach.
// BM_PlacePicture times the display path alone. Run: bench_app_window --benchmark_min_time=1
// (50, 24 and 12 MP JPEG photos of 3:2 shape, made once). The *Tagged figures repeat open,
// flip and the display path on the 24 MP photo with a Display P3 profile embedded, so the
// placed picture is colour-managed; beside the untagged ones they give its cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>


#include "app/quillmere.h"
#include "document/display.h"
#include "bench_app_util.h"
#include "bench_util.h"
#include "plume/aside.h"
#include "plume/colour.h"
#include "plume/file.h"
#include "plume/ops.h"
#include "plume/parallel.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 24 MP is 6000x4000; 50 and 12 MP keep the 3:2 shape.
QSize photo_size(int megapixels) { return megapixels == 50 ? QSize(8660, 5773) : megapixels == 24 ? QSize(6000, 4000) : QSize(4243, 2828); }

// Display P3 (D65, the P3 primaries, sRGB's tone curve), as phones embed it.

// The photo of that size, untagged or with the Display P3 profile.
const std::string& photo_path(int megapixels, bool tagged = false) {
    static std::map<std::pair<int, bool>, std::string> paths;
    auto found = paths.find({megapixels, tagged});
    if (found != paths.end()) return found->second;
    const QSize size = photo_size(megapixels);
    const std::string path = benchutil::scratch_dir() + "/bench_app_window_" + std::to_string(megapixels) + "mp" +
                             (tagged ? "_p3" : "") + ".jpg";
    if (!fs::exists(path)) {
        plume::SaveOptions options;
        options.quality = 90;
        plume::Image photo = benchutil::photo(plume::Mode::RGB, size.width(), size.height());
        if (tagged) photo.info()[plume::key::icc_profile] = benchutil::display_p3_profile();
        plume::save(photo, path, options);
    }
    return paths.emplace(std::make_pair(megapixels, tagged), path).first->second;
}

// A shown main window of the usual start size.
Quillmere& window() {
    static std::unique_ptr<Quillmere> w;
    if (!w) {
        benchutil::ensure_app();
        w = std::make_unique<Quillmere>();
        benchutil::before_app_exit([] { w.reset(); });
        w->show();
        QApplication::processEvents();
    }
    return *w;
}

// Runs Open and answers the file dialog with path; returns the seconds from the dialog's
// accept to the end of the command.
double timed_open(Quillmere& w, const std::string& path) {
    Clock::time_point accepted{};
    const bool came_up = benchutil::with_modal([&w] { w.open_image(); }, [&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(path));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QAbstractButton* open = nullptr;
        for (QAbstractButton* b : buttons->buttons()) {
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) open = b;
        }
        accepted = Clock::now();
        open->click();
    });
    const Clock::time_point done = Clock::now();
    if (!came_up || !w.current_image) throw std::runtime_error("the photo did not open");
    return std::chrono::duration<double>(done - accepted).count();
}

void ensure_open(Quillmere& w, int megapixels, bool tagged = false) {
    const QSize size = photo_size(megapixels);
    const bool has_profile = w.current_image && w.current_image->info().count(plume::key::icc_profile) != 0;
    if (!w.current_image || w.current_image->width() * w.current_image->height() != size.width() * size.height() ||
        has_profile != tagged) {
        timed_open(w, photo_path(megapixels, tagged));
    }
}

void BM_PlumeDecode(benchmark::State& state) {
    const std::string& path = photo_path(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        plume::Image image = plume::load(path);
        benchmark::DoNotOptimize(image.data());
    }
}

// Arg 1 turns the upright (portrait) form, as every second rotation in the window does.
void BM_PlumeTurn(benchmark::State& state) {
    plume::Image image = plume::load(photo_path(static_cast<int>(state.range(0))));
    if (state.range(1) == 1) image = plume::transpose(image, plume::Transpose::Rotate90Clockwise);
    for (auto _ : state) {
        plume::Image turned = plume::transpose(image, plume::Transpose::Rotate90Clockwise);
        benchmark::DoNotOptimize(turned.data());
    }
}

// The display path alone, to the picture a 1024x768 window places (922 pixels wide): ours from
// Plume's pixels, and the former one (full-size pixmap, then Qt's smooth scaling).
// Arg 1 = 1: the photo with the Display P3 profile, colour-managed on the fitted size.
void BM_PlacePicture(benchmark::State& state) {
    benchutil::ensure_app();
    const plume::Image image = plume::load(photo_path(static_cast<int>(state.range(0)), state.range(1) == 1));
    const QSize size = QSize(image.width(), image.height()).scaled(922, 560, Qt::KeepAspectRatio);
    for (auto _ : state) {
        QPixmap shown = fitted_pixmap(to_display_pixmap(image), size);
        benchmark::DoNotOptimize(shown.cacheKey());
    }
}
// Plume's Lanczos reduction alone (the bulk of BM_PlacePicture).
void BM_PlaceLanczosOnly(benchmark::State& state) {
    const plume::Image image = plume::load(photo_path(static_cast<int>(state.range(0))));
    const QSize size = QSize(image.width(), image.height()).scaled(922, 560, Qt::KeepAspectRatio);
    for (auto _ : state) {
        plume::Image reduced = plume::resize(image, size.width(), size.height());
        benchmark::DoNotOptimize(reduced.data());
    }
}
// The colour step alone: the fitted picture of the tagged photo from Display P3 to sRGB, on one
// core so CPU time is the whole cost. Arg 1 is the device pixel ratio (2: twice each side).
void BM_PlaceColourOnly(benchmark::State& state) {
    const plume::Image image = plume::load(photo_path(static_cast<int>(state.range(0)), true));
    const QSize size = QSize(image.width(), image.height()).scaled(922, 560, Qt::KeepAspectRatio) * static_cast<int>(state.range(1));
    const plume::Image reduced = plume::resize(image, size.width(), size.height());
    plume::set_thread_limit(1);
    for (auto _ : state) {
        plume::Image managed = plume::to_srgb(reduced, plume::embedded_profile(image));
        benchmark::DoNotOptimize(managed.data());
    }
    plume::set_thread_limit(0);
}
void BM_PlacePictureQtScaled(benchmark::State& state) {
    benchutil::ensure_app();
    const plume::Image image = plume::load(photo_path(static_cast<int>(state.range(0))));
    const QSize size = QSize(image.width(), image.height()).scaled(922, 560, Qt::KeepAspectRatio);
    for (auto _ : state) {
        const QImage wrapped(image.data(), image.width(), image.height(), static_cast<qsizetype>(image.row_bytes()),
                             QImage::Format_RGB888);
        QPixmap shown = QPixmap::fromImage(wrapped).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(shown.cacheKey());
    }
}

void BM_WindowOpen(benchmark::State& state) {
    Quillmere& w = window();
    const std::string& path = photo_path(static_cast<int>(state.range(0)));
    for (auto _ : state) state.SetIterationTime(timed_open(w, path));
}
void BM_WindowOpenTagged(benchmark::State& state) {
    Quillmere& w = window();
    const std::string& path = photo_path(static_cast<int>(state.range(0)), true);
    for (auto _ : state) state.SetIterationTime(timed_open(w, path));
}

// One window command per iteration, on the open photo (with the P3 profile when tagged).
template <class Command>
void run_command(benchmark::State& state, Command command, bool tagged = false) {
    Quillmere& w = window();
    ensure_open(w, static_cast<int>(state.range(0)), tagged);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        command(w);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (w.image_label->pixmap().isNull()) state.SkipWithError("no picture placed");
    }
}

// Arg 1 = 0: the history fills from a fresh open (the photo is opened again, untimed, once it
// holds 20 states), so every turn needs a new 72 MB on top of what the history keeps. Arg 1 = 1:
// the history is full first, so each turn frees the oldest state as it makes a new one.
void BM_WindowRotate(benchmark::State& state) {
    Quillmere& w = window();
    const int megapixels = static_cast<int>(state.range(0));
    const bool full = state.range(1) == 1;
    timed_open(w, photo_path(megapixels));
    if (full) {
        while (w.undo_stack.size() < static_cast<std::size_t>(w.max_history)) w.rotate_image(90);
    }
    for (auto _ : state) {
        if (!full && w.undo_stack.size() == static_cast<std::size_t>(w.max_history)) {
            timed_open(w, photo_path(megapixels));
        }
        const Clock::time_point start = Clock::now();
        w.rotate_image(90);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (w.image_label->pixmap().isNull()) state.SkipWithError("no picture placed");
    }
}
void BM_WindowFlip(benchmark::State& state) {
    run_command(state, [](Quillmere& w) { w.flip_image(FlipDirection::Horizontal); });
}
void BM_WindowFlipTagged(benchmark::State& state) {
    run_command(state, [](Quillmere& w) { w.flip_image(FlipDirection::Horizontal); }, true);
}
// Undo and redo alternate, so each always has a state to move; one command per iteration.
void BM_WindowUndoRedo(benchmark::State& state) {
    Quillmere& w = window();
    ensure_open(w, static_cast<int>(state.range(0)));
    w.rotate_image(90);
    bool undo_next = true;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (undo_next) w.undo();
        else w.redo();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        undo_next = !undo_next;
    }
}

// Resident memory of the process in MB.
double rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// A digest of an image's size, mode and pixels (FNV-1a over 8-byte words): the exactness
// check without a copy of the pixels, which would keep the opened photo's buffer alive after
// the window has let it go and count it as the history's.
std::uint64_t digest(const plume::Image& image) {
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(static_cast<std::uint64_t>(image.width()));
    mix(static_cast<std::uint64_t>(image.height()));
    mix(static_cast<std::uint64_t>(image.mode()));
    const std::uint8_t* p = image.data();
    const std::size_t n = image.byte_size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        mix(v);
    }
    for (; i < n; ++i) mix(p[i]);
    return h;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Process CPU time (every thread) in ms: on a loaded machine the steadier figure.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// What 20 edits cost the history, from a fresh open: arg 0 rotations and flips through the
// window's commands; arg 1 mixed edits, where a resize to 90 %, a crop and a DPI resample run
// as their commands do after the dialog (history push, operation, refresh). Counters: resident
// memory added by the 20 steps, the most seen while undoing and redoing them, what the states
// would cost as full copies, the slowest and the median edit, undo and redo, and whether undoing
// all 20 gave back the original pixels.
// Arg 2 = 1: the idle moment after each command lasts until the history's background work
// (the next undo's and redo's states made ready) is done, as a pause between two key presses
// of a user would; 0: the next command follows at once, and waits for what is left of it.
void BM_WindowHistoryMemory(benchmark::State& state) {
    Quillmere& w = window();
    const int megapixels = static_cast<int>(state.range(0));
    const bool mixed = state.range(1) == 1;
    const bool pause = state.range(2) == 1;
    const auto idle = [pause] {
        QApplication::processEvents();
        if (pause) plume::finish_aside_work();
    };
    const char* const steps = mixed ? "rxsrcyrdlxrsyhcrxdlr" : "rxrylxrhyrxlryrxhrly";
    for (auto _ : state) {
        timed_open(w, photo_path(megapixels));
        QApplication::processEvents();
        const std::uint64_t original = digest(*w.current_image);
        const double before = rss_mb();
        double copies = 0, edit_max = 0, undo_max = 0, redo_max = 0, edit_cpu = 0, undo_cpu = 0, redo_cpu = 0;
        std::vector<double> edit_walls, undo_walls, redo_walls;
        // The slowest of one kind of command, wall and CPU, and every wall time for the median.
        // QUILLMERE_BENCH_STEPS=1 prints every step (wall and CPU ms, the size it leaves).
        static const bool trace = std::getenv("QUILLMERE_BENCH_STEPS") != nullptr;
        const auto timed = [&w](const char* kind, double& wall_max, double& cpu_max, std::vector<double>& walls,
                                const auto& command) {
            const Clock::time_point start = Clock::now();
            const double cpu = cpu_ms();
            command();
            const double cpu_used = cpu_ms() - cpu;
            cpu_max = std::max(cpu_max, cpu_used);
            walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            wall_max = std::max(wall_max, walls.back());
            if (trace) {
                std::fprintf(stderr, "%s %zu: %.1f ms wall, %.1f ms CPU, now %dx%d, %.0f MB\n", kind, walls.size(), walls.back(),
                             cpu_used, w.current_image->width(), w.current_image->height(), rss_mb());
            }
        };
        for (const char* c = steps; *c; ++c) {
            copies += static_cast<double>(w.current_image->byte_size()) / (1 << 20);
            const auto replace = [&w](plume::Image next) {
                w.save_to_history();
                w.current_image = std::move(next);
                w.update_display_from_current_image();
            };
            const plume::Image& now = *w.current_image;
            switch (*c) {
                case 'r': timed("edit", edit_max, edit_cpu, edit_walls, [&w] { w.rotate_image(90); }); break;
                case 'l': timed("edit", edit_max, edit_cpu, edit_walls, [&w] { w.rotate_image(-90); }); break;
                case 'h': timed("edit", edit_max, edit_cpu, edit_walls, [&w] { w.rotate_image(180); }); break;
                case 'x': timed("edit", edit_max, edit_cpu, edit_walls, [&w] { w.flip_image(FlipDirection::Horizontal); }); break;
                case 'y': timed("edit", edit_max, edit_cpu, edit_walls, [&w] { w.flip_image(FlipDirection::Vertical); }); break;
                case 's': replace(plume::resize(now, now.width() * 9 / 10, now.height() * 9 / 10)); break;
                case 'c': replace(plume::crop(now, {now.width() / 10, now.height() / 10, now.width(), now.height()})); break;
                case 'd': replace(plume::resize(now, now.width() * 3 / 4, now.height() * 3 / 4)); break;
            }
            idle();  // the idle moment after a command
        }
        const double after = rss_mb();
        // The most resident memory beyond the open photo seen after a step back or forth.
        double walk_peak = 0;
        for (int i = 0; i < 20; ++i) {
            timed("undo", undo_max, undo_cpu, undo_walls, [&w] { w.undo(); });
            idle();
            walk_peak = std::max(walk_peak, rss_mb() - before);
        }
        const bool exact = digest(*w.current_image) == original;
        for (int i = 0; i < 20; ++i) {
            timed("redo", redo_max, redo_cpu, redo_walls, [&w] { w.redo(); });
            idle();
            walk_peak = std::max(walk_peak, rss_mb() - before);
        }
        state.counters["added_MB"] = after - before;
        state.counters["walk_peak_MB"] = walk_peak;
        state.counters["full_copies_MB"] = copies;
        state.counters["turn_max_ms"] = edit_max;
        state.counters["undo_max_ms"] = undo_max;
        state.counters["redo_max_ms"] = redo_max;
        state.counters["turn_cpu_max_ms"] = edit_cpu;
        state.counters["undo_cpu_max_ms"] = undo_cpu;
        state.counters["redo_cpu_max_ms"] = redo_cpu;
        state.counters["turn_median_ms"] = median(edit_walls);
        state.counters["undo_median_ms"] = median(undo_walls);
        state.counters["redo_median_ms"] = median(redo_walls);
        state.counters["exact"] = exact ? 1 : 0;
    }
}

#define WINDOW_BENCH(fn) BENCHMARK(fn)->Arg(50)->Arg(24)->Arg(12)->Unit(benchmark::kMillisecond)->UseManualTime()
BENCHMARK(BM_PlumeDecode)->Arg(50)->Arg(24)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlumeTurn)->ArgsProduct({{50, 24, 12}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlacePicture)->ArgsProduct({{50, 24, 12}, {0}})->Args({24, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaceColourOnly)->Args({24, 1})->Args({24, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceLanczosOnly)->Arg(24)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlacePictureQtScaled)->Arg(24)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();
WINDOW_BENCH(BM_WindowOpen);
BENCHMARK(BM_WindowOpenTagged)->Arg(24)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WindowRotate)->ArgsProduct({{50, 24, 12}, {0, 1}})->Unit(benchmark::kMillisecond)->UseManualTime();
WINDOW_BENCH(BM_WindowFlip);
BENCHMARK(BM_WindowFlipTagged)->Arg(24)->Unit(benchmark::kMillisecond)->UseManualTime();
WINDOW_BENCH(BM_WindowUndoRedo);
BENCHMARK(BM_WindowHistoryMemory)->ArgsProduct({{24}, {0, 1}, {1, 0}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
