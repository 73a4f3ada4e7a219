// SPDX-License-Identifier: MIT
#pragma once
// The picture size an HEVC sequence parameter set declares. A HEIF file's size property and
// the coded stream inside it are read by different parts, and the decoder allocates what the
// stream declares: a few hundred bytes could make it ask for a gigabyte. These let the
// container's size hold the stream to it.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

namespace plume {

// The coded width and height in luma samples, where nal is a sequence parameter set NAL unit
// (its two-byte header first) that reads that far; nullopt for any other unit.
std::optional<std::pair<std::uint32_t, std::uint32_t>> hevc_sps_size(std::span<const std::uint8_t> nal);

// Hands the NAL units of an hvcC box's body (the decoder configuration's parameter sets) to
// unit in order; false where the body is cut short (the units before the cut have been handed).
bool for_each_hvcc_unit(std::span<const std::uint8_t> config, const std::function<void(std::span<const std::uint8_t>)>& unit);

// The largest size any sequence parameter set in an hvcC box's body declares; nullopt when it
// holds none that reads.
std::optional<std::pair<std::uint32_t, std::uint32_t>> hvcc_sps_size(std::span<const std::uint8_t> config);

// The stream's first parameter set (the decoder configuration's, which the container's size
// was checked against) sets the size; a later one may not declare more pixels. admit() says
// whether a NAL unit may go to the decoder.
class HevcSizeGuard {
public:
    bool admit(std::span<const std::uint8_t> nal);

private:
    std::optional<std::uint64_t> pixels_;
};

}  // namespace plume
