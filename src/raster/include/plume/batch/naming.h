// SPDX-License-Identifier: MIT
#pragma once
// Output names of a batch conversion, made from each input's name by one rule.
#include <optional>
#include <string>

namespace plume::batch {

struct Naming {
    std::optional<std::string> to;       // the target extension, without its dot; else the input's own
    std::optional<std::string> folder;   // where the outputs go; else beside each input
    std::optional<std::string> pattern;  // a whole output path with {dir}, {name} and {ext}
};

// The output name for input. A pattern's {dir}, {name} and {ext} stand for the input's
// folder ("." when it has none), its name without extension, and the target extension
// without its dot; without a pattern the output is NAME.EXT in naming.folder or else beside
// the input.
std::string output_name(const std::string& input, const Naming& naming);

}  // namespace plume::batch
