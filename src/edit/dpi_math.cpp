// SPDX-License-Identifier: MIT
#include "edit/dpi_math.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include <QCoreApplication>
#include <QLocale>

#include "document/status.h"
#include "plume/error.h"

namespace {

// Turns a stored resolution and the boxes' values into pixel sizes, print sizes and the dialog's
// sentences. Sizes stay in double from new_pixel_size through resample_problem, so one that is too
// large is judged by its real value, and only to_qsize narrows it to int. resolution_usable guards
// the scaling: when it is false, new_pixel_size and preview_text both fall back to the result
// without resampling, so the numbers and the words agree.
const QString TIMES = QStringLiteral("\u00D7");

// A whole number as text; a number that is not finite as "?".
QString whole(double value) { return whole_number_text(value).value_or(QStringLiteral("?")); }

QString inches(double value) { return QString::number(value, 'f', 2); }

int clamp_to_int(double value) {
    // Written as a negated test so that NaN, which fails every comparison, gives 0 along with zero
    // and negative values.
    if (!(value > 0)) return 0;
    // The limit is tested before the cast, because converting a double beyond the int range is
    // undefined behaviour.
    return value >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

}  // namespace

plume::RealPair stored_resolution(const plume::Metadata& info) {
    // A missing entry and an unreadable one differ: the first gives 72 on both axes and allows
    // resampling, the second gives NaN, which resolution_usable rejects.
    if (info.find(plume::key::dpi) == info.end()) return {DPI_DEFAULT, DPI_DEFAULT};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return plume::get_dpi(info).value_or(plume::RealPair{nan, nan});
}

bool resolution_usable(const plume::RealPair& dpi) {
    // One bad axis spoils the pair: (300, 0) is unusable even though the width could be scaled.
    return std::isfinite(dpi.first) && std::isfinite(dpi.second) && dpi.first > 0 && dpi.second > 0;
}

int starting_dpi(double stored) {
    // Infinity also starts at 72, not at the upper limit, since only finite values reach the
    // clamp.
    if (!std::isfinite(stored) || stored <= 0) return DPI_DEFAULT;
    // Held in real numbers first: a huge value must never be converted to int.
    return static_cast<int>(std::clamp(round_ties_even(stored), double{DPI_MIN}, double{DPI_MAX}));
}

PixelSize new_pixel_size(QSize image, const plume::RealPair& current, DpiPair target, bool resample) {
    if (!resample || !resolution_usable(current)) return {double(image.width()), double(image.height())};
    // The stored resolution is a double, so the division keeps its fraction. A width of 1000 going
    // from 72 to 300 DPI gives 4166.67 and so 4167; a width of 5 going from 2 to 1 gives 2.5, a
    // tie, and so 2.
    return {round_ties_even(image.width() / current.first * target.first),
            round_ties_even(image.height() / current.second * target.second)};
}

QSize to_qsize(const PixelSize& size) { return QSize(clamp_to_int(size.width), clamp_to_int(size.height)); }

// The small-size test comes first and is negated, so a NaN side is reported there instead of
// slipping past both comparisons as possible.
QString resample_problem(const PixelSize& size) {
    // The texts are the resolution dialog's (translation context "DPIDialog").
    if (!(size.width >= 1 && size.height >= 1))
        return QCoreApplication::translate("DPIDialog", "the new size rounds to 0 pixels");
    // The product is taken in double: 100000 by 100000 would overflow a 32-bit int. A size exactly
    // at the limit passes.
    if (size.width * size.height > static_cast<double>(plume::kMaxPixels)) {
        return QCoreApplication::translate("DPIDialog", "the new size is over the limit of %1 pixels")
            .arg(QLocale(QLocale::English).toString(plume::kMaxPixels));
    }
    // Callers test this with isEmpty(), so a new reason for refusal must return some text.
    return QString();
}

QString current_text(QSize image, const plume::RealPair& current) {
    //: %1 and %3 are the width and height, %4 and %5 the resolution, %2 the sign ×
    QString text = QCoreApplication::translate("DPIDialog", "Current: %1%2%3 pixels at %4%2%5 DPI")
                       .arg(QString::number(image.width()), TIMES, QString::number(image.height()),
                            whole(current.first), whole(current.second));
    if (!resolution_usable(current)) text += QCoreApplication::translate("DPIDialog", " (unusable: resampling is off)");
    return text;
}

QString preview_text(QSize image, const plume::RealPair& current, DpiPair target, bool resample) {
    const QString dpi = QString::number(target.first) + TIMES + QString::number(target.second);
    if (resample && resolution_usable(current)) {
        const PixelSize size = new_pixel_size(image, current, target, true);
        const QString problem = resample_problem(size);
        const QString last = problem.isEmpty()
                                 ? QCoreApplication::translate(
                                       "DPIDialog", "<i>Note: Pixel count will change, similar to Photoshop's 'Resample'</i>")
                                 : QCoreApplication::translate("DPIDialog", "<b>Cannot resample:</b> %1").arg(problem);
        //: %1×%3 the new pixel size, %4×%5 the print size in inches, %6 the resolution, %7 a note; %2 is the sign ×
        return QCoreApplication::translate("DPIDialog",
                                           "<b>With Resampling:</b><br>New dimensions: %1%2%3 pixels<br>"
                                           "Physical print size: %4%2%5 inches (unchanged)<br>DPI: %6<br>%7")
            .arg(whole(size.width), TIMES, whole(size.height), inches(image.width() / current.first),
                 inches(image.height() / current.second), dpi, last);
    }
    //: %1×%3 the pixel size, %4×%5 the print size in inches, %6 the resolution; %2 is the sign ×
    return QCoreApplication::translate("DPIDialog",
                                       "<b>Without Resampling:</b><br>Dimensions: %1%2%3 pixels (unchanged)<br>"
                                       "Physical print size: %4%2%5 inches<br>DPI: %6<br>"
                                       "<i>Note: Only metadata changes, pixels stay the same</i>")
        .arg(QString::number(image.width()), TIMES, QString::number(image.height()),
             inches(double(image.width()) / target.first), inches(double(image.height()) / target.second), dpi);
}
