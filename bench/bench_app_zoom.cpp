// SPDX-License-Identifier: MIT
// The zoomed view on big photos, in a real window offscreen: one step of panning at 100 %
// (the scroll position moves by a drag's step, then the view repaints, making the tiles that
// came into view) and one zoom step (the command, then the repaint of everything in view).
// Photos of 24 MP (6000x4000) and 100 MP (12000x8000), RGB, set as the document as the Open
// command leaves it; the *Tagged case has a Display P3 profile, so every tile is
// colour-managed. Run: bench_app_zoom --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>


#include "app/quillmere.h"
#include "bench_app_util.h"
#include "bench_util.h"
#include "document/display.h"
#include "document/zoom_canvas.h"

namespace {

using Clock = std::chrono::steady_clock;

QSize photo_size(int megapixels) { return megapixels == 100 ? QSize(12000, 8000) : QSize(6000, 4000); }


// The window of the usual start size, with the photo of that size as its document (fitted).
Quillmere& window_with(int megapixels, bool tagged = false) {
    static std::unique_ptr<Quillmere> w;
    static std::pair<int, bool> shown{0, false};
    if (!w) {
        benchutil::ensure_app();
        w = std::make_unique<Quillmere>();
        benchutil::before_app_exit([] { w.reset(); });
        w->show();
        QApplication::processEvents();
    }
    if (shown != std::make_pair(megapixels, tagged)) {
        const QSize size = photo_size(megapixels);
        plume::Image photo = benchutil::photo(plume::Mode::RGB, size.width(), size.height());
        if (tagged) photo.info()[plume::key::icc_profile] = benchutil::display_p3_profile();
        w->current_image.reset();
        w->current_pixmap.reset();
        w->current_image = std::move(photo);
        w->current_file_path = QStringLiteral("photo.png");
        w->current_pixmap = to_display_pixmap(*w->current_image);
        w->chosen_zoom.reset();
        w->update_image_display();
        w->update_status();
        QApplication::processEvents();
        shown = {megapixels, tagged};
    }
    return *w;
}

// Everything the view shows is painted now, as the next frame would be.
void repaint(Quillmere& w) { w.scroll_area->viewport()->repaint(); }

// Arg: megapixels. Steps of 48 logical pixels right and down, back at the start from the far
// edge, each followed by the repaint; new tiles come into view every few steps.
void pan(benchmark::State& state, bool tagged) {
    Quillmere& w = window_with(static_cast<int>(state.range(0)), tagged);
    w.zoom_to(ACTUAL_SIZE, QPointF(0, 0));
    repaint(w);
    QScrollBar* h = w.scroll_area->horizontalScrollBar();
    QScrollBar* v = w.scroll_area->verticalScrollBar();
    constexpr int STEP = 48;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        h->setValue(h->value() + STEP > h->maximum() ? 0 : h->value() + STEP);
        v->setValue(v->value() + STEP / 2 > v->maximum() ? 0 : v->value() + STEP / 2);
        repaint(w);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["tiles_kept"] = static_cast<double>(w.zoom_canvas->tile_count());
}
void BM_ZoomPan(benchmark::State& state) { pan(state, false); }
void BM_ZoomPanTagged(benchmark::State& state) { pan(state, true); }

// Args: megapixels, then the zoom the view is at and the one it steps to (in thousandths: 1000
// is 100 %), about the view's centre; the step back is not timed.
void BM_ZoomStep(benchmark::State& state) {
    Quillmere& w = window_with(static_cast<int>(state.range(0)));
    const auto zoom_of = [](std::int64_t thousandths) {
        for (Zoom z : ZOOM_STEPS)
            if (std::llround(z.value() * 1000) == thousandths) return z;
        throw std::runtime_error("not a zoom step");
    };
    const Zoom from = zoom_of(state.range(1));
    const Zoom to = zoom_of(state.range(2));
    const QPointF centre(w.scroll_area->viewport()->width() / 2.0, w.scroll_area->viewport()->height() / 2.0);
    for (auto _ : state) {
        w.zoom_to(from, centre);
        repaint(w);
        const Clock::time_point start = Clock::now();
        w.zoom_to(to, centre);
        repaint(w);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// From the fitted picture one step in (Ctrl++), then back to the fitted picture (Ctrl+0):
// the first zoom a user asks for, and the fitted placement made again.
void BM_ZoomFromFitted(benchmark::State& state) {
    Quillmere& w = window_with(static_cast<int>(state.range(0)));
    w.fit_to_window();
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        w.zoom_in();
        repaint(w);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        w.fit_to_window();
        repaint(w);
    }
}

BENCHMARK(BM_ZoomPan)->Arg(24)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ZoomPanTagged)->Arg(24)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ZoomStep)
    ->ArgsProduct({{24, 100}, {1000}, {1500, 667}})
    ->ArgsProduct({{24, 100}, {250}, {167, 333}})
    ->ArgsProduct({{24, 100}, {125}, {83, 167}})
    ->Args({100, 83, 63})
    ->ArgsProduct({{24, 100}, {4000}, {6000}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_ZoomFromFitted)->Arg(24)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
