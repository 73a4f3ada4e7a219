// quillmere-cli: image information and batch conversion from the terminal.
//
//   quillmere-cli info FILE
//   quillmere-cli convert IN OUT [--format NAME] [--quality N] [--dpi X[,Y]]
//                        [--resize WxH] [--rotate 90|-90|180] [--flip horizontal|vertical]
//                        [--keep-orientation]
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "raster/error.h"
#include "raster/file.h"
#include "raster/ops.h"

namespace {

// Prints an image's facts as JSON or converts one image into one output file. main picks the
// command from the first argument and passes on the rest. run_convert works in two phases: it
// turns the options into a list of steps and a set of save options, then loads the image, turns it
// upright, applies the steps and saves. run_info walks the frames of an open file and writes the
// metadata through json_value, with json_string and json_real beneath it. Bad arguments surface as
// UsageError and end in status 2, the other exceptions main catches in status 1.
constexpr const char* kUsage =
    "usage: quillmere-cli info FILE\n"
    "       quillmere-cli convert IN OUT [--format NAME] [--quality N] [--dpi X[,Y]]\n"
    "                            [--resize WxH] [--rotate 90|-90|180] [--flip horizontal|vertical]\n"
    "                            [--keep-orientation]\n"
    "convert turns a photo upright by its orientation tag (unless --keep-orientation), applies\n"
    "the operations in the order given, then writes OUT in the format its extension names (or\n"
    "--format). The resolution is kept unless --dpi sets it; JPEG targets get quality 95 unless\n"
    "--quality says otherwise.\n";

// It has no base class, so a handler for std::exception does not catch it: main needs the separate
// one, which also prints the usage text.
struct UsageError {
    std::string message;
};

// Escapes what JSON forbids inside quotes: the quote itself, the backslash and bytes below 0x20.
// Other bytes, UTF-8 sequences included, are copied as they are.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    // The unsigned type keeps bytes from 0x80 up above the 0x20 limit below; as negative values
    // they would be taken for control characters.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Infinity and NaN become null, since JSON has no number for them. A whole value such as 300 would
// print like an integer, so it ends up as "300.0"; 1e+30 keeps its exponent form.
std::string json_real(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;  // shortest text that reads back exactly
    std::string text(buf, end);
    // Keep reals recognisable as reals.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

// A pair becomes a two-element array such as [72.0, 72.0]. The last branch takes whatever type is
// left and needs only its size(), so raw bytes show up as a length, not as content.
std::string json_value(const plume::MetaValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) return json_real(v);
            else if constexpr (std::is_same_v<T, std::string>) return json_string(v);
            else if constexpr (std::is_same_v<T, plume::RealPair>)
                return "[" + json_real(v.first) + ", " + json_real(v.second) + "]";
            else return std::to_string(v.size());  // raw bytes: their length
        },
        value);
}

int run_info(const std::vector<std::string>& args) {
    if (args.size() != 1) throw UsageError{"info takes exactly one FILE"};
    plume::ImageFile file = plume::ImageFile::open(args[0]);
    const plume::Metadata info = file.info();  // from the headers: no pixels decoded
    const int first = file.frame_index();

    std::string frames;
    // Asks for frame 0, 1, 2 and so on until seek returns false; each successful seek selects the
    // frame that the calls below describe.
    for (int n = 0; file.seek(n); ++n) {
        if (n > 0) frames += ", ";
        frames += "{\"mode\": " + json_string(std::string(plume::mode_name(file.mode()))) +
                  ", \"width\": " + std::to_string(file.width()) + ", \"height\": " + std::to_string(file.height()) + "}";
    }
    // Undoes the moves of the loop, so the file is back on its initial frame before format() is
    // read.
    file.seek(first);

    std::string fields;
    for (const auto& [key, value] : info) {
        if (!fields.empty()) fields += ", ";
        fields += json_string(key) + ": " + json_value(value);
    }
    // An empty format name prints as a bare null, not as an empty string.
    const std::string format = file.format().empty() ? "null" : json_string(file.format());
    std::cout << "{\"format\": " << format << ", \"frames\": [" << frames << "], \"info\": {" << fields << "}}\n";
    return 0;
}

// The text must be a number to its last character: for "90x" stol stops with used at 2 against a
// size of 3, and the text is refused. Empty text or a value too big for long makes stol throw; the
// empty handler lets that fall through to the same UsageError.
int parse_int(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        const long v = std::stol(text, &used);
        // The bounds are tested while the value is still a long, before the cast to int could
        // change it.
        if (used == text.size() && v >= -2147483647L && v <= 2147483647L) return static_cast<int>(v);
    } catch (const std::exception&) {
    }
    throw UsageError{"invalid " + what + ": \"" + text + "\""};
}

// Works like parse_int, but also refuses zero, negative values, and the "inf" and "nan" that stod
// itself accepts.
double parse_real(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size() && std::isfinite(v) && v > 0) return v;
    } catch (const std::exception&) {
    }
    throw UsageError{"invalid " + what + ": \"" + text + "\""};
}

int run_convert(const std::vector<std::string>& args) {
    if (args.size() < 2) throw UsageError{"convert needs IN and OUT"};
    const std::string& in = args[0];
    const std::string& out = args[1];

    // Parse every option before touching any file, so a usage error does no work.
    using Step = std::variant<std::pair<int, int>, plume::Transpose>;
    // Resizes and transposes share one list, so their order on the command line survives and
    // repeats add up. A repeated --format, --quality or --dpi replaces the earlier one instead.
    std::vector<Step> steps;
    plume::SaveOptions options;
    bool keep_orientation = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt == "--keep-orientation") {
            keep_orientation = true;
            continue;
        }
        if (i + 1 >= args.size()) throw UsageError{opt + " needs a value"};
        // Moving i here makes the loop skip the value, whatever it looks like: in "--rotate -90"
        // the -90 is not read as an option.
        const std::string& value = args[++i];
        if (opt == "--format") {
            options.format = value;
        } else if (opt == "--quality") {
            const int q = parse_int(value, "quality");
            if (q < 1 || q > 100) throw UsageError{"quality must be between 1 and 100"};
            options.quality = q;
        } else if (opt == "--dpi") {
            const auto comma = value.find(',');
            // Without a comma substr takes the whole text and x serves for both: "300" gives 300
            // by 300, "300,150" gives 300 by 150. "300," leaves an empty second part, which
            // parse_real refuses.
            const double x = parse_real(value.substr(0, comma), "dpi");
            const double y = comma == std::string::npos ? x : parse_real(value.substr(comma + 1), "dpi");
            options.dpi = plume::RealPair{x, y};
        } else if (opt == "--resize") {
            // "800x600" splits into 800 and 600. Both sides are required, as parse_int refuses the
            // empty text that "800x" leaves.
            const auto x = value.find_first_of("xX");
            if (x == std::string::npos) throw UsageError{"--resize takes WxH"};
            const int w = parse_int(value.substr(0, x), "width");
            const int h = parse_int(value.substr(x + 1), "height");
            if (w < 1 || h < 1) throw UsageError{"--resize needs a width and height of at least 1"};
            steps.emplace_back(std::pair{w, h});
        } else if (opt == "--rotate") {
            if (value == "90") steps.emplace_back(plume::Transpose::Rotate90Clockwise);
            else if (value == "-90") steps.emplace_back(plume::Transpose::Rotate90CounterClockwise);
            else if (value == "180") steps.emplace_back(plume::Transpose::Rotate180);
            else throw UsageError{"--rotate takes 90, -90 or 180"};
        } else if (opt == "--flip") {
            if (value == "horizontal") steps.emplace_back(plume::Transpose::FlipLeftRight);
            else if (value == "vertical") steps.emplace_back(plume::Transpose::FlipTopBottom);
            else throw UsageError{"--flip takes horizontal or vertical"};
        } else {
            throw UsageError{"unknown option " + opt};
        }
    }

    plume::Image image = plume::load(in);
    // Comes before the steps, so the sizes and turns the user gives apply to the upright picture.
    if (!keep_orientation) image = plume::upright(image);
    for (const Step& step : steps) {
        if (const auto* size = std::get_if<std::pair<int, int>>(&step)) {
            // Each step works on the result of the one before: a resize to 800x600 and then a
            // quarter turn gives 600x800, the other order 800x600.
            image = plume::resize(image, size->first, size->second);
        } else {
            image = plume::transpose(image, std::get<plume::Transpose>(step));
        }
    }
    // An explicit --dpi wins; otherwise the resolution comes from the metadata of the image as it
    // stands after the steps.
    if (!options.dpi) options.dpi = plume::get_dpi(image.info());
    if (!options.quality) {
        std::string ext = std::filesystem::path(out).extension().string();
        // Lowered so that ".JPG" matches too. The cast to unsigned char is needed because tolower
        // is undefined for negative values other than EOF.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".jpg" || ext == ".jpeg") options.quality = 95;
    }
    plume::save(image, out, options);
    return 0;
}

}  // namespace

// Asking for help counts as success, while no arguments at all is a mistake with status 2, though
// both print the same text.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty() || args[0] == "--help" || args[0] == "-h") {
            std::cerr << kUsage;
            return args.empty() ? 2 : 0;
        }
        const std::string command = args[0];
        // Drops the command word, so run_convert finds IN at index 0 and OUT at index 1.
        args.erase(args.begin());
        if (command == "info") return run_info(args);
        if (command == "convert") return run_convert(args);
        throw UsageError{"unknown command \"" + command + "\""};
    } catch (const UsageError& e) {
        std::cerr << "quillmere-cli: " << e.message << "\n" << kUsage;
        return 2;
    } catch (const plume::Error& e) {
        std::cerr << "quillmere-cli: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "quillmere-cli: " << e.what() << "\n";
        return 1;
    }
}
