// SPDX-License-Identifier: MIT
#include "io/batch_choices.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "io/paths.h"
#include "plume/batch/naming.h"
#include "plume/formats.h"

namespace {

// Carries the choices of the Convert Files window between three forms: the settings, the engine's
// options and the path of each output file. load_choices and store_choices must agree on the
// group, the keys and the numbers behind the enumerations. Loading starts from a default
// BatchChoices and tests numbers, format, colour and pattern before they replace a default.
// Formats are held by name and looked up in Plume's table when needed, so each caller has to deal
// with a name that is not found.
const plume::Format* format_named(const QString& name) { return plume::find_format(name.toStdString()); }

// An enumeration kept as its number, read back only when in range.
template <typename E>
E enum_value(const QSettings& settings, const QString& key, E last, E fallback) {
    // Expects enumerators numbered from 0 without gaps, with last as the highest. For the resize
    // choice 5 is Percent, so a stored 6 gives the fallback.
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    // A failed toInt returns 0, which is a valid enumerator, so ok has to be tested as well as the
    // range.
    return ok && value >= 0 && value <= static_cast<int>(last) ? static_cast<E>(value) : fallback;
}

// A number out of range gives the fallback, not the nearest limit: a stored quality of 150 becomes
// 90, not 100.
int int_value(const QSettings& settings, const QString& key, int low, int high, int fallback) {
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

}  // namespace

QStringList batch_target_formats() {
    QStringList names;
    for (const plume::Format& format : plume::formats()) {
        // Formats whose encoder is not present are left out, so they can be neither offered from
        // this list nor restored by load_choices.
        if (format.encoder_present()) names << QString::fromStdString(format.name);
    }
    return names;
}

// An unknown format counts as taking no quality, so engine_options sets none for it.
bool format_takes_quality(const QString& format) {
    const plume::Format* found = format_named(format);
    return found != nullptr && found->quality;
}

// An unknown format counts as holding transparency, the opposite default to format_takes_quality.
bool format_holds_transparency(const QString& format) {
    const plume::Format* found = format_named(format);
    return found == nullptr || found->transparency;
}

BatchChoices load_choices(QSettings& settings) {
    BatchChoices c;
    // Prefixes each key until endGroup. The settings object belongs to the caller, so leaving the
    // group open would move its later reads and writes under "ConvertFiles" too.
    settings.beginGroup(QStringLiteral("ConvertFiles"));
    const QString format = settings.value(QStringLiteral("format"), c.format).toString();
    // The list is made afresh, so a name stored when its encoder was present is dropped if the
    // encoder is now absent.
    if (batch_target_formats().contains(format)) c.format = format;
    c.quality = int_value(settings, QStringLiteral("quality"), 1, 100, c.quality);
    c.resize = enum_value(settings, QStringLiteral("resize"), BatchChoices::Resize::Percent, c.resize);
    c.width = int_value(settings, QStringLiteral("width"), 1, 1000000, c.width);
    c.height = int_value(settings, QStringLiteral("height"), 1, 1000000, c.height);
    c.percent = int_value(settings, QStringLiteral("percent"), 1, 1000, c.percent);
    c.enlarge = settings.value(QStringLiteral("enlarge"), c.enlarge).toBool();
    c.upright = settings.value(QStringLiteral("upright"), c.upright).toBool();
    c.camera = enum_value(settings, QStringLiteral("camera"), BatchChoices::CameraData::RemoveAll, c.camera);
    c.srgb = settings.value(QStringLiteral("srgb"), c.srgb).toBool();
    // A missing or unreadable colour makes an invalid QColor, and the default white then stays.
    const QColor background(settings.value(QStringLiteral("background")).toString());
    if (background.isValid()) c.background = background;
    c.into_folder = settings.value(QStringLiteral("into_folder"), c.into_folder).toBool();
    c.folder = settings.value(QStringLiteral("folder"), c.folder).toString();
    const QString pattern = settings.value(QStringLiteral("pattern"), c.pattern).toString();
    // A pattern of blanks alone is refused, but a usable one is kept with its outer blanks;
    // output_path trims them.
    if (!pattern.trimmed().isEmpty()) c.pattern = pattern;
    c.existing = enum_value(settings, QStringLiteral("existing"), BatchChoices::Existing::Number, c.existing);
    c.subfolders = settings.value(QStringLiteral("subfolders"), c.subfolders).toBool();
    settings.endGroup();
    return c;
}

void store_choices(QSettings& settings, const BatchChoices& c) {
    settings.beginGroup(QStringLiteral("ConvertFiles"));
    settings.setValue(QStringLiteral("format"), c.format);
    settings.setValue(QStringLiteral("quality"), c.quality);
    // Stored as a number, so reordering the enumerators would change the meaning of settings
    // already saved. New ones belong at the end, with the last value in load_choices moved along.
    settings.setValue(QStringLiteral("resize"), static_cast<int>(c.resize));
    settings.setValue(QStringLiteral("width"), c.width);
    settings.setValue(QStringLiteral("height"), c.height);
    settings.setValue(QStringLiteral("percent"), c.percent);
    settings.setValue(QStringLiteral("enlarge"), c.enlarge);
    settings.setValue(QStringLiteral("upright"), c.upright);
    settings.setValue(QStringLiteral("camera"), static_cast<int>(c.camera));
    settings.setValue(QStringLiteral("srgb"), c.srgb);
    // The name has the form "#rrggbb", so an alpha value is not kept.
    settings.setValue(QStringLiteral("background"), c.background.name());
    settings.setValue(QStringLiteral("into_folder"), c.into_folder);
    settings.setValue(QStringLiteral("folder"), c.folder);
    settings.setValue(QStringLiteral("pattern"), c.pattern);
    settings.setValue(QStringLiteral("existing"), static_cast<int>(c.existing));
    settings.setValue(QStringLiteral("subfolders"), c.subfolders);
    settings.endGroup();
}

plume::batch::Options engine_options(const BatchChoices& c) {
    using plume::batch::Fit;
    plume::batch::Options options;
    plume::batch::Settings& s = options.settings;
    s.options.format = c.format.toStdString();
    // Left unset for a format that takes no quality, rather than passing on a number that does not
    // apply.
    if (format_takes_quality(c.format)) s.options.quality = c.quality;
    // None adds no step. A size the rule does not use is passed as 0 and an unused percentage as
    // 100. LongEdge has no field of its own and takes its length from width.
    switch (c.resize) {
        case BatchChoices::Resize::None: break;
        case BatchChoices::Resize::Within: s.steps.push_back(Fit{Fit::Rule::Within, c.width, c.height, 100, c.enlarge}); break;
        case BatchChoices::Resize::Width: s.steps.push_back(Fit{Fit::Rule::Width, c.width, 0, 100, c.enlarge}); break;
        case BatchChoices::Resize::Height: s.steps.push_back(Fit{Fit::Rule::Height, 0, c.height, 100, c.enlarge}); break;
        case BatchChoices::Resize::LongEdge: s.steps.push_back(Fit{Fit::Rule::LongEdge, c.width, 0, 100, c.enlarge}); break;
        case BatchChoices::Resize::Percent:
            s.steps.push_back(Fit{Fit::Rule::Percent, 0, 0, static_cast<double>(c.percent), c.enlarge});
            break;
    }
    // The window asks the opposite question: turning pictures upright means not keeping their
    // orientation.
    s.keep_orientation = !c.upright;
    // At most one of these two flags is set: RemoveAll sets strip alone, RemoveLocation sets
    // strip_location alone, and Keep sets neither.
    s.strip = c.camera == BatchChoices::CameraData::RemoveAll;
    s.strip_location = c.camera == BatchChoices::CameraData::RemoveLocation;
    s.colour_srgb = c.srgb;
    // QColor gives each channel as 0 to 255, so the casts lose nothing. The fourth value is fixed
    // at 255, whatever alpha the colour has.
    s.background = {static_cast<std::uint8_t>(c.background.red()), static_cast<std::uint8_t>(c.background.green()),
                    static_cast<std::uint8_t>(c.background.blue()), 255};
    s.fit_mode = true;
    // A JPEG turned upright (or only copied) into a JPEG loses nothing where its block grid
    // allows; the quality applies to the files that are encoded.
    s.lossless = plume::batch::Lossless::WhenPerfect;
    // The two enumerations are separate types, so they are matched by name; their numbers need not
    // agree.
    switch (c.existing) {
        case BatchChoices::Existing::Skip: options.existing = plume::batch::Existing::Skip; break;
        case BatchChoices::Existing::Replace: options.existing = plume::batch::Existing::Replace; break;
        case BatchChoices::Existing::Number: options.existing = plume::batch::Existing::Number; break;
    }
    options.make_folders = true;
    return options;
}

QString output_path(const QString& input, const QString& base, const BatchChoices& c) {
    const plume::Format* format = format_named(c.format);
    // An unknown format, or one without extensions, falls back to ".img", so there is always a dot
    // for substr(1) to take off below.
    std::string extension = format != nullptr && !format->extensions.empty() ? format->extensions.front() : ".img";
    plume::batch::Naming naming;
    naming.to = extension.substr(1);
    // The default pattern writes the dot itself, which is why naming.to is given without one. A
    // blank pattern is replaced here as well, since the choices need not have come from
    // load_choices.
    naming.pattern = native_path(c.pattern.trimmed().isEmpty() ? QStringLiteral("{name}.{ext}") : c.pattern.trimmed());
    const QString name = QFile::decodeName(QByteArray::fromStdString(plume::batch::output_name(native_path(input), naming)));

    const QString folder = QFileInfo(input).absolutePath();
    if (!c.into_folder) return QDir(folder).filePath(name);
    QDir target(c.folder);
    if (!base.isEmpty()) {
        // With base /photos and input /photos/trip/a.png this is "trip", so the output goes into
        // trip below the chosen folder. "." means the input lies directly in base, and a path
        // starting with ".." leads out of it; both go straight into the chosen folder.
        const QString below = QDir(base).relativeFilePath(folder);
        if (below != QStringLiteral(".") && !below.startsWith(QStringLiteral(".."))) target.setPath(target.filePath(below));
    }
    return QDir::cleanPath(target.filePath(name));
}
