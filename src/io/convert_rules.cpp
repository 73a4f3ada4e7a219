// SPDX-License-Identifier: MIT
#include "io/convert_rules.h"

#include <algorithm>

#include "plume/metadata.h"
#include "plume/ops.h"

// Holds the decisions of a conversion as functions of their arguments, keyed by the format's name.
// Questions about quality are answered from the supported-formats table, while the JPEG, BMP and
// ICNS rules compare names exactly, in upper case. For one conversion, prepare_for_format supplies
// the pixels and conversion_settings the matching write options.
QString proposed_target(const QString& path, const QString& extension) {
    const qsizetype name_start = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name must not count: in "/a.b/notes" the dot is at 2 and the name starts
    // at 5, so the extension is appended.
    if (dot > name_start) return path.left(dot) + extension;
    return path + extension;
}

QString convert_filter(const SupportedFormat& format) {
    return filter_entry(format.name, format.extensions) + QStringLiteral(";;") + all_files_filter();
}

bool takes_quality(const QString& format) {
    const SupportedFormat* entry = find_supported_format(format);
    // A name missing from the table counts as taking no quality.
    return entry != nullptr && entry->takes_quality;
}

bool is_standard_icns_size(int width, int height) {
    static constexpr int SIDES[] = {16, 32, 48, 128, 256, 512, 1024};
    return width == height && std::find(std::begin(SIDES), std::end(SIDES), width) != std::end(SIDES);
}

bool needs_flattening(const QString& format, plume::Mode mode) {
    const bool opaque_target = format == QLatin1String("JPEG") || format == QLatin1String("BMP");
    return opaque_target && (mode == plume::Mode::RGBA || mode == plume::Mode::LA || mode == plume::Mode::P);
}

plume::Image prepare_for_format(const plume::Image& image, const QString& format) {
    if (needs_flattening(format, image.mode())) return plume::flatten(image, {255, 255, 255, 255});
    if (format == QLatin1String("ICNS") && image.mode() != plume::Mode::RGBA && image.mode() != plume::Mode::RGB) {
        // 16-bit grey as the screen shows it; a plain conversion would clip it to white.
        const bool integer = image.mode() == plume::Mode::I;
        return plume::convert(integer ? plume::integer_to_grey(image) : image, plume::Mode::RGBA);
    }
    return image;
}

plume::SaveOptions conversion_settings(const QString& format, const plume::Image& current, int quality) {
    plume::SaveOptions options;
    options.format = format.toStdString();
    if (format != QLatin1String("ICNS")) options.dpi = plume::get_dpi(current.info());
    // Left unset for other formats, whatever number the caller passed.
    if (takes_quality(format)) options.quality = quality;
    return options;
}
