// SPDX-License-Identifier: MIT
#pragma once
// What the Convert Files window asks, as plain values: kept between runs in the settings,
// turned into the engine's options and into each file's output name. No widgets here.
#include <QColor>
#include <QString>
#include <QStringList>

#include "plume/batch/engine.h"

class QSettings;

struct BatchChoices {
    enum class Resize { None, Within, Width, Height, LongEdge, Percent };
    enum class CameraData { Keep, RemoveLocation, RemoveAll };
    enum class Existing { Skip, Replace, Number };

    QString format = QStringLiteral("JPEG");  // a name of batch_target_formats()
    int quality = 90;
    Resize resize = Resize::None;
    int width = 1920;
    int height = 1080;
    int percent = 50;
    bool enlarge = false;
    bool upright = true;
    CameraData camera = CameraData::Keep;
    bool srgb = false;
    QColor background = Qt::white;
    bool into_folder = false;  // else next to each file
    QString folder;
    QString pattern = QStringLiteral("{name}.{ext}");
    Existing existing = Existing::Skip;
    bool subfolders = true;  // folders added or dropped bring their subfolders' pictures
};

// The formats Plume writes on this machine, by Plume's names, in its table's order.
QStringList batch_target_formats();
// Whether Plume's writer of that format takes a quality; whether its files hold transparency.
bool format_takes_quality(const QString& format);
bool format_holds_transparency(const QString& format);

// The choices kept in settings (group "ConvertFiles"); defaults for what is missing or not
// understood, and a format no longer written here gives way to the default.
BatchChoices load_choices(QSettings& settings);
void store_choices(QSettings& settings, const BatchChoices& choices);

// The engine's options for these choices: one worker per core, output folders made, modes
// fitted to the target, a JPEG made from a JPEG without loss where the work allows it.
plume::batch::Options engine_options(const BatchChoices& choices);

// The output of input: in its own folder, or in the chosen folder under the same subfolders
// the input has below base (the folder it was added with; empty for a file added alone);
// the name from the pattern's {name} and {ext} (the target's usual extension).
QString output_path(const QString& input, const QString& base, const BatchChoices& choices);
