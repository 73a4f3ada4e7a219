// SPDX-License-Identifier: MIT
#include "edit/dpi_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/dialog_buttons.h"

namespace {

// The box symbol before the words shows whether resampling is on.
QString resample_text(bool checked) {
    return (checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 ")) +
           DPIDialog::tr("Resample Image (change pixel dimensions)");
}

// Each preset lies within DPI_MIN to DPI_MAX, so the boxes take it unchanged; a value outside
// would be clamped by the spin box.
constexpr int PRESETS[] = {72, 96, 150, 300, 600};

}  // namespace

// Builds the widgets from top to bottom. update_preview reads both boxes, the resample button and
// the preview label, so it must not run until those exist. current_dpi keeps the stored values
// unrounded, while the boxes start from rounded ones.
DPIDialog::DPIDialog(const plume::RealPair& stored_dpi, int width, int height, QWidget* parent)
    : QDialog(parent), current_dpi(stored_dpi), image_width(width), image_height(height) {
    setWindowTitle(tr("Change DPI"));
    setMinimumSize(450, 300);
    auto* layout = new QVBoxLayout(this);

    auto* info = new QLabel(current_text(QSize(image_width, image_height), current_dpi));
    info->setStyleSheet(QStringLiteral("color: #aaaaaa; padding: 5px;"));
    layout->addWidget(info);

    auto* form = new QFormLayout();
    dpi_x_spin = _create_spin(current_dpi.first);
    dpi_y_spin = _create_spin(current_dpi.second);
    dpi_x_spin->setAccessibleName(tr("DPI X"));
    dpi_y_spin->setAccessibleName(tr("DPI Y"));
    form->addRow(tr("DPI X:"), dpi_x_spin);
    form->addRow(tr("DPI Y:"), dpi_y_spin);
    layout->addLayout(form);

    auto* presets = new QHBoxLayout();
    auto* presets_label = new QLabel(tr("Presets:"));
    presets_label->setStyleSheet(QStringLiteral("color: #aaaaaa;"));
    presets->addWidget(presets_label);
    for (const int dpi : PRESETS) {
        auto* button = new QPushButton(QString::number(dpi));
        button->setAccessibleName(tr("Preset %1 DPI").arg(dpi));
        // dpi is captured by value because the loop variable is gone by the time the button is
        // clicked.
        connect(button, &QPushButton::clicked, this, [this, dpi] { set_preset(dpi); });
        presets->addWidget(button);
    }
    layout->addLayout(presets);
    layout->addSpacing(10);

    resample_check = new QPushButton(resample_text(false));
    resample_check->setCheckable(true);
    resample_check->setChecked(false);
    resample_check->setAccessibleName(tr("Resample Image"));
    resample_check->setStyleSheet(QStringLiteral(
        "QPushButton { text-align: left; padding: 8px; background-color: #3c3c3c; border: 1px solid #555555; }"
        "QPushButton:checked { background-color: #4a4a4a; }"));
    connect(resample_check, &QPushButton::clicked, this, &DPIDialog::toggle_resample);
    // New pixel sizes are scaled from the stored resolution; without a usable one there is
    // nothing sound to scale from.
    if (!resolution_usable(current_dpi)) {
        // The button was left unchecked above, and disabled it stays so for the user;
        // should_resample() then returns false and the dialog offers only the metadata change.
        resample_check->setEnabled(false);
        // setStyleSheet replaces the whole sheet, so the disabled rule is appended to the one set
        // before.
        resample_check->setStyleSheet(resample_check->styleSheet() + QStringLiteral("QPushButton:disabled { color: #777777; }"));
        resample_check->setToolTip(tr("The stored resolution is unusable, so pixel sizes cannot be scaled from it"));
    }
    layout->addWidget(resample_check);

    preview_label = new QLabel();
    preview_label->setWordWrap(true);
    preview_label->setAccessibleName(tr("Preview"));
    preview_label->setTextFormat(Qt::RichText);
    preview_label->setStyleSheet(
        QStringLiteral("color: #ffdd00; padding: 10px; background-color: #3c3c3c; border-radius: 3px;"));
    layout->addWidget(preview_label);

    button_box = dialog_buttons(this);
    // The first run is made by hand, now that every widget it reads exists; it fills the label and
    // sets the state of the OK button.
    update_preview();
    layout->addWidget(button_box);

    apply_dark_theme();
}

// Both boxes are made the same way. The starting value is set before the signal is connected; the
// other order would run update_preview while the second box, the resample button and the label are
// still null.
QSpinBox* DPIDialog::_create_spin(double stored) {
    auto* spin = new QSpinBox();
    spin->setRange(DPI_MIN, DPI_MAX);
    spin->setValue(starting_dpi(stored));
    connect(spin, &QSpinBox::valueChanged, this, &DPIDialog::update_preview);
    return spin;
}

DpiPair DPIDialog::get_dpi() const { return {dpi_x_spin->value(), dpi_y_spin->value()}; }

bool DPIDialog::should_resample() const { return resample_check->isChecked(); }

// Scales from the stored resolution and the boxes' present values. A 3000x2000 image stored at 300
// DPI with both boxes at 150 gives 1500x1000 when resampling, and 3000x2000 when not.
QSize DPIDialog::get_new_dimensions() const {
    return to_qsize(new_pixel_size(QSize(image_width, image_height), current_dpi, get_dpi(), should_resample()));
}

// Each box that changes value runs update_preview through its signal, so no call is needed here.
// Going from 72x72 to 300 previews 300x72 first and then 300x300.
void DPIDialog::set_preset(int dpi) {
    dpi_x_spin->setValue(dpi);
    dpi_y_spin->setValue(dpi);
}

// Despite the name, this does not flip the state: the checkable button has already done so when
// clicked is emitted. It only brings the label and the preview into line.
void DPIDialog::toggle_resample() {
    resample_check->setText(resample_text(resample_check->isChecked()));
    update_preview();
}

void DPIDialog::update_preview() {
    const QSize image(image_width, image_height);
    preview_label->setText(preview_text(image, current_dpi, get_dpi(), should_resample()));
    // A size that cannot be made is refused here, where the preview already says why.
    const bool possible =
        !should_resample() || resample_problem(new_pixel_size(image, current_dpi, get_dpi(), true)).isEmpty();
    // Without resampling OK stays enabled. With it, a 100x100 image at 300 DPI and boxes at 1
    // comes to 0.33 pixels a side, which rounds to 0 and disables OK until a value changes.
    if (button_box != nullptr) button_box->button(QDialogButtonBox::Ok)->setEnabled(possible);
}

// The sheet on the dialog reaches its children, but a child's own sheet wins where both set the
// same property, which is how the information line keeps its grey and the preview its yellow.
void DPIDialog::apply_dark_theme() {
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #2b2b2b; color: #ffffff; }"
        "QLabel { color: #ffffff; }"
        "QSpinBox { background-color: #3c3c3c; color: #ffffff; border: 1px solid #555555; padding: 3px; }"
        "QPushButton { background-color: #3c3c3c; color: #ffffff; border: 1px solid #555555; padding: 5px; "
        "min-width: 50px; }"
        "QPushButton:hover { background-color: #4c4c4c; }"));
}
