// SPDX-License-Identifier: MIT
#include "cli_convert.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "raster/colour.h"
#include "raster/metadata.h"

namespace cli {

namespace {

double parse_real(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size() && std::isfinite(v) && v > 0) return v;
    } catch (const std::exception&) {
    }
    throw UsageError{"invalid " + what + ": \"" + text + "\""};
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

ResizeStep parse_resize(const std::string& value) {
    const auto x = value.find_first_of("xX");
    if (x == std::string::npos) throw UsageError{"--resize takes WxH, Wx or xH"};
    const std::string w = value.substr(0, x), h = value.substr(x + 1);
    if (w.empty() && h.empty()) throw UsageError{"--resize takes WxH, Wx or xH"};
    ResizeStep step;
    if (!w.empty()) step.width = parse_int(w, "width");
    if (!h.empty()) step.height = parse_int(h, "height");
    if (step.width.value_or(1) < 1 || step.height.value_or(1) < 1)
        throw UsageError{"--resize needs a width and height of at least 1"};
    return step;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

plume::Rgba parse_colour(const std::string& text) {
    const std::string name = lower(text);
    if (name == "white") return {255, 255, 255, 255};
    if (name == "black") return {0, 0, 0, 255};
    const bool hex = (name.size() == 4 || name.size() == 7) && name[0] == '#' &&
                     name.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
    if (!hex) throw UsageError{"--background takes #rrggbb, #rgb, white or black, not \"" + text + "\""};
    const auto digit = [&](std::size_t i) { return std::stoi(name.substr(i, 1), nullptr, 16); };
    const auto channel = [&](int i) {
        // "#rgb" stands for "#rrggbb".
        const int value = name.size() == 4 ? digit(1 + i) * 17 : digit(1 + 2 * i) * 16 + digit(2 + 2 * i);
        return static_cast<std::uint8_t>(value);
    };
    return {channel(0), channel(1), channel(2), 255};
}

std::string colour_text(plume::Rgba colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

bool loses_transparency(const std::string& format, const plume::Image& image) {
    // JPEG is the one format we write that has no way to store transparency.
    if (upper(format) != "JPEG") return false;
    switch (image.mode()) {
        case plume::Mode::RGBA:
        case plume::Mode::LA: return true;
        case plume::Mode::P: return image.palette() && image.palette()->has_alpha();
        default: return false;
    }
}

int parse_int(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        const long v = std::stol(text, &used);
        if (used == text.size() && v >= -2147483647L && v <= 2147483647L) return static_cast<int>(v);
    } catch (const std::exception&) {
    }
    throw UsageError{"invalid " + what + ": \"" + text + "\""};
}

ConvertArgs parse_convert_args(const std::vector<std::string>& args) {
    ConvertArgs a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt.size() < 2 || opt.compare(0, 2, "--") != 0) {
            a.inputs.push_back(opt);
            continue;
        }
        if (opt == "--overwrite" || opt == "--in-place") {
            (opt == "--overwrite" ? a.overwrite : a.in_place) = true;
            continue;
        }
        if (opt == "--keep-orientation") {
            a.keep_orientation = true;
            continue;
        }
        if (opt == "--strip" || opt == "--strip-icc") {
            (opt == "--strip" ? a.strip : a.strip_icc) = true;
            continue;
        }
        if (i + 1 >= args.size()) throw UsageError{opt + " needs a value"};
        const std::string& value = args[++i];
        if (opt == "--format") {
            a.options.format = value;
        } else if (opt == "--quality") {
            const int q = parse_int(value, "quality");
            if (q < 1 || q > 100) throw UsageError{"quality must be between 1 and 100"};
            a.options.quality = q;
        } else if (opt == "--dpi") {
            const auto comma = value.find(',');
            const double x = parse_real(value.substr(0, comma), "dpi");
            const double y = comma == std::string::npos ? x : parse_real(value.substr(comma + 1), "dpi");
            a.options.dpi = plume::RealPair{x, y};
        } else if (opt == "--colour") {
            if (value != "srgb") throw UsageError{"--colour takes srgb"};
            a.colour_srgb = true;
        } else if (opt == "--resize") {
            a.steps.emplace_back(parse_resize(value));
        } else if (opt == "--rotate") {
            if (value == "90") a.steps.emplace_back(plume::Transpose::Rotate90Clockwise);
            else if (value == "-90") a.steps.emplace_back(plume::Transpose::Rotate90CounterClockwise);
            else if (value == "180") a.steps.emplace_back(plume::Transpose::Rotate180);
            else throw UsageError{"--rotate takes 90, -90 or 180"};
        } else if (opt == "--flip") {
            if (value == "horizontal") a.steps.emplace_back(plume::Transpose::FlipLeftRight);
            else if (value == "vertical") a.steps.emplace_back(plume::Transpose::FlipTopBottom);
            else throw UsageError{"--flip takes horizontal or vertical"};
        } else if (opt == "--to") {
            std::string ext = lower(value);
            if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
            if (ext.empty() || !plume::format_for_extension(ext)) throw UsageError{"unknown format for --to: \"" + value + "\""};
            a.to = ext;
        } else if (opt == "--background") {
            a.background = parse_colour(value);
        } else if (opt == "--out-dir") {
            a.out_dir = value;
        } else if (opt == "--out") {
            a.out = value;
        } else if (opt == "--jobs") {
            const int n = parse_int(value, "jobs");
            if (n < 1) throw UsageError{"--jobs needs at least 1"};
            a.jobs = n;
        } else {
            throw UsageError{"unknown option " + opt};
        }
    }
    if (a.out && a.out_dir) throw UsageError{"give --out or --out-dir, not both"};
    return a;
}

std::pair<int, int> resize_target(const ResizeStep& step, int width, int height) {
    auto follow = [](int given, int along, int across) {
        const double v = std::round(static_cast<double>(given) * across / along);
        return static_cast<int>(std::clamp(v, 1.0, 2147483647.0));
    };
    if (step.width && step.height) return {*step.width, *step.height};
    if (step.width) return {*step.width, follow(*step.width, width, height)};
    return {follow(*step.height, height, width), *step.height};
}

void strip_metadata(plume::Metadata& info, const ConvertArgs& args) {
    if (args.strip) {
        info.erase(plume::key::exif);
        info.erase(plume::key::xmp);
        info.erase("comment");
    }
    if (args.strip_icc) info.erase(plume::key::icc_profile);
}

namespace {

// Whether writing file's current frame as it is stored gives what convert_file's whole-picture
// path would, where both formats work row by row and no step is asked for: no turn by the
// orientation tag, no colour conversion, nothing to flatten.
bool copies_rows(const plume::ImageFile& file, const plume::Metadata& info, const ConvertArgs& args) {
    const plume::Mode mode = file.mode();
    if (mode != plume::Mode::L && mode != plume::Mode::RGB && mode != plume::Mode::CMYK) return false;
    if (!args.keep_orientation) {
        const auto tag = info.find(plume::key::orientation);
        const auto* value = tag == info.end() ? nullptr : std::get_if<std::int64_t>(&tag->second);
        if (value != nullptr && *value >= 2 && *value <= 8) return false;
    }
    if (args.colour_srgb) {
        const auto profile = info.find(plume::key::icc_profile);
        const auto* bytes = profile == info.end() ? nullptr : std::get_if<plume::Bytes>(&profile->second);
        if (bytes != nullptr && !bytes->empty()) return false;
    }
    return true;
}

}  // namespace

std::string convert_file(const std::string& in, const std::string& out, const ConvertArgs& args,
                         bool reduce_on_load) {
    const std::vector<Step>& steps = args.steps;
    plume::SaveOptions options = args.options;
    const std::string ext = lower(std::filesystem::path(out).extension().string());
    if (!options.quality && (ext == ".jpg" || ext == ".jpeg")) options.quality = 95;
    std::optional<plume::ImageFile> opened(plume::ImageFile::open(in));
    plume::ImageFile& file = *opened;
    // A conversion that changes no pixel never holds the whole picture: bands of rows are
    // decoded on one core while the other encodes them. (Asked only where bands are possible:
    // a format without header metadata decodes the frame for info(), which would spoil the
    // reduced decode below.)
    if (args.steps.empty() && file.can_save_in_bands(out, options)) {
        plume::Metadata info = file.info();
        if (copies_rows(file, info, args)) {
            strip_metadata(info, args);
            if (!options.dpi) options.dpi = plume::get_dpi(info);
            file.save_in_bands(out, info, options);
            return {};
        }
    }
    plume::Image image;
    // The first resize's size comes from the file's full size, upright, so reducing cannot
    // change it.
    std::optional<std::pair<int, int>> first_size;
    const auto* first_resize = steps.empty() ? nullptr : std::get_if<ResizeStep>(&steps.front());
    if (reduce_on_load && first_resize != nullptr) {
        bool turned = false;  // an orientation of 5 to 8 stands the stored picture on its side
        if (!args.keep_orientation) {
            const plume::Metadata header = file.info();
            const auto tag = header.find(plume::key::orientation);
            const auto* value = tag == header.end() ? nullptr : std::get_if<std::int64_t>(&tag->second);
            turned = value != nullptr && *value >= 5 && *value <= 8;
        }
        const int upright_width = turned ? file.height() : file.width();
        const int upright_height = turned ? file.width() : file.height();
        first_size = resize_target(*first_resize, upright_width, upright_height);
        if (turned) file.reduce(first_size->second, first_size->first);
        else file.reduce(first_size->first, first_size->second);
    }
    image = file.image();
    opened.reset();  // the pixels now belong to image alone: each step below can free the last
    if (!args.keep_orientation) image = plume::upright(image);
    // An untagged image is taken as sRGB already; a damaged or unfitting profile fails the file.
    if (args.colour_srgb && !plume::embedded_profile(image).empty()) {
        image = plume::to_srgb(image, plume::embedded_profile(image));
    }
    for (const Step& step : steps) {
        if (const auto* size = std::get_if<ResizeStep>(&step)) {
            const auto [w, h] = first_size && size == first_resize ? *first_size
                                                                   : resize_target(*size, image.width(), image.height());
            image = plume::resize(image, w, h);
        } else {
            image = plume::transpose(image, std::get<plume::Transpose>(step));
        }
    }
    strip_metadata(image.info(), args);
    if (!options.dpi) options.dpi = plume::get_dpi(image.info());
    const std::string format = options.format ? *options.format : plume::format_for_extension(ext).value_or("");
    std::string note;
    if (loses_transparency(format, image)) {
        plume::Image flat = plume::flatten(image, args.background);
        flat.info() = image.info();  // the profile and tags still describe these pixels
        image = std::move(flat);
        note = upper(format) + " holds no transparency: flattened onto " + colour_text(args.background);
    }
    plume::save(image, out, options);
    return note;
}

}  // namespace cli
