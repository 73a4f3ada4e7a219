// SPDX-License-Identifier: MIT
#pragma once
// Asks for a new resolution: two boxes, presets, the resample choice and a preview in words.
// It changes nothing itself; the caller reads the getters after exec() returned Accepted.
#include <QDialog>
#include <QSize>

#include "edit/dpi_math.h"

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QSpinBox;

class DPIDialog : public QDialog {
    Q_OBJECT

public:
    // current_dpi as stored_resolution() reads it from the image.
    DPIDialog(const plume::RealPair& current_dpi, int image_width, int image_height, QWidget* parent = nullptr);

    DpiPair get_dpi() const;
    bool should_resample() const;
    // The size the image will have: its own without resampling (each side held to the int
    // range; see resample_problem() for sizes that cannot be made).
    QSize get_new_dimensions() const;

    // Sets both boxes to dpi.
    void set_preset(int dpi);
    void toggle_resample();
    void update_preview();

    plume::RealPair current_dpi;
    int image_width = 0;
    int image_height = 0;
    QSpinBox* dpi_x_spin = nullptr;
    QSpinBox* dpi_y_spin = nullptr;
    QPushButton* resample_check = nullptr;
    QLabel* preview_label = nullptr;
    QDialogButtonBox* button_box = nullptr;

private:
    void apply_dark_theme();
    QSpinBox* _create_spin(double stored);
};
