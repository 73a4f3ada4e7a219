// SPDX-License-Identifier: MIT
#pragma once
// The read-only Image Information dialog: facts about the image and its file, every value
// selectable for copying. It reads only sizes, mode, format and metadata, and the file's size
// from the file system, so it opens at once whatever the image's size.
#include <QDialog>
#include <QString>

#include "plume/image.h"

class QLabel;

class ImageInfoDialog : public QDialog {
    Q_OBJECT

public:
    ImageInfoDialog(const plume::Image& image, const QString& file_path, QWidget* parent = nullptr);

private:
    QLabel* _create_label(const QString& text);
    QLabel* _create_value(const QString& text, const QString& accessible_name);
    void apply_dark_theme();
};
