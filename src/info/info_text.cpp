// SPDX-License-Identifier: MIT
#include "info/info_text.h"

#include <numeric>
#include <type_traits>
#include <variant>

#include <QCoreApplication>
#include <QFileInfo>

#include "document/status.h"
#include "plume/error.h"

namespace {

// Turns sizes, modes and metadata values into the texts of the information dialog, without keeping
// any state between calls. Only file_size_text asks the file system, and it passes the number on
// to format_file_size. resolution_text first tries format_resolution and, when that throws, builds
// the text from the stored value, with metadata_value_text as its last resort. These are free
// functions, so they name the dialog's translation context themselves instead of using tr.
const QString TIMES = QStringLiteral(" \u00D7 ");

// Rounded like the status line; what it cannot round is said in words.
QString undefined() { return QCoreApplication::translate("ImageInfoDialog", "undefined"); }
QString resolution_number(double value) { return whole_number_text(value).value_or(undefined()); }

}  // namespace

QString format_file_size(std::int64_t bytes) {
    // The texts are the information dialog's (translation context "ImageInfoDialog").
    if (bytes < 1024) return QCoreApplication::translate("ImageInfoDialog", "%1 bytes").arg(bytes);
    // The unit is chosen from the exact byte count, before rounding: 1536 gives "1.50 KB".
    // QString::number writes a decimal point whatever the locale.
    if (bytes < 1048576)
        return QCoreApplication::translate("ImageInfoDialog", "%1 KB")
            .arg(QString::number(static_cast<double>(bytes) / 1024.0, 'f', 2));
    return QCoreApplication::translate("ImageInfoDialog", "%1 MB")
        .arg(QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2));
}

QString file_size_text(const QString& path) {
    const QFileInfo file(path);
    // False for a folder as well as for a missing path. Without this test a missing file would
    // show as "0 bytes", because QFileInfo reports size 0 for it.
    if (!file.isFile()) return QCoreApplication::translate("ImageInfoDialog", "Unavailable (file not found)");
    return format_file_size(file.size());
}

QString format_aspect_ratio(int width, int height) {
    const int divisor = std::gcd(width, height);
    // The divisor is 0 only when both sides are 0, and this return keeps the divisions below from
    // dividing by it. For 1920 x 1080 the divisor is 120, which gives "16:9".
    if (divisor == 0) return QStringLiteral("0:0");
    return QStringLiteral("%1:%2").arg(width / divisor).arg(height / divisor);
}

QString format_pixel_count(std::int64_t total) {
    // 1920 x 1080 = 2073600 becomes "2.07 Megapixels", while 999999 still goes through the
    // grouping below.
    if (total >= 1000000) {
        return QCoreApplication::translate("ImageInfoDialog", "%1 Megapixels")
            .arg(QString::number(static_cast<double>(total) / 1000000.0, 'f', 2));
    }
    QString digits = QString::number(total);
    // Works from the right, so an inserted comma does not shift the places still to come. For
    // 480000 the first place is 3, giving "480,000"; the next is 0, where the loop ends without a
    // leading comma.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
    return digits;
}

QString describe_mode(plume::Mode mode) {
    using plume::Mode;
    switch (mode) {
    case Mode::One: return QCoreApplication::translate("ImageInfoDialog", "1-bit pixels, black and white");
    case Mode::L: return QCoreApplication::translate("ImageInfoDialog", "Grayscale (8-bit)");
    case Mode::P: return QCoreApplication::translate("ImageInfoDialog", "Palette mode (8-bit)");
    case Mode::RGB: return QCoreApplication::translate("ImageInfoDialog", "True Color (24-bit)");
    case Mode::RGBA: return QCoreApplication::translate("ImageInfoDialog", "True Color with Alpha (32-bit)");
    case Mode::CMYK: return QCoreApplication::translate("ImageInfoDialog", "CMYK (32-bit)");
    case Mode::YCbCr: return QCoreApplication::translate("ImageInfoDialog", "YCbCr (24-bit)");
    case Mode::LAB: return QCoreApplication::translate("ImageInfoDialog", "LAB (24-bit)");
    case Mode::HSV: return QCoreApplication::translate("ImageInfoDialog", "HSV (24-bit)");
    case Mode::I: return QCoreApplication::translate("ImageInfoDialog", "Integer pixels (32-bit)");
    case Mode::F: return QCoreApplication::translate("ImageInfoDialog", "Floating point pixels (32-bit)");
    default: break;
    }
    // A string_view need not end in a zero byte, so its length is passed along with its data.
    const std::string_view code = plume::mode_name(mode);
    return QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
}

QString resolution_text(const plume::Metadata& info) {
    try {
        // The normal path; the code in the handler runs only when this throws.
        return format_resolution(info, TIMES);
    } catch (const plume::Error&) {
        // Only a number that cannot be rounded gets here (a stored resolution with a zero
        // denominator): show the pair anyway rather than fail the whole dialog.
        const auto found = info.find(plume::key::dpi);
        // There is no stored value to take apart, so the word stands for the whole resolution.
        if (found == info.end()) return undefined();
        if (const auto* pair = std::get_if<plume::RealPair>(&found->second))
            return resolution_number(pair->first) + TIMES + resolution_number(pair->second);
        // A single number is shown once, not doubled into a pair. A value of another type falls
        // through to metadata_value_text.
        if (const auto* single = std::get_if<double>(&found->second)) return resolution_number(*single);
        return metadata_value_text(found->second);
    }
}

QString metadata_value_text(const plume::MetaValue& value) {
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            // The branches are chosen at compile time for each type the variant can hold; an
            // ordinary if would have to compile v.size() for plain numbers too.
            if constexpr (std::is_same_v<T, std::int64_t>) {
                return QString::number(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // Uses the default of six significant digits, so 0.33333333 shows as "0.333333"
                // and 75.0 as "75".
                return QString::number(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return QString::fromStdString(v);
            } else if constexpr (std::is_same_v<T, plume::RealPair>) {
                return QStringLiteral("(%1, %2)").arg(QString::number(v.first), QString::number(v.second));
            } else {
                // Whatever type is left is described by its length, not its content. A new
                // alternative without size() would stop this from compiling until it gets a branch
                // of its own.
                return QCoreApplication::translate("ImageInfoDialog", "%1 bytes").arg(v.size());
            }
        },
        value);
}
