// SPDX-License-Identifier: MIT
#include "plume/batch/same_file.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <utility>

namespace plume::batch {

namespace {

using FileId = std::pair<dev_t, ino_t>;

// The file a name reaches, through any symbolic links, or nothing when it reaches none.
std::optional<FileId> file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

}  // namespace

std::vector<Clash> outputs_onto_inputs(const std::vector<std::string>& inputs,
                                       const std::vector<std::string>& outputs) {
    std::vector<std::optional<FileId>> ids;
    ids.reserve(inputs.size());
    std::map<FileId, std::size_t> first;  // each input file and the first name given for it
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        ids.push_back(file_id(inputs[i]));
        if (ids.back()) first.emplace(*ids.back(), i);
    }
    std::vector<Clash> clashes;
    for (std::size_t j = 0; j < outputs.size(); ++j) {
        const std::optional<FileId> out = file_id(outputs[j]);
        if (!out) continue;
        if (j < ids.size() && ids[j] == out) {
            clashes.push_back({j, j});
        } else if (const auto it = first.find(*out); it != first.end()) {
            clashes.push_back({j, it->second});
        }
    }
    return clashes;
}

}  // namespace plume::batch
