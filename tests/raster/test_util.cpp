// SPDX-License-Identifier: MIT
#include "test_util.h"

#include <gtest/gtest.h>

#include "raster/codecs/codec.h"
#include "plume/ops.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/wait.h>

namespace testutil {

// Gives the raster tests their raw material and their checks: corpus lookups, throwaway folders,
// generated images, pixel comparison, frame decoding and shell commands. A generated image depends
// on mode, size and seed alone, so a failing test sees the same pixels again on its next run. Some
// helpers record a gtest failure themselves, others hand back a value such as 256 or -1 that the
// caller has to check. run_cli and sh both go through run_command and add a redirect, so that
// error output is caught too.
std::filesystem::path corpus_dir() { return QUILLMERE_CORPUS_DIR; }

// An empty answer from corpus_missing means the path is there. A missing path gives false in
// either kind of build; the recorded failure points at the caller's line, not at this one.
bool have_corpus(const std::filesystem::path& relative, const char* file, int line) {
    const std::string missing = corpus_missing(relative);
    if (missing.empty()) return true;
    if (kCorpusRequired) ADD_FAILURE_AT(file, line) << missing;
    return false;
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "plume-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
}

plume::Image pattern_image(plume::Mode mode, int width, int height, unsigned seed) {
    plume::Image img(mode, width, height);
    std::mt19937 rng(seed);
    const int bands = plume::band_count(mode);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = img.mutable_row(y);
        for (int x = 0; x < width; ++x) {
            if (mode == plume::Mode::I) {
                const std::int32_t v = static_cast<std::int32_t>((x * 257 + y * 131 + rng() % 17) % 65536);
                std::memcpy(row + x * 4, &v, 4);
            } else if (mode == plume::Mode::F) {
                // No random number is drawn here, so the seed has no effect on F. The added
                // quarter is exact in binary and shows whether fractions survive.
                const float v = static_cast<float>((x * 3 + y * 5) % 256) + 0.25f;
                std::memcpy(row + x * 4, &v, 4);
            } else if (mode == plume::Mode::One) {
                row[x] = ((x / 3 + y / 2 + rng() % 2) % 2) ? 255 : 0;
            } else {
                for (int b = 0; b < bands; ++b) {
                    // The weights differ between neighbouring bands, so swapped channels show up.
                    // At x = 1, y = 0, band 0 gives 7 to 14 and band 1 gives 14 to 21.
                    row[x * bands + b] = static_cast<std::uint8_t>((x * (b + 1) * 7 + y * (3 - b % 3) * 5 + (rng() % 8)) & 0xff);
                }
            }
        }
    }
    if (mode == plume::Mode::P) {
        plume::Palette pal;
        for (int i = 0; i < 256; ++i) {
            pal.colors.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                  static_cast<std::uint8_t>((i * 37) & 0xff), 255});
        }
        img.set_palette(pal);
    }
    return img;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int max_difference(const plume::Image& a_in, const plume::Image& b_in) {
    // 256 is one more than two bytes can differ by, so a size mismatch fails a tolerance of up to
    // 255.
    if (a_in.width() != b_in.width() || a_in.height() != b_in.height()) return 256;
    const plume::Image a = plume::convert(a_in, plume::Mode::RGBA);
    const plume::Image b = plume::convert(b_in, plume::Mode::RGBA);
    int worst = 0;
    for (std::size_t i = 0; i < a.byte_size(); i += 4) {
        const std::uint8_t *p = a.data() + i, *q = b.data() + i;
        const bool clear = p[3] == 0 && q[3] == 0;
        // Two clear pixels start at channel 3, where both values are 0, and so add nothing.
        for (int c = clear ? 3 : 0; c < 4; ++c) worst = std::max(worst, std::abs(p[c] - q[c]));
    }
    return worst;
}

void decode_every_frame_or_error(const std::string& format, const std::vector<std::uint8_t>& bytes) {
    const plume::Codec* codec = plume::find_codec(format);
    ASSERT_NE(codec, nullptr) << format;
    try {
        std::unique_ptr<plume::Decoder> decoder = codec->open(std::make_shared<const std::vector<std::uint8_t>>(bytes));
        for (int n = 0; decoder->seek(n); ++n) {
            const plume::FrameInfo info = decoder->frame_info();
            const plume::Image img = decoder->decode();
            ASSERT_EQ(img.width(), info.width);
            ASSERT_EQ(img.height(), info.height);
            ASSERT_EQ(img.mode(), info.mode);
        }
    } catch (const plume::Error&) {
    }
}

int run_command(const std::string& command, std::string* output) {
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    std::array<char, 4096> buf;
    std::size_t n;
    std::string out;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = ::pclose(p);
    if (output) *output = out;
    // -1 stands both for a command that could not be started and for a shell that did not exit
    // normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CliRun run_cli(const std::string& args) {
    CliRun r;
    r.status = run_command(std::string(QUILLMERE_CLI) + " " + args + " 2>&1", &r.out);
    return r;
}

void sh(const std::string& command) {
    std::string output;
    ASSERT_EQ(run_command(command + " 2>&1", &output), 0) << command << "\n" << output;
}

std::string q(const std::string& path) { return "'" + path + "'"; }

}  // namespace testutil
