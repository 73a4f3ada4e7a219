// SPDX-License-Identifier: MIT
// The refresh routine and the placement of the picture.
#include "document/view.h"

#include <exception>
#include <iostream>

#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>

#include "app/quillmere.h"
#include "document/display.h"

QSize fit_area(QSize view) {
    return QSize((view.width() * 9 + 5) / 10, (view.height() * 9 + 5) / 10);
}

namespace {

bool is_icon_path(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("ico") || suffix == QLatin1String("icns");
}

}  // namespace

void Quillmere::update_display_from_current_image() {
    if (!current_image) return;
    // Each step that succeeded stays done: a failed status step keeps the new picture.
    try {
        current_pixmap = to_display_pixmap(*current_image);
        update_image_display();
        update_status();
    } catch (const std::exception& e) {
        // An edit's word on how its picture moved is for this refresh only.
        pending_move.reset();
        std::cout << "Display update error: " << e.what() << std::endl;
    }
}

void Quillmere::update_image_display() {
    if (!current_pixmap) {
        _show_in_view(image_label);
        image_label->setText(tr(NO_IMAGE_TEXT));
        update_image_facts();
        return;
    }
    // A chosen zoom stays through edits, unless the new picture is too large for it.
    if (chosen_zoom && !zoom_fits(current_pixmap.size(), *chosen_zoom, scroll_area->devicePixelRatioF())) {
        chosen_zoom.reset();
    }
    if (chosen_zoom) {
        _refresh_zoomed();
        update_image_facts();
        return;
    }
    pending_move.reset();
    _show_in_view(image_label);

    const QSize available = fit_area(scroll_area->size());
    const QSize own = current_pixmap.size();
    QSize size = own;
    // Icons are small or huge by nature; one fixed box shows them all alike.
    if (current_file_path && is_icon_path(*current_file_path)) {
        size = own.scaled(ICON_VIEW_SIDE, ICON_VIEW_SIDE, Qt::KeepAspectRatio);
    } else if (own.width() > available.width() || own.height() > available.height()) {
        size = own.scaled(available, Qt::KeepAspectRatio);
    }
    // A very long, thin picture still shows one pixel across.
    size = size.expandedTo(QSize(1, 1));
    // Made at the screen's device pixels, so a reduced photo is as sharp as the toolbar; the
    // label still takes the logical size.
    const QPixmap shown = own.isEmpty() ? QPixmap() : fitted_pixmap(current_pixmap, size, image_label->devicePixelRatioF());
    image_label->setPixmap(shown);
    image_label->resize(shown.isNull() ? shown.size() : size);
    update_image_facts();
}
