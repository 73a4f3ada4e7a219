// SPDX-License-Identifier: MIT
// The Resize command and the Image Information dialog on a 24-megapixel RGB photo held by a
// real window, offscreen. The Resize case runs the whole command (dialog built, answered with
// width 3000, history push, Lanczos resize, display conversion, placement, status line); the
// image is put back between iterations outside the timing. The Info case opens the dialog and
// presses OK. The plain resize, the display conversion and the placement in the view are timed
// beside them, to show where the command's time goes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>

#include "app/quillmere.h"
#include "bench_app_util.h"
#include "bench_util.h"
#include "document/display.h"
#include "edit/resize_dialog.h"
#include "plume/file.h"
#include "plume/ops.h"

namespace {

struct Fixture {
    // First, because no pixmap may exist before the application.
    bool app = (benchutil::ensure_app(), true);
    plume::Image photo = benchutil::photo(plume::Mode::RGB, 6000, 4000);
    QPixmap pixmap;
    QString path;
    std::unique_ptr<Quillmere> window;

    Fixture() {
        // A real file, so the dialog's size row has something to read.
        const std::string file = benchutil::scratch_dir() + "/resize_info_24mp.jpg";
        plume::save(photo, file);
        path = QFile::decodeName(file.c_str());
        photo = plume::load(file);  // decoded, so it carries its format and metadata
        pixmap = to_display_pixmap(photo);
        window = std::make_unique<Quillmere>();
        window->resize(1200, 800);
        window->show();
        reset();
    }

    // The document as right after opening the photo.
    void reset() {
        window->current_image = photo;
        window->current_file_path = path;
        window->current_pixmap = pixmap;
        window->undo_stack.clear();
        window->redo_stack.clear();
        window->update_image_display();
        window->update_status();
    }
};

Fixture& fixture() {
    static std::unique_ptr<Fixture> f;
    if (!f) {
        f = std::make_unique<Fixture>();
        benchutil::before_app_exit([] { f.reset(); });
    }
    return *f;
}

void press_ok(QWidget* modal) {
    auto* dialog = qobject_cast<QDialog*>(modal);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

void BM_ResizeCommand_Half(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const bool answered = benchutil::with_modal([&f] { f.window->resize_image(); },
                                                    [](QWidget* modal) {
                                                        auto* dialog = qobject_cast<ResizeDialog*>(modal);
                                                        dialog->width_spin->setValue(3000);  // height follows: 2000
                                                        press_ok(modal);
                                                    });
        state.PauseTiming();
        if (!answered || f.window->current_image->width() != 3000 || f.window->current_image->height() != 2000) {
            state.SkipWithError("the Resize command did not resize to 3000x2000");
        }
        f.reset();
        state.ResumeTiming();
    }
}

void BM_InfoDialog_Open(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!benchutil::with_modal([&f] { f.window->show_image_info(); }, press_ok)) {
            state.SkipWithError("the information dialog did not come up");
        }
    }
}

// The two parts of the command that touch every pixel, alone.
void BM_Parts_LanczosHalf(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(plume::resize(f.photo, 3000, 2000).data());
}

void BM_Parts_DisplayPixmapOfHalf(benchmark::State& state) {
    const plume::Image half = plume::resize(fixture().photo, 3000, 2000);
    for (auto _ : state) benchmark::DoNotOptimize((*to_display_pixmap(half)).cacheKey());
}

// Placing the half-size picture in the view: a smooth scale down to 90 % of the view.
void BM_Parts_PlaceHalfInView(benchmark::State& state) {
    Fixture& f = fixture();
    f.window->current_pixmap = to_display_pixmap(plume::resize(f.photo, 3000, 2000));
    for (auto _ : state) f.window->update_image_display();
    f.reset();
}

BENCHMARK(BM_ResizeCommand_Half)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InfoDialog_Open)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parts_LanczosHalf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parts_DisplayPixmapOfHalf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parts_PlaceHalfInView)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
