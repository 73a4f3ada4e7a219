// SPDX-License-Identifier: MIT
#pragma once
// Whether a conversion's output would land on one of its own inputs.
#include <cstddef>
#include <string>
#include <vector>

namespace plume::batch {

// An output that is the same file as an input.
struct Clash {
    std::size_t job;    // the output's index (outputs[job] is written from inputs[job])
    std::size_t input;  // the index of the input it is; job itself when a file would replace itself
};

// Every output that names the same file as one of the inputs: the same path written another
// way, or the same file through a symbolic link or a hard link (compared by device and inode,
// so a name that resolves differently is still caught). Writing such an output would replace
// an input. An output that does not exist yet is none of the inputs. Clashes come in job
// order; an input named twice counts as a job's own input when either name is it.
std::vector<Clash> outputs_onto_inputs(const std::vector<std::string>& inputs,
                                       const std::vector<std::string>& outputs);

}  // namespace plume::batch
