// SPDX-License-Identifier: MIT
#include "io/batch_settings.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

// Shows a BatchChoices value as a form of controls and reads one back from them. The form is built
// once, its signals are connected last, and set_choices then fills it with the defaults. Three
// combo boxes, for resize, camera data and existing files, pass their choice as an index cast to
// an enum, so their items must stand in the enum's order. The background colour has no control
// that stores it and lives in background_. A change of format, resize or save-to button runs
// _update_visibility, which hides or disables what does not apply but keeps its value.
BatchSettings::BatchSettings(QWidget* parent) : QWidget(parent) {
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);

    format_combo = new QComboBox(this);
    format_combo->setAccessibleName(tr("Format"));
    // The format travels as its text, not its index, so this list can be reordered without
    // changing what a BatchChoices means.
    format_combo->addItems(batch_target_formats());
    form->addRow(tr("Format:"), format_combo);

    quality_spin = new QSpinBox(this);
    quality_spin->setAccessibleName(tr("Quality"));
    quality_spin->setRange(1, 100);
    quality_label_ = new QLabel(tr("Quality:"), this);
    form->addRow(quality_label_, quality_spin);

    resize_combo = new QComboBox(this);
    resize_combo->setAccessibleName(tr("Resize"));
    // Item n must be the nth value of BatchChoices::Resize, counted from 0: choices casts the
    // index to the enum and set_choices casts it back. An item put in the middle here needs its
    // enum value at the same place.
    resize_combo->addItems({tr("None"), tr("Fit within"), tr("Width"), tr("Height"), tr("Long edge"), tr("Percent")});
    form->addRow(tr("Resize:"), resize_combo);

    auto* size_row = new QHBoxLayout;
    width_spin = new QSpinBox(this);
    width_spin->setAccessibleName(tr("Width"));
    // A spin box pulls a value set from outside into its range, so a width of 0 becomes 1.
    width_spin->setRange(1, 100000);
    width_spin->setSuffix(tr(" px"));
    by_label_ = new QLabel(QStringLiteral("\u00D7"), this);
    height_spin = new QSpinBox(this);
    height_spin->setAccessibleName(tr("Height"));
    height_spin->setRange(1, 100000);
    height_spin->setSuffix(tr(" px"));
    percent_spin = new QSpinBox(this);
    percent_spin->setAccessibleName(tr("Percent"));
    percent_spin->setRange(1, 1000);
    percent_spin->setSuffix(tr(" %"));
    size_row->addWidget(width_spin);
    size_row->addWidget(by_label_);
    size_row->addWidget(height_spin);
    size_row->addWidget(percent_spin);
    size_row->addStretch();
    size_label_ = new QLabel(tr("Size:"), this);
    form->addRow(size_label_, size_row);

    enlarge_check = new QCheckBox(tr("Enlarge smaller pictures"), this);
    enlarge_check->setAccessibleName(enlarge_check->text());
    form->addRow(QString(), enlarge_check);

    upright_check = new QCheckBox(tr("Turn photos upright by their orientation tag"), this);
    upright_check->setAccessibleName(upright_check->text());
    form->addRow(QString(), upright_check);

    camera_combo = new QComboBox(this);
    camera_combo->setAccessibleName(tr("Camera data"));
    camera_combo->addItems({tr("Keep"), tr("Remove location only"), tr("Remove all")});
    form->addRow(tr("Camera data:"), camera_combo);

    srgb_check = new QCheckBox(tr("Convert colours to sRGB"), this);
    srgb_check->setAccessibleName(srgb_check->text());
    form->addRow(QString(), srgb_check);

    background_button = new QPushButton(this);
    background_button->setAccessibleName(tr("Background"));
    background_button->setToolTip(tr("What transparent areas become in a format without transparency"));
    background_label_ = new QLabel(tr("Background:"), this);
    form->addRow(background_label_, background_button);

    // Both radio buttons have this widget as parent, which is what makes Qt treat them as one
    // exclusive pair, though they sit in different rows of the form.
    beside_radio = new QRadioButton(tr("Next to each file"), this);
    beside_radio->setAccessibleName(beside_radio->text());
    folder_radio = new QRadioButton(tr("Into folder:"), this);
    folder_radio->setAccessibleName(tr("Into folder"));
    folder_edit = new QLineEdit(this);
    folder_edit->setAccessibleName(tr("Output folder"));
    folder_button = new QPushButton(tr("Choose..."), this);
    folder_button->setAccessibleName(tr("Choose output folder"));
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(folder_radio);
    folder_row->addWidget(folder_edit, 1);
    folder_row->addWidget(folder_button);
    form->addRow(tr("Save to:"), beside_radio);
    form->addRow(QString(), folder_row);

    pattern_edit = new QLineEdit(this);
    pattern_edit->setAccessibleName(tr("Name"));
    pattern_edit->setToolTip(tr("{name} is the file's name without its extension, {ext} the new format's extension"));
    form->addRow(tr("Name:"), pattern_edit);

    existing_combo = new QComboBox(this);
    existing_combo->setAccessibleName(tr("If the file exists"));
    existing_combo->addItems({tr("Skip"), tr("Replace"), tr("Add a number")});
    form->addRow(tr("If the file exists:"), existing_combo);

    // Connected only now, because filling an empty combo box moves its index from -1 to 0 and
    // emits the signal: _update_visibility would then run while later controls are still null.
    connect(format_combo, &QComboBox::currentIndexChanged, this, &BatchSettings::_update_visibility);
    connect(resize_combo, &QComboBox::currentIndexChanged, this, &BatchSettings::_update_visibility);
    connect(folder_radio, &QRadioButton::toggled, this, &BatchSettings::_update_visibility);
    connect(background_button, &QPushButton::clicked, this, &BatchSettings::_choose_background);
    connect(folder_button, &QPushButton::clicked, this, &BatchSettings::_choose_folder);

    set_choices(BatchChoices{});
}

// Reads hidden and disabled controls as well, so a width typed before the resize was switched to
// None is still in the result; which of the numbers count depends on resize.
BatchChoices BatchSettings::choices() const {
    BatchChoices c;
    c.format = format_combo->currentText();
    c.quality = quality_spin->value();
    c.resize = static_cast<BatchChoices::Resize>(resize_combo->currentIndex());
    c.width = width_spin->value();
    c.height = height_spin->value();
    c.percent = percent_spin->value();
    c.enlarge = enlarge_check->isChecked();
    c.upright = upright_check->isChecked();
    c.camera = static_cast<BatchChoices::CameraData>(camera_combo->currentIndex());
    c.srgb = srgb_check->isChecked();
    c.background = background_;
    c.into_folder = folder_radio->isChecked();
    // A folder of nothing but spaces becomes empty here, which the window's start takes as no
    // folder chosen. The pattern below is passed on exactly as typed.
    c.folder = folder_edit->text().trimmed();
    c.pattern = pattern_edit->text();
    c.existing = static_cast<BatchChoices::Existing>(existing_combo->currentIndex());
    return c;
}

void BatchSettings::set_choices(const BatchChoices& c) {
    // findText gives -1 for a format that is not offered, and the first one is chosen instead.
    const int format = format_combo->findText(c.format);
    format_combo->setCurrentIndex(format >= 0 ? format : 0);
    quality_spin->setValue(c.quality);
    resize_combo->setCurrentIndex(static_cast<int>(c.resize));
    width_spin->setValue(c.width);
    height_spin->setValue(c.height);
    percent_spin->setValue(c.percent);
    enlarge_check->setChecked(c.enlarge);
    upright_check->setChecked(c.upright);
    camera_combo->setCurrentIndex(static_cast<int>(c.camera));
    srgb_check->setChecked(c.srgb);
    _show_background(c.background);
    (c.into_folder ? folder_radio : beside_radio)->setChecked(true);
    folder_edit->setText(c.folder);
    pattern_edit->setText(c.pattern);
    existing_combo->setCurrentIndex(static_cast<int>(c.existing));
    // Called outright because the combo boxes and the radio button signal only a change: values
    // equal to the ones already shown would not set off an update.
    _update_visibility();
}

void BatchSettings::_update_visibility() {
    const QString format = format_combo->currentText();
    const bool quality = format_takes_quality(format);
    quality_label_->setVisible(quality);
    quality_spin->setVisible(quality);
    const bool flat = !format_holds_transparency(format);
    background_label_->setVisible(flat);
    background_button->setVisible(flat);

    using R = BatchChoices::Resize;
    const auto resize = static_cast<R>(resize_combo->currentIndex());
    // Long edge has no box of its own and uses the width's number. Fit within shows both boxes
    // with the sign between them, Height only the second, Percent neither.
    const bool width = resize == R::Within || resize == R::Width || resize == R::LongEdge;
    const bool height = resize == R::Within || resize == R::Height;
    width_spin->setVisible(width);
    by_label_->setVisible(width && height);
    height_spin->setVisible(height);
    percent_spin->setVisible(resize == R::Percent);
    size_label_->setVisible(resize != R::None);
    enlarge_check->setVisible(resize != R::None);

    folder_edit->setEnabled(folder_radio->isChecked());
    folder_button->setEnabled(folder_radio->isChecked());
}

// The one place that sets background_, so the stored colour and the button's look stay in step.
// The text is black on a lightness above 128 and white otherwise: white, at 255, gets black text,
// and the grey #808080, at 128, gets white.
void BatchSettings::_show_background(const QColor& colour) {
    background_ = colour;
    background_button->setText(colour.name());
    // The swatch keeps the buttons' look, with the colour itself as its fill.
    const QString text = colour.lightness() > 128 ? QStringLiteral("#000000") : QStringLiteral("#ffffff");
    background_button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; }").arg(colour.name(), text));
}

void BatchSettings::_choose_background() {
    const QColor chosen = QColorDialog::getColor(background_, this, tr("Background"));
    // A cancelled dialog returns an invalid colour, and the old one stays.
    if (chosen.isValid()) _show_background(chosen);
}

void BatchSettings::_choose_folder() {
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Output Folder"), folder_edit->text());
    if (folder.isEmpty()) return;
    folder_edit->setText(folder);
    folder_radio->setChecked(true);
}
