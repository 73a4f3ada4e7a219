// SPDX-License-Identifier: MIT
#pragma once
// Asks for the target format of a conversion and, for JPEG and WEBP, the quality.
#include <QDialog>
#include <QString>

class QComboBox;
class QGroupBox;
class QSpinBox;

class ConvertDialog : public QDialog {
    Q_OBJECT

public:
    // current_format (any letter case) is preselected when it is one of the offered formats;
    // otherwise the first, "JPEG", is.
    explicit ConvertDialog(const QString& current_format = QStringLiteral("PNG"), QWidget* parent = nullptr);

    QString get_format() const;
    int get_quality() const;

    QComboBox* format_combo = nullptr;
    QGroupBox* quality_group = nullptr;
    QSpinBox* quality_spin = nullptr;

private:
    // Shown for the formats that take a quality (JPEG and WEBP).
    void update_quality_visibility(const QString& format);
    void apply_dark_theme();
};
