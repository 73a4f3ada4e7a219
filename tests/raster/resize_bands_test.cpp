// SPDX-License-Identifier: MIT
// Resizing band by band while the rows are decoded: the same bytes as the whole-image resize
// for every mode, size and kernel set, the same files from a conversion, and a clear error
// with nothing written when the source is damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plume/batch/convert_file.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/ops.h"
#include "raster/batch/target_mode.h"
#include "raster/ops/resize_resample.h"
#include "raster/ops/resize_rows.h"
#include "test_util.h"

using namespace plume;

namespace {

// Hands out an image's rows in uneven batches, each row a copy that the next call overwrites:
// a resize that kept a row past its time reads the poison instead.
class ChoppyFeed final : public RowFeed {
public:
    // A negative stop_after means the whole image; otherwise the feed ends after that many rows,
    // like a source that is cut short. The image is held by reference and must outlive the feed.
    explicit ChoppyFeed(const Image& image, int stop_after = -1)
        : image_(image), stop_after_(stop_after < 0 ? image.height() : stop_after),
          copies_(kMaxBatch, std::vector<std::uint8_t>(image.row_bytes())) {}

    int next(const std::uint8_t** rows, int max) override {
        // The poison covers each buffer, also those this call does not refill, so a row kept from
        // an earlier call is spoilt even when the new batch is small.
        for (auto& copy : copies_) std::fill(copy.begin(), copy.end(), std::uint8_t{0xA5});
        // The batch size cycles through the table whatever the caller asks for, so a reader that
        // counts on getting max rows fails here.
        const int batch = kBatches[calls_++ % std::size(kBatches)];
        // The smallest of the request, the batch and the rows left wins. With 60 rows, 58 already
        // given and a batch of 7, the count is 2; at the end it is 0.
        const int count = std::max(0, std::min({max, batch, stop_after_ - y_}));
        for (int i = 0; i < count; ++i) {
            std::memcpy(copies_[i].data(), image_.row(y_ + i), image_.row_bytes());
            rows[i] = copies_[i].data();
        }
        y_ += count;
        return count;
    }
    // Lets a test check how much of the source the resize has read.
    int rows_handed() const { return y_; }

private:
    static constexpr int kBatches[] = {1, 3, 2, 7, 1, 5};
    // Must be at least the largest entry of kBatches, since copies_ has this many buffers and
    // next() fills one for each row of a batch.
    static constexpr int kMaxBatch = 7;
    const Image& image_;
    int stop_after_;
    std::vector<std::vector<std::uint8_t>> copies_;
    int y_ = 0;
    int calls_ = 0;
};

// All the rows of feed, pulled in uneven batches, as an image of mode x width x height.
Image pull_all(RowFeed& feed, Mode mode, int width, int height) {
    Image out(mode, width, height);
    // No request may exceed 16, the length of the rows array.
    const int asks[] = {1, 2, 16, 3};
    int y = 0;
    for (int call = 0; y < height; ++call) {
        const std::uint8_t* rows[16];
        const int count = feed.next(rows, asks[call % 4]);
        // A feed that ends early leaves the loop here, and the check on y below reports it.
        if (count <= 0) break;
        for (int i = 0; i < count; ++i, ++y) std::memcpy(out.mutable_row(y), rows[i], out.row_bytes());
    }
    EXPECT_EQ(y, height) << "the feed stopped early";
    const std::uint8_t* more[1];
    // Once the last row is out, a further call must return 0 rather than repeat or invent a row.
    EXPECT_EQ(feed.next(more, 1), 0) << "rows past the last";
    return out;
}

bool same_pixels(const Image& a, const Image& b) {
    // Comparing mode and sides first makes the byte sizes agree before memcmp reads both buffers.
    // Palettes and metadata are not compared.
    if (a.mode() != b.mode() || a.width() != b.width() || a.height() != b.height()) return false;
    return std::memcmp(a.data(), b.data(), a.byte_size()) == 0;
}

// Which order the fixed-point passes run in for an RGB resize of these sizes.
bool vertical_first(int sw, int sh, int dw, int dh) {
    using Probe = resize_detail::FixedResampler<3, false, resize_detail::Kernels::Scalar>;
    // The resampler is built from the sizes alone and no pixel passes through it; keeping rows
    // back is taken as the sign that the vertical pass comes first.
    return Probe(sw, sh, dw, dh).kept_rows() > 0;
}

// Turns the outcome into text, so that two ways of doing the same work can be compared whether
// they succeed or fail. Only Error is caught; another exception leaves the function and fails the
// test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(ResizeBands, RowsGiveTheWholeImageResizeByteForByte) {
    struct Size {
        int sw, sh, dw, dh;
    };
    const Size sizes[] = {
        {97, 61, 40, 23},    // shrink, odd sides
        {37, 29, 101, 77},   // enlarge
        {120, 90, 61, 90},   // one axis only
        {64, 48, 64, 19},
        {200, 13, 31, 40},   // wide and short, taller result
        {1, 50, 1, 17},      // one column
        {1, 50, 6, 91},
        {50, 1, 17, 1},      // one row
        {50, 1, 90, 4},
        {330, 200, 7, 5},    // beyond the fixed-point reduction: float weights
        {45, 33, 45, 33},    // own size: rows pass through
    };
    const Mode modes[] = {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA, Mode::CMYK, Mode::I, Mode::F, Mode::P, Mode::One};
    // Guards the size table itself: if an edit left only one pass order among the sizes, the
    // comparison below would quietly cover half of the code.
    bool orders_seen[2] = {false, false};
    for (const Size& s : sizes) orders_seen[vertical_first(s.sw, s.sh, s.dw, s.dh)] = true;
    EXPECT_TRUE(orders_seen[0] && orders_seen[1]) << "the sizes run both pass orders";

    // These are references to switches that resize() reads too, so writing through them changes
    // both sides of the comparison.
    bool& simd = resize_detail::simd_enabled();
    bool& avx2 = resize_detail::avx2_enabled();
    const bool had_simd = simd, had_avx2 = avx2;
    // Three rounds: the switches as found, then without AVX2, then without vector code. Where AVX2
    // is already off, the first two rounds are the same.
    for (const auto& [use_simd, use_avx2] : {std::pair{had_simd, had_avx2}, {had_simd, false}, {false, false}}) {
        simd = use_simd;
        avx2 = use_avx2;
        for (const Mode mode : modes) {
            for (const Size& s : sizes) {
                SCOPED_TRACE(std::string(mode_name(mode)) + " " + std::to_string(s.sw) + "x" + std::to_string(s.sh) +
                             " to " + std::to_string(s.dw) + "x" + std::to_string(s.dh) + (use_simd ? "" : " plain") +
                             (use_avx2 ? " avx2" : ""));
                // The seed depends on the sizes, so the cases do not all share one picture.
                const Image source = testutil::pattern_image(mode, s.sw, s.sh, static_cast<unsigned>(s.sw + s.dh));
                ChoppyFeed feed(source);
                detail::ResizedRows rows(feed, mode, s.sw, s.sh, s.dw, s.dh);
                // The uneven requests of pull_all meet the uneven batches of ChoppyFeed here, so
                // input and output rows rarely line up. Both sides use the same kernels, since the
                // switches stay put within a round.
                EXPECT_TRUE(same_pixels(pull_all(rows, mode, s.dw, s.dh), resize(source, s.dw, s.dh)));
                // Reading to the end matters because damage in the last source rows would
                // otherwise go unnoticed.
                EXPECT_EQ(feed.rows_handed(), s.sh) << "the source is read to its end";
            }
        }
    }
    // The switches outlive this test, so they go back to what was found. The loop uses only EXPECT
    // checks, because an ASSERT that returned early would skip this.
    simd = had_simd;
    avx2 = had_avx2;
}

TEST(ResizeBands, ASourceThatStopsEndsTheRows) {
    const Image source = testutil::pattern_image(Mode::RGB, 80, 60);
    // The stops run from no row at all to 59 of 60, where just the last source row is missing.
    for (const int stop : {0, 1, 30, 59}) {
        SCOPED_TRACE(stop);
        ChoppyFeed feed(source, stop);
        detail::ResizedRows rows(feed, Mode::RGB, 80, 60, 33, 25);
        const std::uint8_t* got[4];
        int made = 0;
        for (int n; (n = rows.next(got, 4)) > 0;) made += n;
        // Even with one row missing the result must come out short, so that the caller can tell a
        // cut source from a finished one.
        EXPECT_LT(made, 25);
        // The end is lasting: asking again must not start the rows anew.
        EXPECT_EQ(rows.next(got, 4), 0);
    }
    ChoppyFeed feed(source);
    // The size is refused by the constructor, before a row is asked for. The message gives width x
    // height, so 0 and 10 read as 0x10.
    EXPECT_EQ(error_of([&] { detail::ResizedRows(feed, Mode::RGB, 80, 60, 0, 10); }),
              "cannot resize to 0x10: width and height must be at least 1");
}

// Files whose decoders read rows, each converted with one resize band by band and the whole
// way (decode, resize, save): the same bytes.
TEST(ResizeBands, ConversionsGiveTheWholePicturesFile) {
    testutil::TempDir dir;
    struct Source {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const auto saved = [](Mode mode, int w, int h, SaveOptions options = {}) {
        // The inner lambda copies its values, because it runs long after the call to saved has
        // returned.
        return [=](const std::string& path) { save(testutil::pattern_image(mode, w, h, 3), path, options); };
    };
    SaveOptions q90;
    q90.quality = 90;
    const Source sources[] = {
        {"rgb.jpg", saved(Mode::RGB, 333, 277, q90)},
        {"grey.jpg", saved(Mode::L, 150, 97, q90)},
        {"cmyk.jpg", saved(Mode::CMYK, 120, 80, q90)},
        {"rgb.png", saved(Mode::RGB, 301, 203)},
        {"grey.png", saved(Mode::L, 130, 77)},
        {"la.png", saved(Mode::LA, 99, 101)},
        {"rgba.png", saved(Mode::RGBA, 210, 150)},
        {"grey16.png", saved(Mode::I, 90, 70)},
        {"rgb16.png", [](const std::string& p) { testutil::sh("convert-im6.q16 -size 160x120 gradient:red-blue -depth 16 " + testutil::q(p)); }},
        {"bilevel.png", saved(Mode::One, 77, 55)},
        {"one-row.png", saved(Mode::RGB, 500, 1)},
        {"one-column.jpg", saved(Mode::RGB, 1, 300, q90)},
    };
    struct Target {
        const char* ext;
        bool fit_mode;
    };
    // The first step of each entry must be a resize, as step_target is given it below; steps after
    // it must be Transpose.
    const std::vector<batch::Step> resizes[] = {
        {batch::Resize{101, std::nullopt}},                // shrink, height follows
        {batch::Fit{batch::Fit::Rule::Percent, 0, 0, 170, true}},  // enlarge
        {batch::Resize{7, 3}},                             // far smaller
        {batch::Fit{batch::Fit::Rule::Within, 64, 64}},    // a fit that shrinks
        {batch::Fit{batch::Fit::Rule::Within, 4000, 4000}},  // a fit that keeps the size
        {batch::Resize{50, 40}, Transpose::Rotate90Clockwise},  // another step after it
    };
    for (const Source& source : sources) {
        const std::string in = dir.file(source.name);
        source.make(in);
        // Without this the test could compare the whole way with itself: a source that cannot be
        // read by rows would never take the banded path.
        ASSERT_TRUE(ImageFile::open(in).reads_rows()) << source.name;
        for (const char* ext : {".jpg", ".png", ".webp"}) {
            for (const auto& steps : resizes) {
                // With reduce on, the decoder may hand out a smaller picture to start from, which
                // changes the pixels; so each setting is compared with a whole way that has the
                // same one.
                for (const bool reduce : {false, true}) {
                    // The index comes from the address of steps, which works only because the loop
                    // takes its elements by reference.
                    SCOPED_TRACE(std::string(source.name) + " to " + ext + " after " + std::to_string(&steps - resizes) +
                                 (reduce ? " reduced" : ""));
                    batch::Settings settings;
                    settings.steps = steps;
                    settings.fit_mode = true;
                    const std::string banded = dir.file(std::string("banded") + ext);
                    // The name is shared by many rounds, so a leftover file could pass for the
                    // output of a conversion that wrote nothing.
                    std::filesystem::remove(banded);
                    const std::string band_error = error_of([&] { batch::convert_file(in, banded, settings, reduce); });

                    // The whole way, as the conversion did it before bands.
                    const std::string whole = dir.file(std::string("whole") + ext);
                    const std::string whole_error = error_of([&] {
                        ImageFile file = ImageFile::open(in);
                        const auto size = batch::step_target(steps.front(), file.width(), file.height());
                        // The reduction has to be asked for before image() decodes. It is given
                        // the size wanted, and the resize below makes up what is left.
                        if (reduce) file.reduce(size->first, size->second);
                        Image image = file.image();
                        // There is nothing to resample when the decoded size already fits, as with
                        // 4000x4000, which keeps a smaller picture as it is.
                        if (*size != std::pair{image.width(), image.height()}) image = resize(image, size->first, size->second);
                        // std::get throws for a step of another kind, and error_of does not catch
                        // that, so adding such a step to the table means extending this line.
                        for (std::size_t i = 1; i < steps.size(); ++i) image = transpose(image, std::get<Transpose>(steps[i]));
                        const std::string format = *format_for_extension(ext);
                        if (batch::loses_transparency(format, image)) {
                            Image flat = flatten(image, {255, 255, 255, 255});
                            // The info is put back after flattening, since the resolution is read
                            // from it below and ends up in the file.
                            flat.info() = image.info();
                            image = std::move(flat);
                        }
                        image = batch::in_storable_mode(image, format);
                        SaveOptions options;
                        // Has to match the quality convert_file uses when the settings name none,
                        // or the JPEG bytes would differ.
                        if (std::string(ext) == ".jpg") options.quality = 95;
                        options.dpi = get_dpi(image.info());
                        save(image, whole, options);
                    });
                    // A conversion that is refused must be refused with the same words both ways;
                    // the bytes are compared only when both succeeded, as otherwise there may be
                    // no new file.
                    EXPECT_EQ(band_error, whole_error);
                    if (whole_error == "(no error)") {
                        EXPECT_EQ(testutil::read_bytes(banded), testutil::read_bytes(whole));
                    }
                }
            }
        }
    }
}

// What keeps a PNG from being read row by row, and what the rows give where it can be.
TEST(ResizeBands, PngRowsWhereTheRowsAloneMakeThePicture) {
    testutil::TempDir dir;
    const Image picture = testutil::pattern_image(Mode::RGB, 120, 80, 9);
    const std::string plain = dir.file("plain.png");
    save(picture, plain);
    ImageFile file = ImageFile::open(plain);
    ASSERT_TRUE(file.reads_rows());
    // Asking for the picture's own size means no resampling, so any difference would come from
    // reading the rows.
    EXPECT_TRUE(same_pixels(file.resized_in_bands(120, 80), picture)) << "rows as decode() gives them";

    const std::string interlaced = dir.file("interlaced.png");
    // An interlaced PNG stores the picture in several passes, so its rows are not complete one
    // after another.
    testutil::sh("convert-im6.q16 " + testutil::q(plain) + " -interlace PNG " + testutil::q(interlaced));
    const std::string palette = dir.file("palette.png");
    testutil::sh("convert-im6.q16 " + testutil::q(plain) + " -colors 16 PNG8:" + testutil::q(palette));
    const std::string exif_after = dir.file("exif-after.png");
    {
        // An eXIf chunk moved after the image data, where only a whole decode sees it.
        Image tagged = picture;
        tagged.info()[key::exif] = Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
        save(tagged, exif_after);
        std::vector<std::uint8_t> bytes = testutil::read_bytes(exif_after);
        const auto find = [&](const char* type) {
            const auto at = std::search(bytes.begin(), bytes.end(), type, type + 4);
            EXPECT_NE(at, bytes.end()) << type;
            // In a PNG chunk the four length bytes come before the type, so the chunk starts 4
            // bytes ahead of the name found.
            return static_cast<std::size_t>(at - bytes.begin()) - 4;
        };
        const std::size_t exif = find("eXIf");
        // PNG stores lengths with the highest byte first.
        const std::size_t length = (std::size_t{bytes[exif]} << 24) | (std::size_t{bytes[exif + 1]} << 16) |
                                   (std::size_t{bytes[exif + 2]} << 8) | bytes[exif + 3];
        // The 12 bytes are length, type and checksum, 4 each, around the payload: a payload of 14
        // bytes makes a chunk of 26.
        const std::size_t exif_end = exif + 12 + length;
        std::vector<std::uint8_t> chunk(bytes.begin() + static_cast<std::ptrdiff_t>(exif), bytes.begin() + static_cast<std::ptrdiff_t>(exif_end));
        // Erase first and look for IEND afterwards, because removing the chunk shifts what follows
        // it. The chunk's checksum covers only its own type and data, so it stays valid in the new
        // place.
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(exif), bytes.begin() + static_cast<std::ptrdiff_t>(exif_end));
        const std::size_t iend = find("IEND");
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(iend), chunk.begin(), chunk.end());
        testutil::write_bytes(exif_after, bytes);
        // These two checks prove the setup: the chunk must be missing when the file is opened and
        // present after a full load, or the refusal below would show nothing.
        ASSERT_TRUE(ImageFile::open(exif_after).info().count(key::exif) == 0) << "not in the header";
        ASSERT_TRUE(load(exif_after).info().count(key::exif) == 1) << "seen by a whole decode";
    }
    for (const std::string& path : {interlaced, palette, exif_after}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(ImageFile::open(path).reads_rows());
    }
}

TEST(ResizeBands, DamagedSourcesFailClearlyAndWriteNothing) {
    testutil::TempDir dir;
    const std::string good_png = dir.file("good.png");
    save(testutil::pattern_image(Mode::RGB, 400, 300, 4), good_png);
    const std::vector<std::uint8_t> png = testutil::read_bytes(good_png);
    const std::string good_jpg = dir.file("good.jpg");
    save(testutil::pattern_image(Mode::RGB, 640, 480, 5), good_jpg);
    const std::vector<std::uint8_t> jpg = testutil::read_bytes(good_jpg);

    std::vector<std::uint8_t> bad_crc = png;
    bad_crc[bad_crc.size() / 2] ^= 0x55;  // inside the image data
    // A null error means the wording is not pinned down; it must still equal that of the whole
    // way.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    const Case cases[] = {
        {"cut.png", {png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() * 2 / 3)}, "PNG data ends early"},
        {"damaged.png", bad_crc, nullptr},
        {"cut.jpg", {jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(jpg.size() * 3 / 5)}, "JPEG data ends early"},
    };
    const std::string target = dir.file("target.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file(c.name);
        testutil::write_bytes(in, c.bytes);
        // Opening succeeds although the data is damaged, so the failure comes later, while rows
        // are being read.
        ASSERT_TRUE(ImageFile::open(in).reads_rows());
        // The target exists beforehand with known content, so the test can see that a failed
        // conversion leaves the old file as it was.
        testutil::write_bytes(target, {'k', 'e', 'e', 'p'});
        batch::Settings settings;
        settings.steps = {batch::Resize{200, std::nullopt}};
        // The step above sets only the width. Both 400x300 and 640x480 become 200x150, so the
        // whole way can name that size outright.
        const std::string whole_error = error_of([&] { save(resize(load(in), 200, 150), dir.file("whole.jpg")); });
        const std::string band_error = error_of([&] { batch::convert_file(in, target, settings); });
        EXPECT_EQ(band_error, whole_error);
        if (c.error) {
            EXPECT_EQ(band_error, c.error);
        }
        EXPECT_NE(band_error, "(no error)");
        EXPECT_EQ(testutil::read_bytes(target), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
        const std::string webp_error = error_of([&] { batch::convert_file(in, dir.file("never.webp"), settings); });
        EXPECT_EQ(webp_error, whole_error) << "the whole result's path too";
        EXPECT_FALSE(std::filesystem::exists(dir.file("never.webp")));
    }
    std::size_t files = 0;
    // Counts names that begin with a dot, the form a temporary file is expected to have here; the
    // test's own files have none.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 0u) << "no temporary file left behind";
}
