// SPDX-License-Identifier: MIT
// Files are mapped, not copied: a file cut short while mapped gives an error (never SIGBUS),
// and reading the header touches only the first pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "plume/batch/convert_file.h"
#include "plume/error.h"
#include "plume/file.h"
#include "test_util.h"

namespace {

plume::Image noise(int width, int height) {
    plume::Image image(plume::Mode::RGB, width, height);
    std::mt19937 rng(3);
    std::uint8_t* p = image.mutable_data();
    for (std::size_t i = 0; i < image.byte_size(); ++i) p[i] = static_cast<std::uint8_t>(rng());
    return image;
}

// File-backed pages mapped into this process, in KiB.
long rss_file_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssFile:", 0) == 0) return std::stol(line.substr(8));
    }
    return -1;
}

TEST(FileMap, FileCutShortAfterOpeningGivesAnError) {
    testutil::TempDir dir;
    const plume::Image image = noise(400, 300);  // 360 KB of pixels: mapped, not read
    for (const char* ext : {"bmp", "png", "tif", "jpg"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir.file(std::string("cut.") + ext);
        plume::save(image, path);
        ASSERT_GE(std::filesystem::file_size(path), 64u << 10);
        plume::ImageFile file = plume::ImageFile::open(path);
        std::filesystem::resize_file(path, 2000);
        try {
            file.image();
            FAIL() << "a file cut short decoded";
        } catch (const plume::Error& e) {
            EXPECT_NE(std::string(e.what()).find("became shorter while it was being read"), std::string::npos) << e.what();
        }
    }
}

// What cannot be mapped is read, its buffer growing as a pipe gives more.
TEST(FileMap, PipeIsReadWhole) {
    testutil::TempDir dir;
    const plume::Image image = noise(400, 300);
    const std::string path = dir.file("a.bmp");
    plume::save(image, path);
    const std::string fifo = dir.file("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::ifstream in(path, std::ios::binary);
        std::ofstream out(fifo, std::ios::binary);
        out << in.rdbuf();
    });
    plume::Image back;
    try {
        back = plume::load(fifo);
    } catch (...) {
        writer.join();
        throw;
    }
    writer.join();
    EXPECT_TRUE(back.same_pixels(image));
}

TEST(FileMap, InfoReadsOnlyTheHeader) {
    testutil::TempDir dir;
    const std::string path = dir.file("big.bmp");
    plume::save(noise(3000, 2000), path);  // 18 MB, uncompressed
    const long before = rss_file_kib();
    ASSERT_GE(before, 0);
    plume::ImageFile file = plume::ImageFile::open(path);
    file.info();
    EXPECT_EQ(file.width(), 3000);
    const long after_info = rss_file_kib();
    file.image();
    const long after_decode = rss_file_kib();
    EXPECT_LT(after_info - before, 2048) << "info touched more than the header";
    EXPECT_GT(after_decode - after_info, 12 * 1024) << "a decode should read the mapped pixels";
}

// A PNG is read front to back, so what has been read goes back: decoding a large one, whole or
// by rows, leaves only the last few megabytes of it in memory, and the pixels are the same.
TEST(FileMap, PngPagesGoBackAsTheyAreRead) {
    testutil::TempDir dir;
    const plume::Image source = noise(3000, 2000);
    const std::string path = dir.file("big.png");
    plume::save(source, path);  // about 18 MB: noise does not compress
    ASSERT_GT(std::filesystem::file_size(path), 16u << 20);
    const std::string jpeg = dir.file("small.jpg");
    for (const bool rows : {false, true}) {
        SCOPED_TRACE(rows ? "by rows" : "whole");
        const long before = rss_file_kib();
        plume::ImageFile file = plume::ImageFile::open(path);
        if (rows) {
            // A resize to JPEG reads the rows as it goes.
            plume::batch::Settings settings;
            settings.steps = {plume::batch::Resize{600, 400}};
            plume::batch::convert_file(path, jpeg, settings);
        } else {
            const plume::Image& image = file.image();
            EXPECT_EQ(std::memcmp(image.data(), source.data(), source.byte_size()), 0);
        }
        EXPECT_LT(rss_file_kib() - before, 9 * 1024) << "the file stayed in memory";
    }
    EXPECT_EQ(plume::ImageFile::open(jpeg).width(), 600);
}

}  // namespace
