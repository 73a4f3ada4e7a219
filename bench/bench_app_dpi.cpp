// SPDX-License-Identifier: MIT
// Change DPI end to end in a real window on the 6000x4000 RGB photo at 72 DPI, set to 36 DPI:
// with resampling (dialog, history push, Lanczos halving, new pixmap, status line) and as
// metadata only (dialog, history push, status line). The dialog is answered through its
// widgets as a user would; restoring the 24-megapixel image between runs is not timed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>

#include "app/quillmere.h"
#include "bench_app_util.h"
#include "bench_util.h"
#include "edit/dpi_dialog.h"

namespace {

const plume::Image& photo_at_72() {
    static const plume::Image image = [] {
        plume::Image made = benchutil::photo(plume::Mode::RGB, 6000, 4000);
        made.info()[plume::key::dpi] = plume::RealPair{72, 72};
        return made;
    }();
    return image;
}

void restore(Quillmere& window) {
    window.current_image = photo_at_72().copy();
    window.current_file_path = QStringLiteral("photo.tif");
    window.undo_stack.clear();
    window.redo_stack.clear();
    window.has_unsaved_changes = false;
    window.update_display_from_current_image();
}

void run(benchmark::State& state, bool resample) {
    benchutil::ensure_app();
    Quillmere window;
    window.show();
    QApplication::processEvents();
    const auto answer = [resample](QWidget* widget) {
        auto* dialog = qobject_cast<DPIDialog*>(widget);
        dialog->dpi_x_spin->setValue(36);
        dialog->dpi_y_spin->setValue(36);
        if (resample) dialog->resample_check->click();
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
    };
    const int expected_width = resample ? 3000 : 6000;
    for (auto _ : state) {
        state.PauseTiming();
        restore(window);
        state.ResumeTiming();
        const bool answered = benchutil::with_modal([&window] { window.change_dpi(); }, answer);
        if (!answered || window.current_image->width() != expected_width) {
            state.SkipWithError("the DPI change did not happen");
            break;
        }
    }
}

void BM_ChangeDpi_Resample_72_to_36(benchmark::State& s) { run(s, true); }
void BM_ChangeDpi_MetadataOnly_72_to_36(benchmark::State& s) { run(s, false); }

BENCHMARK(BM_ChangeDpi_Resample_72_to_36)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChangeDpi_MetadataOnly_72_to_36)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
