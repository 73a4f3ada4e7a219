// SPDX-License-Identifier: MIT
#include "io/convert_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>

#include "app/dialog_buttons.h"
#include "io/convert_rules.h"
#include "io/format_lists.h"

// Builds the form that picks a target format and a quality. The combo's text is the key for
// everything else: its change signal decides whether the quality group shows, and get_format hands
// the same text to the caller. The caller runs the dialog and reads both getters once it is
// accepted, while the object still exists.
ConvertDialog::ConvertDialog(const QString& current_format, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Convert Image Format"));
    setMinimumSize(350, 200);
    auto* layout = new QFormLayout(this);

    format_combo = new QComboBox(this);
    format_combo->setAccessibleName(tr("Convert to"));
    for (const SupportedFormat& format : SUPPORTED_FORMATS) format_combo->addItem(format.name);
    // The search is case-sensitive, so "png" is raised to "PNG" to match; an unlisted name gives
    // -1 and the combo stays on its first entry.
    const int preselected = format_combo->findText(current_format.toUpper());
    if (preselected >= 0) format_combo->setCurrentIndex(preselected);
    layout->addRow(tr("Convert to:"), format_combo);

    quality_group = new QGroupBox(tr("Quality Settings"), this);
    auto* quality_layout = new QFormLayout(quality_group);
    quality_spin = new QSpinBox(quality_group);
    quality_spin->setAccessibleName(tr("Quality"));
    quality_spin->setRange(1, 100);
    quality_spin->setValue(95);
    quality_layout->addRow(tr("Quality (1-100):"), quality_spin);
    layout->addRow(quality_group);

    connect(format_combo, &QComboBox::currentTextChanged, this, &ConvertDialog::update_quality_visibility);
    // The preselection above ran before the signal was connected, so the first state is set by
    // hand; otherwise PNG would open with the quality group showing.
    update_quality_visibility(format_combo->currentText());

    layout->addRow(dialog_buttons(this));

    apply_dark_theme();
}

QString ConvertDialog::get_format() const { return format_combo->currentText(); }

// Returns the spin box's value even while the group is hidden, 95 if untouched;
// conversion_settings drops it for formats that take no quality.
int ConvertDialog::get_quality() const { return quality_spin->value(); }

void ConvertDialog::update_quality_visibility(const QString& format) {
    quality_group->setVisible(takes_quality(format));
}

void ConvertDialog::apply_dark_theme() {
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #2b2b2b; color: #ffffff; }"
        "QLabel, QGroupBox { color: #ffffff; }"
        "QComboBox, QSpinBox { background-color: #3c3c3c; color: #ffffff; border: 1px solid #555555; padding: 3px; }"
        "QComboBox::drop-down { border: none; }"
        "QComboBox::down-arrow { image: none; border-left: 5px solid transparent;"
        " border-right: 5px solid transparent; border-top: 5px solid #ffffff; }"));
}
