// SPDX-License-Identifier: MIT
#include "edit/crop_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/dialog_buttons.h"
#include "edit/crop_widget.h"

QString crop_info_text(const QRect& rect) {
    //: width, height, left and top of the selection
    return CropDialog::tr("Crop Area: %1 x %2 pixels (X: %3, Y: %4) - Original Image Coordinates")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.x())
        .arg(rect.y());
}

CropDialog::CropDialog(const QPixmap& pixmap, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Crop Image"));
    setMinimumSize(600, 400);
    resize(1200, 800);

    auto* layout = new QVBoxLayout(this);

    auto* hint = new QLabel(tr("Drag the handles to adjust the crop area"), this);
    layout->addWidget(hint);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setAccessibleName(tr("Picture"));
    crop_widget = new CropWidget(pixmap);
    scroll->setWidget(crop_widget);
    // The scroll area fills its widget with the light default palette; beside the picture the
    // scroll area's own dark backdrop should show instead.
    crop_widget->setAutoFillBackground(false);
    connect(crop_widget, &CropWidget::cropChanged, this, &CropDialog::on_crop_changed);
    layout->addWidget(scroll);

    crop_info = new QLabel(this);
    crop_info->setAccessibleName(tr("Crop area"));
    update_crop_info(crop_widget->crop_rect);
    layout->addWidget(crop_info);

    layout->addWidget(dialog_buttons(this));

    apply_dark_theme();
}

// Still valid after exec returns, since the widget lives until the dialog is destroyed.
QRect CropDialog::get_crop_rect() const { return crop_widget->crop_rect; }

void CropDialog::on_crop_changed(const QRect& rect) { update_crop_info(rect); }

void CropDialog::update_crop_info(const QRect& rect) { crop_info->setText(crop_info_text(rect)); }

void CropDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    showMaximized();  // every time, whatever size it was left at
}

void CropDialog::apply_dark_theme() {
    setStyleSheet(QStringLiteral("QDialog { background-color: #2b2b2b; color: #ffffff; }"
                                 "QLabel { color: #ffffff; }"));
}
