// SPDX-License-Identifier: MIT
#include "plume/batch/naming.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace plume::batch {

namespace {

// The search resumes after the inserted text, so a replacement that contains the placeholder is
// not expanded again. The text searched for must not be empty, as it would match without end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string output_name(const std::string& input, const Naming& naming) {
    const fs::path in(input);
    std::string ext = naming.to ? *naming.to : in.extension().string();
    // Both "jpg" and ".jpg" are accepted, since the dot is put back below.
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    const std::string name = in.stem().string();
    if (naming.pattern) {
        std::string out = *naming.pattern;
        // With "{dir}/{name}.{ext}", a bare a.png gives ./a.png; an empty folder would give
        // /a.png, at the root.
        const std::string dir = in.parent_path().empty() ? "." : in.parent_path().string();
        replace_all(out, "{dir}", dir);
        replace_all(out, "{name}", name);
        replace_all(out, "{ext}", ext);
        return out;
    }
    // Without an extension no dot is added, so README stays README.
    const std::string file = ext.empty() ? name : name + "." + ext;
    if (naming.folder) return (fs::path(*naming.folder) / file).string();
    return (in.parent_path() / file).string();
}

}  // namespace plume::batch
