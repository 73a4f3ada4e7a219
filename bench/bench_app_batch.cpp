// SPDX-License-Identifier: MIT
// Convert Files beside quillmere-cli on the same job: 60 photos of 12 MP (4000x3000 JPEG) to
// WebP quality 80, 1920 wide, into a fresh folder. The window case drives the real window
// offscreen (files listed, settings chosen, Start, until the end); while its batch runs a
// 10 ms timer measures how late the event loop serves it (max_late_ms). The CLI case runs
// the program as a process. Both use one worker per core. The inputs are made once in the
// scratch folder and kept. Peak memory of each: bench/batch_window.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>

#include "bench_app_util.h"
#include "bench_util.h"
#include "io/batch_settings.h"
#include "io/batch_window.h"
#include "plume/file.h"
#include "plume/ops.h"

namespace fs = std::filesystem;

namespace {

constexpr int COUNT = 60;

// The inputs, made on first use: one photo in four orientations and at varied quality, so
// no two files are alike.
const QStringList& inputs() {
    static const QStringList made = [] {
        const fs::path folder = fs::path(benchutil::scratch_dir()) / "batch_window_in";
        fs::create_directories(folder);
        QStringList paths;
        plume::Image base;
        for (int i = 0; i < COUNT; ++i) {
            const fs::path path = folder / ("photo_" + std::to_string(100 + i) + ".jpg");
            if (!fs::exists(path)) {
                if (base.empty()) base = benchutil::photo(plume::Mode::RGB, 4000, 3000);
                const plume::Transpose turns[] = {plume::Transpose::FlipLeftRight, plume::Transpose::FlipTopBottom,
                                                  plume::Transpose::Rotate180};
                const plume::Image image = i % 4 == 0 ? base : plume::transpose(base, turns[i % 4 - 1]);
                plume::SaveOptions options;
                options.quality = 80 + i % 16;
                plume::save(image, path.string(), options);
            }
            paths << QString::fromStdString(path.string());
        }
        return paths;
    }();
    return made;
}

QString fresh_out(const char* name) {
    const QString out = QString::fromStdString(benchutil::scratch_dir()) + QLatin1Char('/') + QLatin1String(name);
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    return out;
}

void BM_WindowBatch(benchmark::State& state) {
    // The window keeps its settings; here in the scratch folder, never the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromStdString(benchutil::scratch_dir() + "/batch_config")));
    benchutil::ensure_app();
    const QStringList& files = inputs();
    double worst_late = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString out = fresh_out("batch_window_out");
        BatchWindow window;
        window.show();
        window.add_paths(files);
        BatchSettings* s = window.settings;
        s->format_combo->setCurrentIndex(s->format_combo->findText(QStringLiteral("WEBP")));
        s->quality_spin->setValue(80);
        s->resize_combo->setCurrentIndex(static_cast<int>(BatchChoices::Resize::Width));
        s->width_spin->setValue(1920);
        s->folder_radio->setChecked(true);
        s->folder_edit->setText(out);
        QEventLoop loop;
        QObject::connect(&window, &BatchWindow::batch_ended, &loop, &QEventLoop::quit);
        // A timer asked for every 10 ms: how much later than asked each tick comes.
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        auto last = std::chrono::steady_clock::now();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            worst_late = std::max(worst_late, std::chrono::duration<double, std::milli>(now - last).count() - 10);
            last = now;
        });
        state.ResumeTiming();

        window.start_button->click();
        last = std::chrono::steady_clock::now();
        tick.start();
        loop.exec();
        tick.stop();

    }
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(COUNT) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["max_late_ms"] = worst_late;
}
BENCHMARK(BM_WindowBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CliBatch(benchmark::State& state) {
    benchutil::ensure_app();
    const QStringList& files = inputs();
    const QString cli = qEnvironmentVariable("QUILLMERE_CLI", QStringLiteral(QUILLMERE_CLI));
    for (auto _ : state) {
        state.PauseTiming();
        const QString out = fresh_out("batch_cli_out");
        QProcess process;
        const QStringList arguments = QStringList{QStringLiteral("convert")} + files +
                                      QStringList{QStringLiteral("--to"), QStringLiteral("webp"), QStringLiteral("--quality"),
                                                  QStringLiteral("80"), QStringLiteral("--resize"), QStringLiteral("1920x"),
                                                  QStringLiteral("--out-dir"), out};
        state.ResumeTiming();
        process.start(cli, arguments);
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError("quillmere-cli failed");
            return;
        }
    }
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(COUNT) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CliBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
