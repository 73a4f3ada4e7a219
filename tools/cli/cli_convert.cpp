// SPDX-License-Identifier: MIT
#include "cli_convert.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

#include "plume/file.h"

namespace cli {

namespace {

// Turns the words after the convert command into a ConvertArgs, throwing UsageError for text it
// cannot accept. parse_convert_args walks the list once and gives each value to a small parser
// that checks the whole text. Resize, crop, rotate and flip are appended to one list of steps, so
// their order on the command line is kept, while a repeated single-value option takes its last
// value. Conflicts between options are judged after the walk, because the options may come in any
// order.
double parse_real(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        // The whole text must be used: "72dpi" stops after two characters and is refused.
        // std::stod also reads "inf" and "nan", which the finite test turns away.
        if (used == text.size() && std::isfinite(v) && v > 0) return v;
    } catch (const std::exception&) {
    }
    // Reached when a check above fails and also when std::stod throws, so both give the same
    // message.
    throw UsageError{"invalid " + what + ": \"" + text + "\""};
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

plume::batch::Resize parse_resize(const std::string& value) {
    const auto x = value.find_first_of("xX");
    if (x == std::string::npos) throw UsageError{"--resize takes WxH, Wx or xH"};
    const std::string w = value.substr(0, x), h = value.substr(x + 1);
    // One side may be left out: "800x" sets only the width and "x600" only the height, but "x"
    // alone says nothing.
    if (w.empty() && h.empty()) throw UsageError{"--resize takes WxH, Wx or xH"};
    plume::batch::Resize step;
    if (!w.empty()) step.width = parse_int(w, "width");
    if (!h.empty()) step.height = parse_int(h, "height");
    // A missing side counts as 1 here and passes; "0x50" is split into 0 and 50 and refused. In
    // "1x2x3" the second part is "2x3", which parse_int has already rejected.
    if (step.width.value_or(1) < 1 || step.height.value_or(1) < 1)
        throw UsageError{"--resize needs a width and height of at least 1"};
    return step;
}

// "X,Y,W,H": the box from (X, Y), W wide and H tall.
plume::Box parse_crop(const std::string& value) {
    std::vector<int> numbers;
    std::size_t from = 0;
    for (;;) {
        const auto comma = value.find(',', from);
        // On the last piece comma is npos, and substr then stops at the end of the text. An empty
        // piece, as in "1,,3,4", is refused by parse_int.
        numbers.push_back(parse_int(value.substr(from, comma - from), "--crop"));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (numbers.size() != 4) throw UsageError{"--crop takes X,Y,W,H"};
    // Widened so that the sums below cannot overflow: X 2147483647 with W 1 gives 2147483648,
    // which is refused instead of wrapping.
    const long long x = numbers[0], y = numbers[1], w = numbers[2], h = numbers[3];
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 2147483647LL || y + h > 2147483647LL)
        throw UsageError{"--crop needs X and Y of at least 0 and a width and height of at least 1"};
    // The box holds its far edges, not its size: "10,20,30,40" becomes 10, 20, 40, 60.
    return {numbers[0], numbers[1], numbers[0] + numbers[2], numbers[1] + numbers[3]};
}

}  // namespace

plume::Rgba parse_colour(const std::string& text) {
    const std::string name = lower(text);
    if (name == "white") return {255, 255, 255, 255};
    if (name == "black") return {0, 0, 0, 255};
    // The digits are checked here, so the conversions below meet only single hex digits.
    const bool hex = (name.size() == 4 || name.size() == 7) && name[0] == '#' &&
                     name.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
    if (!hex) throw UsageError{"--background takes #rrggbb, #rgb, white or black, not \"" + text + "\""};
    const auto digit = [&](std::size_t i) { return std::stoi(name.substr(i, 1), nullptr, 16); };
    // "#f80" gives 15 * 17 = 255, 8 * 17 = 136 and 0, the same as "#ff8800", whose middle channel
    // is 8 * 16 + 8 = 136.
    const auto channel = [&](int i) {
        // "#rgb" stands for "#rrggbb".
        const int value = name.size() == 4 ? digit(1 + i) * 17 : digit(1 + 2 * i) * 16 + digit(2 + 2 * i);
        return static_cast<std::uint8_t>(value);
    };
    // A background is opaque; the text has no form for alpha.
    return {channel(0), channel(1), channel(2), 255};
}

int parse_int(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        const long v = std::stol(text, &used);
        // As with parse_real, trailing text such as "12px" is refused. The lower bound leaves out
        // -2147483648, so a result can be negated without overflow.
        if (used == text.size() && v >= -2147483647L && v <= 2147483647L) return static_cast<int>(v);
    } catch (const std::exception&) {
    }
    throw UsageError{"invalid " + what + ": \"" + text + "\""};
}

ConvertArgs parse_convert_args(const std::vector<std::string>& args) {
    ConvertArgs a;
    // A palette GIF to JPEG or a grey JPEG to WebP is a conversion a user asks for, not an
    // error: the picture is brought into a mode the target stores.
    a.settings.fit_mode = true;
    // Kept aside until the end, since the final choice depends on both and on whether a quality
    // was given.
    bool lossless = false, reencode = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        // Only a leading "--" makes an option, so a name such as "-a.png" is taken as an input.
        if (opt.size() < 2 || opt.compare(0, 2, "--") != 0) {
            a.inputs.push_back(opt);
            continue;
        }
        if (opt == "--overwrite" || opt == "--in-place") {
            (opt == "--overwrite" ? a.overwrite : a.in_place) = true;
            continue;
        }
        if (opt == "--keep-orientation") {
            a.settings.keep_orientation = true;
            continue;
        }
        if (opt == "--lossless" || opt == "--reencode") {
            (opt == "--lossless" ? lossless : reencode) = true;
            continue;
        }
        if (opt == "--strip" || opt == "--strip-icc") {
            (opt == "--strip" ? a.settings.strip : a.settings.strip_icc) = true;
            continue;
        }
        // The options handled below consume the next word whatever it looks like, which is how
        // "--rotate -90" works. An unknown option in last place also ends up here.
        if (i + 1 >= args.size()) throw UsageError{opt + " needs a value"};
        const std::string& value = args[++i];
        if (opt == "--format") {
            a.settings.options.format = value;
        } else if (opt == "--quality") {
            const int q = parse_int(value, "quality");
            if (q < 1 || q > 100) throw UsageError{"quality must be between 1 and 100"};
            a.settings.options.quality = q;
        } else if (opt == "--dpi") {
            const auto comma = value.find(',');
            const double x = parse_real(value.substr(0, comma), "dpi");
            // One number serves both directions: "300" gives 300 by 300, "300,150" gives 300 by
            // 150.
            const double y = comma == std::string::npos ? x : parse_real(value.substr(comma + 1), "dpi");
            a.settings.options.dpi = plume::RealPair{x, y};
        } else if (opt == "--colour") {
            if (value != "srgb") throw UsageError{"--colour takes srgb"};
            a.settings.colour_srgb = true;
        } else if (opt == "--resize") {
            a.settings.steps.emplace_back(parse_resize(value));
        } else if (opt == "--crop") {
            a.settings.steps.emplace_back(parse_crop(value));
        } else if (opt == "--rotate") {
            if (value == "90") a.settings.steps.emplace_back(plume::Transpose::Rotate90Clockwise);
            else if (value == "-90") a.settings.steps.emplace_back(plume::Transpose::Rotate90CounterClockwise);
            else if (value == "180") a.settings.steps.emplace_back(plume::Transpose::Rotate180);
            else throw UsageError{"--rotate takes 90, -90 or 180"};
        } else if (opt == "--flip") {
            if (value == "horizontal") a.settings.steps.emplace_back(plume::Transpose::FlipLeftRight);
            else if (value == "vertical") a.settings.steps.emplace_back(plume::Transpose::FlipTopBottom);
            else throw UsageError{"--flip takes horizontal or vertical"};
        } else if (opt == "--to") {
            std::string ext = lower(value);
            if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
            // The leading dot and the case no longer matter here, so ".JPG" is looked up and
            // stored as "jpg".
            if (ext.empty() || !plume::format_for_extension(ext)) throw UsageError{"unknown format for --to: \"" + value + "\""};
            a.to = ext;
        } else if (opt == "--background") {
            a.settings.background = parse_colour(value);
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
    if (lossless && reencode) throw UsageError{"give --lossless or --reencode, not both"};
    // Tested before the mode is chosen below, where a quality on its own already selects encoding
    // again.
    if (lossless && a.settings.options.quality)
        throw UsageError{"--quality sets how a JPEG is encoded again; --lossless never encodes it again"};
    // A quality asked for is a re-encode asked for.
    if (lossless) a.settings.lossless = plume::batch::Lossless::Always;
    else if (reencode || a.settings.options.quality) a.settings.lossless = plume::batch::Lossless::Never;
    else a.settings.lossless = plume::batch::Lossless::WhenPerfect;
    return a;
}

}  // namespace cli
