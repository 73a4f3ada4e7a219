// SPDX-License-Identifier: MIT
// The window title and the status line.
#include "document/status.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

#include "app/quillmere.h"
#include "plume/error.h"

namespace {

// The status line has no words for a resolution that is not finite: its caller is told.
QString rounded(double value) {
    if (std::optional<QString> text = whole_number_text(value)) return *text;
    throw plume::Error("cannot round a resolution of " + std::to_string(value));
}

}  // namespace

// std::nearbyint in the default rounding mode sends exact halves to the even neighbour.
double round_ties_even(double value) { return std::nearbyint(value); }

std::optional<QString> whole_number_text(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return QString::number(round_ties_even(value) + 0.0, 'f', 0);  // + 0.0 turns -0 into 0
}

QString format_resolution(const plume::Metadata& info, const QString& separator) {
    const auto found = info.find(plume::key::dpi);
    if (found == info.end()) return QStringLiteral("72") + separator + QStringLiteral("72");
    return std::visit(
        [&separator](const auto& value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, plume::RealPair>) {
                return rounded(value.first) + separator + rounded(value.second);
            } else if constexpr (std::is_same_v<T, double>) {
                return rounded(value);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return QString::number(value);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return QString::fromStdString(value);
            } else {
                return QCoreApplication::translate("Quillmere", "%1 bytes").arg(value.size());
            }
        },
        found->second);
}

QString format_name(const plume::Image& image) {
    return image.format().empty() ? QCoreApplication::translate("Quillmere", "Unknown")
                                  : QString::fromStdString(image.format());
}

void Quillmere::update_status() {
    if (!current_image) {
        setWindowTitle(QStringLiteral("%1 - %2").arg(APP_NAME, ORG_NAME));
        status_bar->showMessage(tr("Ready"));
        update_image_facts();
        return;
    }
    // Everything that can fail comes before the first change, so a failure keeps the old texts.
    const plume::Image& image = *current_image;
    const QString dpi = format_resolution(image.info(), QStringLiteral("x"));
    const QString name = QFileInfo(current_file_path.value_or(QString())).fileName();
    const std::string_view mode = plume::mode_name(image.mode());
    // One multi-argument arg() so that a "%1" in a file name is never substituted again.
    //: the file name, width, height, pixel mode, format and resolution
    const QString status = tr("%1 | %2x%3 | %4 | %5 | DPI: %6")
                               .arg(name, QString::number(image.width()), QString::number(image.height()),
                                    QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size())),
                                    format_name(image), dpi);
    setWindowTitle(QStringLiteral("%1 - %2 - %3").arg(name, APP_NAME, ORG_NAME));
    status_bar->showMessage(status);
    update_image_facts();
}

QString image_facts_text(QSize image, std::string_view mode, QSize shown) {
    if (shown.isEmpty() || image.width() <= 0) return image_facts_text(image, mode, std::optional<double>());
    return image_facts_text(image, mode, static_cast<double>(shown.width()) / image.width());
}

QString image_facts_text(QSize image, std::string_view mode, std::optional<double> zoom) {
    //: width, height and pixel mode
    QString text = QCoreApplication::translate("Quillmere", "%1 x %2 · %3")
                       .arg(QString::number(image.width()), QString::number(image.height()),
                            QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size())));
    if (zoom && *zoom > 0) {
        // Never "0 %": a picture on screen is at least a sliver of its own size.
        //: the zoom in percent after the image facts
        text += QCoreApplication::translate("Quillmere", " · %1 %").arg(std::max(1, static_cast<int>(std::lround(100.0 * *zoom))));
    }
    return text;
}

void Quillmere::update_image_facts() {
    if (!current_image) {
        image_facts->clear();
        return;
    }
    const QSize own(current_image->width(), current_image->height());
    const double zoom = shown_zoom();
    image_facts->setText(image_facts_text(own, plume::mode_name(current_image->mode()),
                                          zoom > 0 ? std::optional<double>(zoom) : std::nullopt));
}
