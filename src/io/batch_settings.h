// SPDX-License-Identifier: MIT
#pragma once
// The Convert Files window's settings: format and quality, resize, orientation, camera data,
// colours, background, where and under what name, and what to do with a file that exists.
// It only shows and returns BatchChoices; the window does the work.
#include <QWidget>

#include "io/batch_choices.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class BatchSettings : public QWidget {
    Q_OBJECT

public:
    explicit BatchSettings(QWidget* parent = nullptr);

    // Everything but subfolders, which the window's box beside Add Folder holds.
    BatchChoices choices() const;
    void set_choices(const BatchChoices& choices);

    QComboBox* format_combo = nullptr;
    QSpinBox* quality_spin = nullptr;
    QComboBox* resize_combo = nullptr;
    QSpinBox* width_spin = nullptr;
    QSpinBox* height_spin = nullptr;
    QSpinBox* percent_spin = nullptr;
    QCheckBox* enlarge_check = nullptr;
    QCheckBox* upright_check = nullptr;
    QComboBox* camera_combo = nullptr;
    QCheckBox* srgb_check = nullptr;
    QPushButton* background_button = nullptr;
    QRadioButton* beside_radio = nullptr;
    QRadioButton* folder_radio = nullptr;
    QLineEdit* folder_edit = nullptr;
    QPushButton* folder_button = nullptr;
    QLineEdit* pattern_edit = nullptr;
    QComboBox* existing_combo = nullptr;

private:
    // Shows the controls that apply to the format and resize chosen.
    void _update_visibility();
    void _choose_background();
    void _choose_folder();
    void _show_background(const QColor& colour);

    QLabel* quality_label_ = nullptr;
    QLabel* background_label_ = nullptr;
    QLabel* size_label_ = nullptr;
    QLabel* by_label_ = nullptr;
    QColor background_ = Qt::white;
};
