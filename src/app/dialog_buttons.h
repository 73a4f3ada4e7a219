// SPDX-License-Identifier: MIT
#pragma once
// The button row every dialog ends with.
#include <QDialogButtonBox>

class QDialog;

// OK and Cancel (or the buttons given), each named for screen readers, OK accepting the dialog
// and Cancel rejecting it. The row belongs to dialog; the caller places it in its layout.
QDialogButtonBox* dialog_buttons(QDialog* dialog,
                                 QDialogButtonBox::StandardButtons which = QDialogButtonBox::Ok |
                                                                           QDialogButtonBox::Cancel);
