// SPDX-License-Identifier: MIT
#pragma once
// Shared helpers for the raster tests.
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "raster/image.h"

namespace testutil {

// The public test corpus folder (may be absent).
std::filesystem::path corpus_dir();
// A fresh empty folder for one test, removed when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A deterministic image with varied pixel values (a gradient plus a hash pattern).
plume::Image pattern_image(plume::Mode mode, int width, int height, unsigned seed = 1);

// A whole file's bytes (empty when it cannot be read), and writing bytes to a file.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// Largest per-channel difference between two images taken as "RGBA"; colour is ignored where
// both pixels are fully transparent. 256 when the sizes differ.
int max_difference(const plume::Image& a, const plume::Image& b);

// Decodes every frame of in-memory data with the named codec, checking each decoded frame
// against the size and mode announced for it; a plume::Error is the only allowed failure.
void decode_every_frame_or_error(const std::string& format, const std::vector<std::uint8_t>& bytes);

// Runs a shell command, returns its exit status; its standard output goes into *output.
int run_command(const std::string& command, std::string* output = nullptr);

// Runs a shell command that must succeed (a test failure with its output otherwise).
void sh(const std::string& command);

// A path quoted for the shell.
std::string q(const std::string& path);

}  // namespace testutil
