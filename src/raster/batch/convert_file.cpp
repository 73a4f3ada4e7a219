// SPDX-License-Identifier: MIT
#include "plume/batch/convert_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

#include "plume/colour.h"
#include "raster/batch/location.h"
#include "raster/batch/lossless_choice.h"
#include "raster/batch/target_mode.h"
#include "plume/error.h"
#include "plume/exif.h"
#include "plume/metadata.h"

namespace plume::batch {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void stop_if_cancelled(const std::atomic<bool>* cancel, const std::string& in) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
        throw Error("the conversion of \"" + std::filesystem::path(in).filename().string() + "\" was cancelled");
    }
}

// Whether nothing comes before the steps: no turn by the orientation tag, no colour conversion.
bool nothing_before_steps(const Metadata& info, const Settings& settings) {
    if (!settings.keep_orientation && orientation_of(info) != 1) return false;
    if (settings.colour_srgb) {
        const auto profile = info.find(key::icc_profile);
        const auto* bytes = profile == info.end() ? nullptr : std::get_if<Bytes>(&profile->second);
        if (bytes != nullptr && !bytes->empty()) return false;
    }
    return true;
}

// Whether writing file's current frame as it is stored gives what convert_file's whole-picture
// path would, where both formats work row by row and no step is asked for: no turn by the
// orientation tag, no colour conversion, nothing to flatten.
bool copies_rows(const ImageFile& file, const Metadata& info, const Settings& settings) {
    const Mode mode = file.mode();
    if (mode != Mode::L && mode != Mode::RGB && mode != Mode::CMYK) return false;
    return nothing_before_steps(info, settings);
}

// Whether save() writes out as JPEG.
bool writes_jpeg(const std::string& out, const SaveOptions& options) {
    const std::string ext = std::filesystem::path(out).extension().string();
    const std::optional<std::string> format = options.format ? upper(*options.format) : format_for_extension(ext);
    return format == "JPEG";
}

// For a first step that resizes: its size from the file's full size, upright, after letting
// the decoder skip the detail that resize would discard; nullopt for any other first step.
std::optional<std::pair<int, int>> reduce_for(ImageFile& file, const Step& first, const Settings& settings) {
    if (!step_target(first, 1, 1)) return std::nullopt;
    bool turned = false;  // an orientation of 5 to 8 stands the stored picture on its side
    if (!settings.keep_orientation) turned = orientation_of(file.info()) >= 5;
    const int upright_width = turned ? file.height() : file.width();
    const int upright_height = turned ? file.width() : file.height();
    const auto size = step_target(first, upright_width, upright_height);
    if (!size) return std::nullopt;
    if (turned) file.reduce(size->second, size->first);
    else file.reduce(size->first, size->second);
    return size;
}

// A crop step: the box must lie inside the picture, as a lossless crop's must.
Image cropped(const Image& image, const Box& box) {
    const auto text = [&box] {
        return "the crop box from (" + std::to_string(box.left) + ", " + std::to_string(box.upper) + ") to (" +
               std::to_string(box.right) + ", " + std::to_string(box.lower) + ")";
    };
    if (box.right <= box.left || box.lower <= box.upper) throw Error(text() + " is empty");
    if (box.left < 0 || box.upper < 0 || box.right > image.width() || box.lower > image.height())
        throw Error(text() + " reaches outside the " + std::to_string(image.width()) + "x" +
                    std::to_string(image.height()) + " picture");
    return crop(image, box);
}

// The first step's resize made band by band while a second thread decodes the rows, so the
// frame is never whole: for a frame read row by row with nothing to do before that resize.
// size: the step's size from reduce_for, if it ran. Where the target encodes rows and nothing
// comes after (no other step, nothing to flatten, the mode stored as it is), writes out and
// returns an empty image; else returns the resized picture for the rest of the conversion.
// nullopt: the whole-picture path does it all.
std::optional<Image> resize_in_bands(ImageFile& file, const Settings& settings,
                                     std::optional<std::pair<int, int>> size, const std::string& out,
                                     const SaveOptions& options) {
    const std::vector<Step>& steps = settings.steps;
    if (steps.empty() || !file.reads_rows()) return std::nullopt;
    if (!size) size = step_target(steps.front(), file.width(), file.height());
    Metadata info = file.info();
    if (!size || !nothing_before_steps(info, settings)) return std::nullopt;
    if (steps.size() == 1 && file.can_save_in_bands(out, options) && copies_rows(file, info, settings)) {
        strip_metadata(info, settings);
        SaveOptions with_dpi = options;
        if (!with_dpi.dpi) with_dpi.dpi = get_dpi(info);
        file.save_in_bands(out, info, with_dpi, size);
        return Image();
    }
    return file.resized_in_bands(size->first, size->second);
}

}  // namespace

std::string colour_text(Rgba colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

bool loses_transparency(const std::string& format, const Image& image) {
    // JPEG is the one format we write that has no way to store transparency.
    if (upper(format) != "JPEG") return false;
    switch (image.mode()) {
        case Mode::RGBA:
        case Mode::LA: return true;
        case Mode::P: return image.palette() && image.palette()->has_alpha();
        default: return false;
    }
}

std::pair<int, int> resize_target(const Resize& step, int width, int height) {
    auto follow = [](int given, int along, int across) {
        const double v = std::round(static_cast<double>(given) * across / along);
        return static_cast<int>(std::clamp(v, 1.0, 2147483647.0));
    };
    if (step.width && step.height) return {*step.width, *step.height};
    if (step.width) return {*step.width, follow(*step.width, width, height)};
    return {follow(*step.height, height, width), *step.height};
}

namespace {

// A side times factor, rounded, at least 1.
int scaled(int across, double factor) {
    return static_cast<int>(std::clamp(std::round(across * factor), 1.0, 2147483647.0));
}

// The size with one side set to side, the other following.
std::pair<int, int> with_width(int side, int width, int height) {
    return {side, scaled(height, static_cast<double>(side) / width)};
}
std::pair<int, int> with_height(int side, int width, int height) {
    return {scaled(width, static_cast<double>(side) / height), side};
}

}  // namespace

std::pair<int, int> fit_target(const Fit& step, int width, int height) {
    const std::pair<int, int> same{width, height};
    if (width <= 0 || height <= 0) return same;
    switch (step.rule) {
        case Fit::Rule::Within: {
            if (step.width <= 0 || step.height <= 0) return same;
            if (!step.enlarge && width <= step.width && height <= step.height) return same;
            // The side that meets the box first is set exactly.
            if (static_cast<double>(step.width) * height <= static_cast<double>(step.height) * width)
                return with_width(step.width, width, height);
            return with_height(step.height, width, height);
        }
        case Fit::Rule::Width:
            if (step.width <= 0 || (!step.enlarge && width <= step.width)) return same;
            return with_width(step.width, width, height);
        case Fit::Rule::Height:
            if (step.height <= 0 || (!step.enlarge && height <= step.height)) return same;
            return with_height(step.height, width, height);
        case Fit::Rule::LongEdge: {
            const int edge = step.width;
            if (edge <= 0 || (!step.enlarge && std::max(width, height) <= edge)) return same;
            return width >= height ? with_width(edge, width, height) : with_height(edge, width, height);
        }
        case Fit::Rule::Percent:
            if (!(step.percent > 0) || (!step.enlarge && step.percent >= 100)) return same;
            return {scaled(width, step.percent / 100), scaled(height, step.percent / 100)};
    }
    return same;
}

std::optional<std::pair<int, int>> step_target(const Step& step, int width, int height) {
    if (const auto* size = std::get_if<Resize>(&step)) return resize_target(*size, width, height);
    if (const auto* fit = std::get_if<Fit>(&step)) return fit_target(*fit, width, height);
    return std::nullopt;
}

void strip_metadata(Metadata& info, const Settings& settings) {
    if (settings.strip) {
        info.erase(key::exif);
        info.erase(key::xmp);
        info.erase("comment");
    } else if (settings.strip_location) {
        remove_location(info);
    }
    if (settings.strip_icc) info.erase(key::icc_profile);
}

Converted convert_file(const std::string& in, const std::string& out, const Settings& settings,
                       bool reduce_on_load, const std::atomic<bool>* cancel) {
    const std::vector<Step>& steps = settings.steps;
    SaveOptions options = settings.options;
    options.cancel = cancel;
    const std::string ext = lower(std::filesystem::path(out).extension().string());
    if (!options.quality && (ext == ".jpg" || ext == ".jpeg")) options.quality = 95;
    stop_if_cancelled(cancel, in);
    if (std::optional<Converted> done = convert_losslessly(in, out, settings, cancel)) return *done;
    std::optional<ImageFile> opened(ImageFile::open(in));
    ImageFile& file = *opened;
    // A conversion that changes no pixel never holds the whole picture: bands of rows are
    // decoded on one core while the other encodes them. (Asked only where bands are possible:
    // a format without header metadata decodes the frame for info(), which would spoil the
    // reduced decode below.)
    if (steps.empty() && file.can_save_in_bands(out, options)) {
        Metadata info = file.info();
        if (copies_rows(file, info, settings)) {
            strip_metadata(info, settings);
            if (!options.dpi) options.dpi = get_dpi(info);
            file.save_in_bands(out, info, options);
            return {};
        }
    }
    // A picture stored as JPEG stores it (HEIC's 8-bit 4:2:0) goes to the JPEG encoder as
    // those planes: no RGB is made to be turned back into YCbCr and subsampled again.
    if (steps.empty() && file.stores_ycbcr420() && writes_jpeg(out, options)) {
        Metadata info = file.info();
        if (nothing_before_steps(info, settings)) {
            strip_metadata(info, settings);
            SaveOptions with_dpi = options;
            if (!with_dpi.dpi) with_dpi.dpi = get_dpi(info);
            if (file.save_ycbcr_as_jpeg(out, info, with_dpi)) return {};
        }
    }
    Image image;
    // The first resize's size comes from the file's full size, upright, so reducing cannot
    // change it.
    std::optional<std::pair<int, int>> first_size;
    if (reduce_on_load && !steps.empty()) first_size = reduce_for(file, steps.front(), settings);
    auto step_from = steps.begin();  // the steps still to do
    if (std::optional<Image> resized = resize_in_bands(file, settings, first_size, out, options)) {
        if (resized->empty()) return {};  // written as the rows were resized
        image = std::move(*resized);
        ++step_from;
    } else {
        image = file.image();
    }
    opened.reset();  // the pixels now belong to image alone: each step below can free the last
    stop_if_cancelled(cancel, in);
    if (!settings.keep_orientation) image = upright(image);
    // An untagged image is taken as sRGB already; a damaged or unfitting profile fails the file.
    if (settings.colour_srgb && !embedded_profile(image).empty()) {
        image = to_srgb(image, embedded_profile(image));
    }
    for (const Step& step : std::span(step_from, steps.end())) {
        stop_if_cancelled(cancel, in);
        if (auto target = step_target(step, image.width(), image.height())) {
            if (first_size && &step == &steps.front()) target = first_size;
            // A fit that keeps the size (nothing to shrink) costs no resample.
            const bool kept = std::holds_alternative<Fit>(step) && *target == std::pair{image.width(), image.height()};
            if (!kept) image = resize(image, target->first, target->second);
        } else if (const auto* box = std::get_if<Box>(&step)) {
            image = cropped(image, *box);
        } else {
            image = transpose(image, std::get<Transpose>(step));
        }
    }
    strip_metadata(image.info(), settings);
    if (!options.dpi) options.dpi = get_dpi(image.info());
    const std::string format = options.format ? *options.format : format_for_extension(ext).value_or("");
    std::string note;
    if (loses_transparency(format, image)) {
        Image flat = flatten(image, settings.background);
        flat.info() = image.info();  // the profile and tags still describe these pixels
        image = std::move(flat);
        note = upper(format) + " holds no transparency: flattened onto " + colour_text(settings.background);
    }
    if (settings.fit_mode) image = in_storable_mode(image, format);
    stop_if_cancelled(cancel, in);
    save(image, out, options);
    return {note};
}

}  // namespace plume::batch
