// SPDX-License-Identifier: MIT
#include "edit/resize_dialog.h"

#include <cmath>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include "app/dialog_buttons.h"

namespace {

// The lock's words, which a screen reader speaks without the symbol the button shows before them.
QString locked_words() { return ResizeDialog::tr("Aspect Ratio: Locked"); }
// Kept apart from the button text so that the accessible name and the visible text share one
// translation and differ only by the symbol.
QString unlocked_words() { return ResizeDialog::tr("Aspect Ratio: Unlocked"); }
QString locked_text() { return QStringLiteral("\U0001F512 ") + locked_words(); }
QString unlocked_text() { return QStringLiteral("\U0001F513 ") + unlocked_words(); }

}  // namespace

int locked_box_value(double exact) {
    // Every comparison with NaN is false, so without this test it would pass both range checks and
    // reach the cast, where turning it into an int is undefined.
    if (std::isnan(exact)) return RESIZE_MIN;
    if (exact <= RESIZE_MIN) return RESIZE_MIN;
    if (exact >= RESIZE_MAX) return RESIZE_MAX;
    // Only values strictly between the limits get here, so the cast fits an int: 562.5 gives 562.
    return static_cast<int>(std::trunc(exact));
}

// The ratio comes from the image's own size, not from the boxes: a 20000 x 5000 image shows 10000
// x 5000 but starts with ratio 4.
ResizeDialog::ResizeDialog(int width, int height, QWidget* parent)
    : QDialog(parent),
      current_width(width),
      current_height(height),
      aspect_ratio(static_cast<double>(width) / static_cast<double>(height)) {
    setWindowTitle(tr("Resize Image"));
    setMinimumSize(350, 200);
    auto* layout = new QFormLayout(this);

    // Values first, handlers after, so that building the dialog runs no handler: a box
    // clamped to 10000 must not drag the other box along.
    width_spin = new QSpinBox(this);
    width_spin->setRange(RESIZE_MIN, RESIZE_MAX);
    width_spin->setValue(width);
    width_spin->setAccessibleName(tr("Width in pixels"));
    connect(width_spin, &QSpinBox::valueChanged, this, &ResizeDialog::on_width_changed);
    layout->addRow(tr("Width (px):"), width_spin);

    height_spin = new QSpinBox(this);
    height_spin->setRange(RESIZE_MIN, RESIZE_MAX);
    height_spin->setValue(height);
    height_spin->setAccessibleName(tr("Height in pixels"));
    connect(height_spin, &QSpinBox::valueChanged, this, &ResizeDialog::on_height_changed);
    layout->addRow(tr("Height (px):"), height_spin);

    lock_check = new QPushButton(locked_text(), this);
    lock_check->setCheckable(true);
    // Must agree with the initial value of lock_aspect, since toggle_lock copies the button's
    // state into that field only on a click.
    lock_check->setChecked(true);
    lock_check->setAccessibleName(locked_words());
    connect(lock_check, &QPushButton::clicked, this, &ResizeDialog::toggle_lock);
    layout->addRow(new QLabel(QString(), this), lock_check);

    layout->addRow(dialog_buttons(this));

    // Read back from the boxes because setRange limits what they hold: a width of 12000 shows as
    // 10000, and 10000 sent again must count as no change.
    shown_width = width_spin->value();
    shown_height = height_spin->value();
    apply_dark_theme();
}

QSize ResizeDialog::get_size() const { return {width_spin->value(), height_spin->value()}; }

// The click has already flipped the button when this runs, so its checked state is the new one.
// Unlocking leaves aspect_ratio alone; locking divides by a height that the box keeps at 1 or
// more.
void ResizeDialog::toggle_lock() {
    lock_aspect = lock_check->isChecked();
    if (lock_aspect) {
        lock_check->setText(locked_text());
        lock_check->setAccessibleName(locked_words());
        // The proportion of the boxes now, so a deliberate distortion is what gets kept.
        aspect_ratio = static_cast<double>(width_spin->value()) / static_cast<double>(height_spin->value());
    } else {
        lock_check->setText(unlocked_text());
        lock_check->setAccessibleName(unlocked_words());
    }
}

// With a 1920 x 1080 image, a width of 1000 gives 1000 / 1.777... = 562.5, so the height box
// follows with 562.
void ResizeDialog::on_width_changed(int value) {
    if (value == shown_width) return;
    // Recorded even while unlocked, so that after a relock an unchanged value is still recognised
    // as unchanged.
    shown_width = value;
    if (!lock_aspect) return;
    const int height = locked_box_value(value / aspect_ratio);
    if (height_spin->value() == height) return;
    // Blocked so that the height handler does not answer back and move the width again.
    const QSignalBlocker blocker(height_spin);
    height_spin->setValue(height);
    // The blocked signal did not reach on_height_changed, so its record is brought up to date
    // here. Otherwise Enter in the height box would look like a new height of 562 and pull the
    // width from 1000 to 999.
    shown_height = height_spin->value();
}

// The mirror of on_width_changed: it multiplies by the ratio where that one divides, and records
// the width it has set for the same reason.
void ResizeDialog::on_height_changed(int value) {
    if (value == shown_height) return;
    shown_height = value;
    if (!lock_aspect) return;
    const int width = locked_box_value(value * aspect_ratio);
    if (width_spin->value() == width) return;
    const QSignalBlocker blocker(width_spin);
    width_spin->setValue(width);
    shown_width = width_spin->value();
}

void ResizeDialog::apply_dark_theme() {
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #2b2b2b; color: #ffffff; }"
        "QLabel { color: #ffffff; }"
        "QSpinBox { background-color: #3c3c3c; color: #ffffff; border: 1px solid #555555; padding: 3px; }"
        "QPushButton { background-color: #3c3c3c; color: #ffffff; border: 1px solid #555555; padding: 5px; }"
        "QPushButton:hover { background-color: #4c4c4c; }"));
}
