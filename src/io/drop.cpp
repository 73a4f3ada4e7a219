// SPDX-License-Identifier: MIT
// Dropping a picture on the window: one image file opens exactly as through File > Open.
#include "io/drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include "app/message_times.h"
#include "app/quillmere.h"

namespace {

QString drop_refusal() { return Quillmere::tr("Drop one image file to open it"); }

}  // namespace

std::optional<QString> single_dropped_file(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    const QString path = urls.front().toLocalFile();
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return path;
}

void Quillmere::dragEnterEvent(QDragEnterEvent* event) {
    if (single_dropped_file(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    // Files, but not one file: say why the drop is refused. Other data is ignored quietly.
    if (event->mimeData() != nullptr && event->mimeData()->hasUrls())
        status_bar->showMessage(drop_refusal(), MESSAGE_MS);
    event->ignore();
}

void Quillmere::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = single_dropped_file(event->mimeData());
    if (!path) {
        status_bar->showMessage(drop_refusal(), MESSAGE_MS);
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Open once the drop has finished: an error box must not run its event loop while the
    // dragging application still waits for the drop to complete.
    QTimer::singleShot(0, this, [this, file = *path] { open_path(file); });
}
