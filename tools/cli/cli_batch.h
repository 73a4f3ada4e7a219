// SPDX-License-Identifier: MIT
#pragma once
// `quillmere-cli convert` over many files, on Plume's batch engine: a progress line on a
// terminal and a summary at the end.
#include <string>
#include <vector>

#include "cli_convert.h"
#include "plume/batch/engine.h"

namespace cli {

// Throws Refusal when a job's output is one of the inputs, unless it is its own input and
// in_place allows that; the message names the first such output and suggests what to give
// instead (another OUT for a single conversion).
void refuse_outputs_onto_inputs(const std::vector<plume::batch::Job>& jobs, bool in_place, bool single);

// Converts every input; returns 0 when every file was written and 1 otherwise. Failures are
// reported on standard error one file at a time; the summary goes to standard output.
int run_batch(const ConvertArgs& args);

}  // namespace cli
