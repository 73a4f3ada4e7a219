// SPDX-License-Identifier: MIT
#pragma once
// The pure steps of a format conversion: the proposed file name, the save dialog's filter,
// preparing the pixels for the target format and the write settings. No widgets here.
#include <QString>

#include "io/format_lists.h"
#include "plume/file.h"
#include "plume/image.h"

// path with the last extension of its file name replaced by extension, or extension appended
// when the name has none ("a.b.png" -> "a.b.jpg", "notes" -> "notes.jpg"). A leading dot
// (".profile") starts a name, not an extension.
QString proposed_target(const QString& path, const QString& extension);

// "JPEG (*.jpg *.jpeg);;All Files (*.*)".
QString convert_filter(const SupportedFormat& format);

// Whether the conversion asks for a quality and passes it: formats whose encoder takes one
// (JPEG and WEBP of the eight).
bool takes_quality(const QString& format);

// Square sides that ICNS files hold without a question.
bool is_standard_icns_size(int width, int height);

// JPEG and BMP have no transparency: "RGBA", "LA" and "P" images go onto white for them.
bool needs_flattening(const QString& format, plume::Mode mode);

// The image as it is written for format: flattened onto white (plume::flatten) for JPEG and
// BMP where needed, a new image with no format name and empty metadata (the write takes the
// resolution from the image before flattening); "RGBA" for ICNS unless it is "RGB" or "RGBA"
// already, otherwise the image itself with its format name. A mode conversion for ICNS keeps
// the metadata. Throws plume::Error.
plume::Image prepare_for_format(const plume::Image& image, const QString& format);

// Write settings: the format named explicitly; the current image's "dpi", except for ICNS;
// quality only where takes_quality says so.
plume::SaveOptions conversion_settings(const QString& format, const plume::Image& current, int quality);
