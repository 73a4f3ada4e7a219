// SPDX-License-Identifier: MIT
#pragma once
// Texts that describe the current image: the resolution and the format.
#include <optional>
#include <string_view>

#include <QSize>
#include <QString>

#include "plume/image.h"

// The "dpi" value of a metadata map, or 72 x 72 when there is none: a pair as
// "{X}{separator}{Y}", a single number alone, each rounded to nearest with ties to even;
// any other value as its text. Throws plume::Error for a number that is not finite.
QString format_resolution(const plume::Metadata& info, const QString& separator);

// The format name Plume decoded the image from, or "Unknown" for a copy or an edited image.
QString format_name(const plume::Image& image);

// Rounds to the nearest whole number, sending exact halves to the even neighbour (72.5 -> 72,
// 73.5 -> 74). Any value passes through: infinities and NaN come back as they are.
double round_ties_even(double value);

// A number as a whole number's text, rounded by round_ties_even, with "-0" shown as "0"; nullopt
// for a number that is not finite, which each caller words its own way.
std::optional<QString> whole_number_text(double value);

// The permanent facts beside the status line: "{W} x {H} · {mode} · {zoom} %", the zoom (device
// pixels per image pixel) as a whole percentage, rounded, at least 1; no zoom part while no
// picture is placed.
QString image_facts_text(QSize image, std::string_view mode, std::optional<double> zoom);
// The same with the zoom of a placed picture shown device pixels wide: its width over the
// image's.
QString image_facts_text(QSize image, std::string_view mode, QSize shown);
