// SPDX-License-Identifier: MIT
#pragma once
// Asks for a crop selection over the picture, always maximised; hands the selection back in
// the picture's own pixels through get_crop_rect.
#include <QDialog>
#include <QRect>

class QLabel;
class QPixmap;
class CropWidget;

class CropDialog : public QDialog {
    Q_OBJECT

public:
    CropDialog(const QPixmap& pixmap, QWidget* parent = nullptr);

    CropWidget* crop_widget = nullptr;
    QLabel* crop_info = nullptr;

    QRect get_crop_rect() const;
    void on_crop_changed(const QRect& rect);
    void update_crop_info(const QRect& rect);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply_dark_theme();
};

// The information line under the picture for a selection.
QString crop_info_text(const QRect& rect);
