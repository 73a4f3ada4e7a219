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
        std::cout << "Display update error: " << e.what() << std::endl;
    }
}

void Quillmere::update_image_display() {
    if (!current_pixmap) {
        image_label->setText(QString::fromUtf8(NO_IMAGE_TEXT));
        return;
    }

    const QSize available = fit_area(scroll_area->size());
    QPixmap shown = *current_pixmap;
    // Icons are small or huge by nature; one fixed box shows them all alike.
    if (current_file_path && is_icon_path(*current_file_path)) {
        shown = shown.scaled(ICON_VIEW_SIDE, ICON_VIEW_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else if (shown.width() > available.width() || shown.height() > available.height()) {
        shown = shown.scaled(available, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    image_label->setPixmap(shown);
    image_label->resize(shown.size());
}
