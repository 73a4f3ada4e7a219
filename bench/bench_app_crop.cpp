// SPDX-License-Identifier: MIT
// The crop dialog on a 24-megapixel photo: opening it (scaling the picture to the maximised
// dialog and the first paint) and one drag step (mouse move to repaint).
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>

#include "bench_app_util.h"
#include "bench_util.h"
#include "document/display.h"
#include "edit/crop_dialog.h"
#include "edit/crop_geometry.h"
#include "edit/crop_widget.h"
#include "edit/fit_pixmap.h"

namespace {

const QPixmap& photo_pixmap() {
    static std::unique_ptr<QPixmap> pixmap;  // no QPixmap may exist before the application
    if (!pixmap) {
        benchutil::ensure_app();
        pixmap = std::make_unique<QPixmap>(*to_display_pixmap(benchutil::photo(plume::Mode::RGB, 6000, 4000)));
        benchutil::before_app_exit([] { pixmap.reset(); });
    }
    return *pixmap;
}

// CPU time of the whole process, worker threads included: Qt's smooth scaling runs on a
// thread pool, so the main thread's CPU time misses most of it, and on a busy machine the
// wall time rewards whoever starts more threads.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Reports the process CPU time per iteration spent since `start`.
void report_process_cpu(benchmark::State& state, double start) {
    state.counters["process_cpu_ms"] = (process_cpu_ms() - start) / static_cast<double>(state.iterations());
}

void send_mouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(pos), widget->mapToGlobal(QPointF(pos)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// One pass over the full picture: Qt's smooth scaling of the photo to its size in a maximised
// dialog on a 1920x1080 screen. Opening the dialog needs exactly one such pass.
void BM_SmoothScaleFull(benchmark::State& state) {
    const QPixmap& pixmap = photo_pixmap();
    const double cpu_start = process_cpu_ms();
    for (auto _ : state) {
        QPixmap scaled = pixmap.scaled(QSize(1476, 984), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.width());
    }
    report_process_cpu(state, cpu_start);
}
BENCHMARK(BM_SmoothScaleFull)->Unit(benchmark::kMillisecond)->UseRealTime();

// A later fit, as when the user resizes the dialog: served from the screen-sized copy the
// first fit kept, instead of another pass over the full picture.
void BM_RefitAfterFirst(benchmark::State& state) {
    PictureFitter fitter(photo_pixmap());
    const QSize screen(1920, 1080);
    benchmark::DoNotOptimize(fitter.fit(QSize(1176, 708), screen).width());
    int step = 0;
    const double cpu_start = process_cpu_ms();
    for (auto _ : state) {
        QPixmap fitted = fitter.fit(QSize(1400 + step++ % 60, 900), screen);
        benchmark::DoNotOptimize(fitted.width());
    }
    report_process_cpu(state, cpu_start);
}
BENCHMARK(BM_RefitAfterFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

// Construction, showing maximised, the layout's resizes (each one rescales the picture) and
// the first paint.
void BM_CropDialogOpen(benchmark::State& state) {
    const QPixmap& pixmap = photo_pixmap();
    const double cpu_start = process_cpu_ms();
    for (auto _ : state) {
        CropDialog dialog(pixmap);
        dialog.show();
        QApplication::processEvents();
        dialog.crop_widget->repaint();
        benchmark::DoNotOptimize(dialog.crop_widget->display_pixmap.width());
        state.PauseTiming();
        dialog.close();
        state.ResumeTiming();
    }
    report_process_cpu(state, cpu_start);
    CropDialog dialog(pixmap);
    dialog.show();
    QApplication::processEvents();
    state.counters["display_w"] = dialog.crop_widget->display_pixmap.width();
    state.counters["display_h"] = dialog.crop_widget->display_pixmap.height();
}
BENCHMARK(BM_CropDialogOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bottom-right handle drag: each step is one mouse move handled and painted at once.
void BM_CropDragStep(benchmark::State& state) {
    const QPixmap& pixmap = photo_pixmap();
    CropDialog dialog(pixmap);
    dialog.show();
    QApplication::processEvents();
    CropWidget* widget = dialog.crop_widget;
    const QRect start = widget->get_display_rect().translated(
        centred_offset(widget->size(), widget->display_pixmap.size()));
    send_mouse(widget, QEvent::MouseButtonPress, start.bottomRight(), Qt::LeftButton);
    int step = 0;
    const double cpu_start = process_cpu_ms();
    for (auto _ : state) {
        const int d = 20 + (step++ % 40);
        send_mouse(widget, QEvent::MouseMove, start.bottomRight() - QPoint(d, d), Qt::LeftButton);
        widget->repaint();
    }
    report_process_cpu(state, cpu_start);
    send_mouse(widget, QEvent::MouseButtonRelease, start.bottomRight(), Qt::NoButton);
}
BENCHMARK(BM_CropDragStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
