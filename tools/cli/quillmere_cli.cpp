// SPDX-License-Identifier: MIT
// quillmere-cli: image information and batch conversion from the terminal.
//
//   quillmere-cli info FILE
//   quillmere-cli formats
//   quillmere-cli convert IN OUT [options]
//   quillmere-cli convert IN --in-place [options]
//   quillmere-cli convert IN... (--to FORMAT | --out-dir DIR | --out PATTERN) [options]
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli_batch.h"
#include "cli_convert.h"
#include "plume/error.h"
#include "plume/exif.h"
#include "plume/file.h"
#include "plume/formats.h"
#include "plume/ops.h"

namespace {

constexpr const char* kUsage =
    "usage: quillmere-cli info FILE\n"
    "       quillmere-cli formats\n"
    "       quillmere-cli convert IN OUT [options]\n"
    "       quillmere-cli convert IN --in-place [options]\n"
    "       quillmere-cli convert IN... [--to FORMAT] [--out-dir DIR | --out PATTERN]\n"
    "                            [--overwrite] [--in-place] [--jobs N] [options]\n"
    "options: [--format NAME] [--quality N] [--dpi X[,Y]] [--resize WxH|Wx|xH]\n"
    "         [--rotate 90|-90|180] [--flip horizontal|vertical] [--crop X,Y,W,H]\n"
    "         [--keep-orientation] [--background COLOUR] [--strip] [--strip-icc]\n"
    "         [--colour srgb] [--lossless | --reencode]\n"
    "convert turns a photo upright by its orientation tag (unless --keep-orientation), applies\n"
    "the operations in the order given, then writes OUT in the format its extension names (or\n"
    "--format). The resolution is kept unless --dpi sets it; JPEG targets get quality 95 unless\n"
    "--quality says otherwise. A resize with one side keeps the aspect ratio. --crop keeps W x H\n"
    "pixels from (X, Y) of the picture as it is at that point; a box outside it fails the file.\n"
    "A picture with transparency written as JPEG, which holds none, is flattened onto white,\n"
    "or onto --background COLOUR (#rrggbb, #rgb, white or black), with a note on standard error.\n"
    "Camera data (EXIF, XMP) and the ICC profile are kept; --strip leaves out EXIF, XMP and\n"
    "comments (camera, date, GPS position), --strip-icc the ICC profile.\n"
    "--colour srgb converts the pixels from the embedded colour profile (RGB, grey or CMYK)\n"
    "to sRGB and embeds sRGB; an image without a profile is taken as sRGB already.\n"
    "A JPEG written from a JPEG whose only operations are turning upright, --rotate, --flip and\n"
    "--crop, without --quality, is made without loss: its compressed blocks are moved, never\n"
    "decoded, so it keeps its quality and about its size, and its markers unless --strip or\n"
    "--strip-icc leave them out. That needs the JPEG's block grid (8 or 16 pixels) to fit the\n"
    "new left and top edges; where it does not, the file is decoded and encoded again.\n"
    "--lossless insists: a file that cannot be done so fails with the reason and nothing is\n"
    "written. --reencode always decodes and encodes again.\n"
    "Two names are always IN and OUT, a single conversion, whatever options follow; an existing\n"
    "OUT is replaced. With three or more names, or any of --to, --out-dir, --out or --jobs,\n"
    "convert works in batch: files are converted in parallel (--jobs, default one per core), each\n"
    "to --out-dir/NAME.FORMAT, or to PATTERN with {dir}, {name} and {ext} replaced, or beside\n"
    "its input. Existing files are kept unless --overwrite is given. A file that fails is\n"
    "reported and skipped; the exit status is 1 when any file was not written. No output is\n"
    "ever written over one of the inputs (the same file by any name, link or hard link): such\n"
    "a run is refused before any work with exit status 2, unless --in-place lets each file\n"
    "replace itself (written whole to a new file first, then moved into its place); with two\n"
    "names, --in-place needs OUT to be IN.\n"
    "When the first operation shrinks a JPEG to half its size or less, the file is decoded at\n"
    "reduced scale (never below the target) before the resize.\n";

using cli::UsageError;

// Output goes through stdio, as the batch's progress lines do: with no <iostream> in the
// program, libstdc++'s standard streams and their locale are never set up, a good part of
// what a start of `info` on a small file costs.
void put(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

// The help's last lines: each format Plume knows with its extensions, as its table has them.
std::string format_help() {
    std::string text = "formats:";
    std::size_t line = text.size();
    for (const plume::Format& format : plume::formats()) {
        std::string entry = " " + format.name;
        for (const std::string& extension : format.extensions) entry += " " + extension;
        if (!format.encoder_present()) entry += " (read only here)";
        entry += &format == &plume::formats().back() ? "\n" : ",";
        if (line + entry.size() > 92) {
            text += "\n        ";
            line = 8;
        }
        text += entry;
        line += entry.size();
    }
    return text;
}

// Quotes s as a JSON string, byte by byte. Bytes from 0x80 up pass through unchanged, so UTF-8
// text stays UTF-8.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Unsigned, because with a signed char a UTF-8 byte such as 0xC3 would be negative, pass the c
    // < 0x20 test and be escaped as a control character.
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

// JSON has no spelling for NaN or infinity, so they become null. 72.0 comes out of to_chars as
// "72" and gets ".0" added; 0.5 and 1e+30 already hold a mark and stay as they are.
std::string json_real(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;  // shortest text that reads back exactly
    std::string text(buf, end);
    // Keep reals recognisable as reals.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

std::string json_value(const plume::MetaValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The branches are chosen at compile time for each type the variant can hold, so
            // v.size() is compiled only for what the earlier tests leave over. A new alternative
            // without size() would stop the build here.
            if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) return json_real(v);
            else if constexpr (std::is_same_v<T, std::string>) return json_string(v);
            else if constexpr (std::is_same_v<T, plume::RealPair>)
                return "[" + json_real(v.first) + ", " + json_real(v.second) + "]";
            else return std::to_string(v.size());  // raw bytes: their length
        },
        value);
}

// ', "camera": {...}' with the main facts of the EXIF block, or nothing without one.
std::string camera_json(const plume::Metadata& info) {
    // A missing entry and one that holds something other than Bytes both leave block null, and
    // then no camera object is written.
    const auto it = info.find(plume::key::exif);
    const auto* block = it != info.end() ? std::get_if<plume::Bytes>(&it->second) : nullptr;
    const std::optional<plume::ExifFacts> facts = block ? plume::exif_facts(*block) : std::nullopt;
    if (!facts) return "";
    std::string fields;
    // The value must already be JSON text; an empty one drops the field. Each field added here
    // ends in a comma, which works only because gps is written last and unconditionally.
    const auto add = [&fields](const char* name, const std::string& value) {
        if (value.empty()) return;
        fields += json_string(name) + ": " + value + ", ";
    };
    add("make", facts->make.empty() ? "" : json_string(facts->make));
    add("model", facts->model.empty() ? "" : json_string(facts->model));
    add("date_taken", facts->date_taken.empty() ? "" : json_string(facts->date_taken));
    add("exposure", facts->exposure.empty() ? "" : json_string(facts->exposure));
    add("f_number", facts->f_number.empty() ? "" : json_string(facts->f_number));
    add("iso", facts->iso ? std::to_string(*facts->iso) : "");
    fields += std::string("\"gps\": ") + (facts->has_gps ? "true" : "false");
    return ", \"camera\": {" + fields + "}";
}

int run_info(const std::vector<std::string>& args) {
    if (args.size() != 1) throw UsageError{"info takes exactly one FILE"};
    plume::ImageFile file = plume::ImageFile::open(args[0]);
    const plume::Metadata info = file.info();  // from the headers: no pixels decoded
    const int first = file.frame_index();

    std::string frames;
    for (int n = 0; file.seek(n); ++n) {
        if (n > 0) frames += ", ";
        frames += "{\"mode\": " + json_string(std::string(plume::mode_name(file.mode()))) +
                  ", \"width\": " + std::to_string(file.width()) + ", \"height\": " + std::to_string(file.height()) + "}";
    }
    file.seek(first);

    std::string fields;
    for (const auto& [key, value] : info) {
        if (!fields.empty()) fields += ", ";
        const auto* text = std::get_if<std::string>(&value);
        // A packet is printed by its length, as raw bytes are.
        fields += json_string(key) + ": " + (key == plume::key::xmp && text ? std::to_string(text->size()) : json_value(value));
    }
    const std::string format = file.format().empty() ? "null" : json_string(file.format());
    put(stdout, "{\"format\": " + format + ", \"frames\": [" + frames + "], \"info\": {" + fields + "}" +
                    camera_json(info) + "}\n");
    return 0;
}

// One line per format: its name, its extensions (comma-separated, without the dot) and
// whether it is read, written (here: its encoder is present on this machine) or both. Shell
// completion reads this.
int run_formats(const std::vector<std::string>& args) {
    if (!args.empty()) throw UsageError{"formats takes no arguments"};
    for (const plume::Format& format : plume::formats()) {
        std::string extensions;
        for (const std::string& ext : format.extensions) extensions += (extensions.empty() ? "" : ",") + ext.substr(1);
        std::string access;
        if (format.reads) access += "read";
        if (format.encoder_present()) access += access.empty() ? "write" : " write";
        put(stdout, format.name + ' ' + extensions + ' ' + access + '\n');
    }
    return 0;
}

int run_convert(const std::vector<std::string>& args) {
    // Every option is parsed before any file is touched, so a usage error does no work.
    const cli::ConvertArgs parsed = cli::parse_convert_args(args);
    if (parsed.batch()) return cli::run_batch(parsed);
    if (parsed.inputs.empty() || (parsed.inputs.size() < 2 && !parsed.in_place))
        throw UsageError{"convert needs IN and OUT"};
    const std::string& in = parsed.inputs[0];
    const std::string& out = parsed.inputs.size() == 2 ? parsed.inputs[1] : in;  // IN --in-place: over itself
    cli::refuse_outputs_onto_inputs({{in, out}}, parsed.in_place, /*single=*/true);
    // With two names, --in-place needs OUT to be IN. Were OUT another file, the two names were
    // more likely two inputs to be replaced each by its own conversion (a wildcard that matched
    // two files), and converting one over the other would lose it.
    if (parsed.in_place && parsed.inputs.size() == 2 && plume::batch::outputs_onto_inputs({in}, {out}).empty())
        throw cli::Refusal{"refusing to convert: --in-place replaces IN by its own conversion, and OUT, " + out +
                           ", is another file; to convert several files in place, add --to with their format"};
    const std::string note = plume::batch::convert_file(in, out, parsed.settings, /*reduce_on_load=*/true).note;
    if (!note.empty()) put(stderr, "quillmere-cli: " + in + ": " + note + "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Large blocks come from the system and go back to it when freed. glibc would otherwise
    // raise its threshold after the first large free and keep every worker's freed pictures in
    // its heaps: a batch of four workers held about twice the memory its pictures need.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty() || args[0] == "--help" || args[0] == "-h") {
            put(stderr, kUsage + format_help());
            return args.empty() ? 2 : 0;
        }
        const std::string command = args[0];
        args.erase(args.begin());
        if (command == "info") return run_info(args);
        if (command == "convert") return run_convert(args);
        if (command == "formats") return run_formats(args);
        throw UsageError{"unknown command \"" + command + "\""};
    } catch (const UsageError& e) {
        put(stderr, "quillmere-cli: " + e.message + "\n" + kUsage);
        return 2;
    } catch (const cli::Refusal& e) {
        put(stderr, "quillmere-cli: " + e.message + "\n");
        return 2;
    } catch (const plume::Error& e) {
        put(stderr, "quillmere-cli: " + std::string(e.what()) + "\n");
        return 1;
    } catch (const std::exception& e) {
        put(stderr, "quillmere-cli: " + std::string(e.what()) + "\n");
        return 1;
    }
}
