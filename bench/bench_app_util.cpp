// SPDX-License-Identifier: MIT
#include "bench_app_util.h"

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace benchutil {

namespace {

std::unique_ptr<QApplication> app;
std::vector<std::function<void()>> releases;

}  // namespace

void ensure_app() {
    if (app) return;
    // Qt picks its platform plugin while constructing QApplication, so the variable must be set
    // before that. One that is set but empty counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals of this call.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
}

void before_app_exit(std::function<void()> release) { releases.push_back(std::move(release)); }

bool with_modal(const std::function<void()>& action, const std::function<void(QWidget*)>& answer) {
    bool answered = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // A null or still hidden modal leaves the timer running, so the next tick looks again.
        if (answered || modal == nullptr || !modal->isVisible()) return;
        // Set, and the poll stopped, before answer runs: an event loop nested inside answer then
        // cannot trigger a second answer.
        answered = true;
        poll.stop();
        answer(modal);
    });
    poll.start();
    action();
    // Still running if no modal came up, in which case the result is false.
    poll.stop();
    return answered;
}

}  // namespace benchutil

// Google Benchmark's usual main, then everything Qt let go of while main() still runs.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    while (!benchutil::releases.empty()) {
        benchutil::releases.back()();
        benchutil::releases.pop_back();
    }
    benchutil::app.reset();
    return 0;
}
