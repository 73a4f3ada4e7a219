// SPDX-License-Identifier: MIT
#include "plume/metadata.h"

namespace plume {

// Tries the kinds a stored value may have in turn, so a lone 300 becomes (300, 300); text or raw
// bytes give no resolution, just as a missing key does.
std::optional<RealPair> get_dpi(const Metadata& info) {
    auto it = info.find(key::dpi);
    if (it == info.end()) return std::nullopt;
    if (const auto* pair = std::get_if<RealPair>(&it->second)) return *pair;
    if (const auto* real = std::get_if<double>(&it->second)) return RealPair{*real, *real};
    if (const auto* whole = std::get_if<std::int64_t>(&it->second)) {
        return RealPair{static_cast<double>(*whole), static_cast<double>(*whole)};
    }
    return std::nullopt;
}

}  // namespace plume
