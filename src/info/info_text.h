// SPDX-License-Identifier: MIT
#pragma once
// The texts of the Image Information rows, as small pure functions.
#include <cstdint>

#include <QString>

#include "plume/metadata.h"
#include "plume/mode.h"

// Below 1024: "{n} bytes"; below 1048576: "{n / 1024} KB"; otherwise "{n / 1048576} MB",
// both with two decimals.
QString format_file_size(std::int64_t bytes);

// The size of the file at path as stored now, or "Unavailable (file not found)" when there is
// no such file (moved, deleted, or a Save As whose write failed). Reads no file content.
QString file_size_text(const QString& path);

// W:H reduced by their greatest common divisor ("3:2"); "0:0" for an empty image.
QString format_aspect_ratio(int width, int height);

// At least a million: "{T / 1000000} Megapixels" with two decimals; otherwise the digits
// grouped in threes by commas ("480,000"), whatever the user's locale.
QString format_pixel_count(std::int64_t total);

// The colour mode in words ("True Color (24-bit)"), or the mode code for a mode without one.
QString describe_mode(plume::Mode mode);

// The "dpi" value as "{X} × {Y}" (72 × 72 when absent), rounded to nearest with ties to even.
// Never throws: a number that is not finite is shown as "undefined".
QString resolution_text(const plume::Metadata& info);

// A metadata value as plain text, for the optional quality and compression rows.
QString metadata_value_text(const plume::MetaValue& value);
