// SPDX-License-Identifier: MIT
#pragma once
// `quillmere-cli convert` over many files: a worker per core, a progress line on a terminal
// and a summary at the end.
#include <string>
#include <vector>

#include "cli_convert.h"

namespace cli {

// The output name for input under args' --to, --out-dir and --out. A pattern's {dir},
// {name} and {ext} stand for the input's folder, its name without extension, and the target
// extension without its dot (the input's own when --to is absent).
std::string batch_output(const std::string& input, const ConvertArgs& args);

// Throws Refusal when an output (outputs[i] written from inputs[i]) is one of the inputs,
// unless it is its own input and in_place allows that; the message names the
// first such output and suggests what to give instead (another OUT for a single conversion).
// Returns, for each output, whether it replaces its own input.
std::vector<bool> check_outputs_onto_inputs(const std::vector<std::string>& inputs,
                                            const std::vector<std::string>& outputs, bool in_place, bool single);

// Converts every input; returns 0 when every file was written and 1 otherwise. Failures are
// reported on standard error one file at a time; the summary goes to standard output.
int run_batch(const ConvertArgs& args);

}  // namespace cli
