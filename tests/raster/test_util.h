// SPDX-License-Identifier: MIT
#pragma once
// Shared helpers for the raster tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus.h"
#include "plume/image.h"

// At the start of a test that needs a corpus file or folder (relative to corpus_dir(), or
// absolute): skips the test when it is missing, or fails it, naming the path, when the build
// requires the corpus.
#define REQUIRE_CORPUS_PATH(relative)                                                      \
    do {                                                                                   \
        if (!::testutil::have_corpus(relative)) {                                          \
            if (::testutil::kCorpusRequired) return; /* have_corpus has failed the test */ \
            GTEST_SKIP() << ::testutil::corpus_missing(relative);                          \
        }                                                                                  \
    } while (0)

namespace testutil {

// The public test corpus folder (may be absent).
std::filesystem::path corpus_dir();
// Whether a corpus path (as for REQUIRE_CORPUS_PATH) is there. For a test that goes on
// without it (an optional case, a file of a list); when the build requires the corpus, a
// missing path fails the test, naming it and the caller's line (GCC and clang both fill in
// these defaults where the call is).
bool have_corpus(const std::filesystem::path& relative, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE());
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

// quillmere-cli run with args (a shell command line after the program's name), its standard
// output and error together in out.
struct CliRun {
    int status;
    std::string out;
};
CliRun run_cli(const std::string& args);

// Runs a shell command that must succeed (a test failure with its output otherwise).
void sh(const std::string& command);

// A path quoted for the shell.
std::string q(const std::string& path);

}  // namespace testutil
