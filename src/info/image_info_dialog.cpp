// SPDX-License-Identifier: MIT
#include "info/image_info_dialog.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialog_buttons.h"
#include "document/status.h"
#include "info/info_text.h"

// Collects the facts as pairs of label and text, adds the optional ones, and then turns each pair
// into two labels of a form in a single loop. The texts are made by the helper functions while the
// constructor runs, and no reference to the image is kept, so a later change to it does not show
// here. The two label builders set their own colours, and apply_dark_theme styles the rest of the
// dialog.
ImageInfoDialog::ImageInfoDialog(const plume::Image& image, const QString& file_path, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Image Information"));
    setMinimumWidth(500);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(tr("Image Details"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #ffffff;"));
    layout->addWidget(heading);
    layout->addSpacing(10);

    const int width = image.width();
    const int height = image.height();
    const QFileInfo file(file_path);
    // The order of this list is the order on screen. The pixel count is multiplied in 64 bits,
    // because 50000 x 50000 = 2500000000 is already beyond a 32-bit int.
    std::vector<std::pair<QString, QString>> rows = {
        {tr("Filename:"), file.fileName()},
        {tr("Location:"), QDir::toNativeSeparators(file.absolutePath())},
        {tr("File Size:"), file_size_text(file_path)},
        {tr("Dimensions:"), tr("%1 \u00D7 %2 pixels").arg(width).arg(height)},
        {tr("Aspect Ratio:"), format_aspect_ratio(width, height)},
        {tr("Format:"), format_name(image)},
        {tr("Color Mode:"), describe_mode(image.mode())},
        {tr("DPI:"), resolution_text(image.info())},
        {tr("Total Pixels:"), format_pixel_count(std::int64_t{width} * height)},
    };
    const plume::Metadata& info = image.info();
    // Both conditions must hold: a quality entry on an image of another format gets no row, nor
    // does a JPEG without the entry.
    if (image.format() == "JPEG") {
        if (const auto quality = info.find(plume::key::quality); quality != info.end())
            rows.emplace_back(tr("JPEG Quality:"), metadata_value_text(quality->second));
    }
    // Looked up whatever the format is; without the entry the row is simply left out.
    if (const auto compression = info.find(plume::key::compression); compression != info.end())
        rows.emplace_back(tr("Compression:"), metadata_value_text(compression->second));

    auto* form = new QFormLayout();
    form->setSpacing(8);
    for (const auto& [key, value] : rows) {
        // A copy, since the visible label keeps its colon: "DPI:" is shown while "DPI" becomes the
        // accessible name.
        QString name = key;
        // The key without its colon names the value for a screen reader (a translation may put
        // a blank before the colon).
        if (name.endsWith(QLatin1Char(':'))) name = name.chopped(1).trimmed();
        form->addRow(_create_label(key), _create_value(value, name));
    }
    layout->addLayout(form);

    layout->addSpacing(10);
    layout->addWidget(dialog_buttons(this, QDialogButtonBox::Ok));

    apply_dark_theme();
}

// The dialog is the parent, so Qt deletes the label along with it.
QLabel* ImageInfoDialog::_create_label(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setStyleSheet(QStringLiteral("color: #aaaaaa; font-weight: bold;"));
    return label;
}

QLabel* ImageInfoDialog::_create_value(const QString& text, const QString& accessible_name) {
    auto* label = new QLabel(this);
    // Plain text, so a file name such as "<b>.png" shows as it is.
    label->setTextFormat(Qt::PlainText);
    // Set after the format, so the text is never taken for rich text.
    label->setText(text);
    label->setStyleSheet(QStringLiteral("color: #ffffff;"));
    // Lets a long value that has places to break run over several lines instead of asking for one
    // wide line.
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleName(accessible_name);
    return label;
}

// The QLabel rule reaches every label in the dialog, but a label's own style sheet wins over it,
// so the row labels stay grey and the heading keeps its size.
void ImageInfoDialog::apply_dark_theme() {
    setStyleSheet(QStringLiteral("QDialog { background-color: #2b2b2b; color: #ffffff; }"
                                 "QLabel { color: #ffffff; }"));
}
