// SPDX-License-Identifier: MIT
#pragma once
// How the arguments of `quillmere-cli convert` are read.
#include <optional>
#include <string>
#include <vector>

#include "plume/batch/convert_file.h"
#include "plume/batch/naming.h"

namespace cli {

// A mistake in the command line: exit status 2 with the usage text.
struct UsageError {
    std::string message;
};

// A run refused before any file is touched (an output would replace an input): exit status 2
// with this one line.
struct Refusal {
    std::string message;
};

struct ConvertArgs {
    std::vector<std::string> inputs;  // every word that is not an option or its value
    plume::batch::Settings settings;  // steps in the order given, save options, what to keep
    // Batch mode only.
    std::optional<std::string> to;       // target format, also the new extension
    std::optional<std::string> out_dir;  // folder for the outputs
    std::optional<std::string> out;      // output name pattern with {dir} {name} {ext}
    std::optional<int> jobs;
    bool overwrite = false;
    // Lets a conversion replace its own input; without it, no output may be one of the inputs.
    bool in_place = false;

    // Whether the command line asks for batch: three or more names, or an option that names
    // outputs by rule or sets the workers. Two names alone are always IN and OUT, whatever
    // else is given, so --overwrite or --in-place never turns OUT into a second input.
    bool batch() const { return inputs.size() >= 3 || to || out_dir || out || jobs; }
    plume::batch::Naming naming() const { return {to, out_dir, out}; }
};

ConvertArgs parse_convert_args(const std::vector<std::string>& args);

int parse_int(const std::string& text, const std::string& what);

// "#rrggbb", "#rgb", "white" or "black" (any letter case). Throws UsageError.
plume::Rgba parse_colour(const std::string& text);

}  // namespace cli
