// SPDX-License-Identifier: MIT
#include "app/dialog_buttons.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPushButton>

// Builds the row as a child of dialog, so Qt deletes it with the dialog. button() gives null for a
// button not in which, so a row with only Close gets no names here, yet its rejected signal still
// closes the dialog.
QDialogButtonBox* dialog_buttons(QDialog* dialog, QDialogButtonBox::StandardButtons which) {
    auto* buttons = new QDialogButtonBox(which, dialog);
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setAccessibleName(QCoreApplication::translate("DialogButtons", "OK"));
    if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel))
        cancel->setAccessibleName(QCoreApplication::translate("DialogButtons", "Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}
