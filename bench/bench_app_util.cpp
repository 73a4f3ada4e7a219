// SPDX-License-Identifier: MIT
#include "bench_app_util.h"

#include <memory>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace benchutil {

void ensure_app() {
    static std::unique_ptr<QApplication> app;
    if (app) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
}

bool with_modal(const std::function<void()>& action, const std::function<void(QWidget*)>& answer) {
    bool answered = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (answered || modal == nullptr || !modal->isVisible()) return;
        answered = true;
        poll.stop();
        answer(modal);
    });
    poll.start();
    action();
    poll.stop();
    return answered;
}

}  // namespace benchutil
