// SPDX-License-Identifier: MIT
// The batch engine: an event for every file, a damaged file failing alone, cancelling that
// leaves no partial or temporary file, and no output ever written onto an input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "plume/batch/engine.h"
#include "raster/batch/location.h"
#include "raster/batch/lossless_choice.h"
#include "raster/batch/target_mode.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;
using batch::Event;
namespace fs = std::filesystem;

namespace {

using Kind = Event::Kind;

struct Seen {
    Kind kind;
    std::size_t index;
    std::string message;
    std::uintmax_t bytes;
    std::size_t finished;
    std::thread::id thread;
    bool lossless;
};

// Records the events, and checks that the engine never calls it twice at once.
struct Recorder {
    std::vector<Seen> events;
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::function<void(const Event&)> also;  // run for each event after recording it

    batch::Progress progress() {
        return [this](const Event& e) {
            if (inside.fetch_add(1) != 0) overlapped = true;
            events.push_back({e.kind, e.index, e.message, e.bytes, e.finished, std::this_thread::get_id(), e.lossless});
            if (also) also(e);
            std::this_thread::yield();  // gives another worker the chance to come in meanwhile
            inside.fetch_sub(1);
        };
    }
    std::vector<Seen> of(std::size_t index) const {
        std::vector<Seen> found;
        for (const Seen& s : events)
            if (s.index == index) found.push_back(s);
        return found;
    }
};

// The names in a folder: a temporary file of an atomic write would show up here.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::vector<batch::Job> png_jobs(const testutil::TempDir& dir, int count, int side, const std::string& target) {
    std::vector<batch::Job> jobs;
    fs::create_directories(dir.file("out"));
    for (int i = 0; i < count; ++i) {
        const std::string name = "in" + std::to_string(i);
        save(testutil::pattern_image(Mode::RGB, side + i, side, i + 1), dir.file(name + ".png"));
        jobs.push_back({dir.file(name + ".png"), dir.file("out/" + name + "." + target)});
    }
    return jobs;
}

}  // namespace

// Every job starts once and ends once, in a worker thread, one event at a time; a damaged
// input fails its own entry with the decoder's message and the others are written; an
// existing output is skipped or replaced as asked. The totals add the events up.
TEST(BatchEngine, ReportsEveryFileAndGoesOnPastADamagedOne) {
    testutil::TempDir dir;
    std::vector<batch::Job> jobs = png_jobs(dir, 5, 40, "webp");
    const std::vector<std::uint8_t> whole = testutil::read_bytes(jobs[0].input);
    testutil::write_bytes(dir.file("damaged.png"), std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    jobs.insert(jobs.begin() + 2, {dir.file("damaged.png"), dir.file("out/damaged.webp")});
    const std::vector<std::uint8_t> kept = {'o', 'l', 'd'};
    testutil::write_bytes(jobs[4].output, kept);

    batch::Options options;
    options.workers = 3;
    options.settings.steps.push_back(batch::Resize{20, std::nullopt});
    Recorder recorder;
    const batch::Totals totals = batch::run(jobs, options, recorder.progress());

    EXPECT_FALSE(recorder.overlapped);
    ASSERT_EQ(recorder.events.size(), 2 * jobs.size());
    std::uintmax_t bytes = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].input);
        const std::vector<Seen> seen = recorder.of(i);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].kind, Kind::Started);
        EXPECT_NE(seen[1].thread, std::this_thread::get_id());
        if (i == 2) {
            EXPECT_EQ(seen[1].kind, Kind::Failed);
            EXPECT_NE(seen[1].message.find("PNG data"), std::string::npos) << seen[1].message;
            EXPECT_FALSE(fs::exists(jobs[i].output));
        } else if (i == 4) {
            EXPECT_EQ(seen[1].kind, Kind::Skipped);
            EXPECT_EQ(seen[1].message, jobs[i].output + " exists, not overwritten");
            EXPECT_EQ(testutil::read_bytes(jobs[i].output), kept);
        } else {
            EXPECT_EQ(seen[1].kind, Kind::Written);
            EXPECT_EQ(seen[1].bytes, fs::file_size(jobs[i].output));
            ImageFile out = ImageFile::open(jobs[i].output);
            EXPECT_EQ(out.format(), "WEBP");
            EXPECT_EQ(out.width(), 20);
            bytes += seen[1].bytes;
        }
    }
    std::vector<std::size_t> finished;
    for (const Seen& s : recorder.events)
        if (s.kind != Kind::Started) finished.push_back(s.finished);
    EXPECT_EQ(finished, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(totals.jobs, 6u);
    EXPECT_EQ(totals.written, 4u);
    EXPECT_EQ(totals.failed, 1u);
    EXPECT_EQ(totals.skipped, 1u);
    EXPECT_EQ(totals.abandoned + totals.not_started, 0u);
    EXPECT_EQ(totals.bytes_out, bytes);
    EXPECT_GT(totals.bytes_in, 0u);
    EXPECT_EQ(names_in(dir.file("out")).size(), 5u);  // nothing but the outputs

    options.existing = batch::Existing::Replace;
    const batch::Totals again = batch::run({jobs[4]}, options, {});
    EXPECT_EQ(again.written, 1u);
    EXPECT_EQ(ImageFile::open(jobs[4].output).width(), 20);
}

// Cancelled while a file is in progress: that file is abandoned (its output not written, no
// temporary file beside it), the files written before it stay, and no new file starts.
TEST(BatchEngine, CancelAbandonsTheFileInProgressAndStartsNoOther) {
    testutil::TempDir dir;
    const std::vector<batch::Job> jobs = png_jobs(dir, 10, 30, "jpg");
    std::atomic<bool> cancel{false};
    batch::Options options;
    options.workers = 1;
    Recorder recorder;
    recorder.also = [&](const Event& e) {
        if (e.kind == Kind::Started && e.index == 4) cancel = true;
    };
    const batch::Totals totals = batch::run(jobs, options, recorder.progress(), &cancel);

    EXPECT_EQ(totals.written, 4u);
    EXPECT_EQ(totals.abandoned, 1u);
    EXPECT_EQ(totals.not_started, 5u);
    ASSERT_EQ(recorder.of(4).size(), 2u);
    EXPECT_EQ(recorder.of(4)[1].kind, Kind::Abandoned);
    EXPECT_NE(recorder.of(4)[1].message.find("cancelled"), std::string::npos) << recorder.of(4)[1].message;
    EXPECT_TRUE(recorder.of(5).empty());
    EXPECT_EQ(names_in(dir.file("out")), (std::set<std::string>{"in0.jpg", "in1.jpg", "in2.jpg", "in3.jpg"}));
}

// With several workers, whatever each was doing when the flag came: every output is either
// whole (and reported written) or absent, and nothing else is left in the folder.
TEST(BatchEngine, CancelWithSeveralWorkersLeavesOnlyWholeFiles) {
    testutil::TempDir dir;
    const std::vector<batch::Job> jobs = png_jobs(dir, 40, 300, "png");
    std::atomic<bool> cancel{false};
    batch::Options options;
    options.workers = 4;
    options.settings.steps.push_back(batch::Resize{200, std::nullopt});
    Recorder recorder;
    recorder.also = [&](const Event& e) {
        if (e.kind == Kind::Written && e.finished == 3) cancel = true;
    };
    const batch::Totals totals = batch::run(jobs, options, recorder.progress(), &cancel);

    EXPECT_GE(totals.written, 3u);
    EXPECT_GT(totals.not_started, 0u);
    EXPECT_EQ(totals.written + totals.abandoned + totals.not_started, jobs.size());
    std::set<std::string> written;
    for (const Seen& s : recorder.events) {
        if (s.kind != Kind::Written) continue;
        written.insert(fs::path(jobs[s.index].output).filename().string());
        EXPECT_EQ(load(jobs[s.index].output).width(), 200);
    }
    EXPECT_EQ(names_in(dir.file("out")), written);
}

// The cancel flag reaches the write itself: a save that sees it throws, the temporary file
// it had made is removed, and the file it would have replaced is as it was, on both the
// whole-picture and the band-by-band path.
TEST(BatchEngine, ACancelledWriteLeavesTheTargetAndNoTemporaryFile) {
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGB, 64, 48), dir.file("in.jpg"));
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    testutil::write_bytes(dir.file("out.jpg"), old);
    const std::atomic<bool> cancel{true};
    SaveOptions options;
    options.cancel = &cancel;

    EXPECT_THROW(save(load(dir.file("in.jpg")), dir.file("out.jpg"), options), Error);
    EXPECT_THROW(save(load(dir.file("in.jpg")), dir.file("new.tif"), options), Error);
    ImageFile file = ImageFile::open(dir.file("in.jpg"));
    ASSERT_TRUE(file.can_save_in_bands(dir.file("out.jpg"), options));
    EXPECT_THROW(file.save_in_bands(dir.file("out.jpg"), file.info(), options), Error);

    EXPECT_EQ(testutil::read_bytes(dir.file("out.jpg")), old);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.jpg", "out.jpg"}));
}

// An output that is an input by another name stops the whole batch before any file is
// touched; an output onto its own input is written only with in_place.
TEST(BatchEngine, RefusesToWriteOntoAnInput) {
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGB, 20, 20), dir.file("a.png"));
    save(testutil::pattern_image(Mode::RGB, 20, 20, 2), dir.file("b.png"));
    fs::create_hard_link(dir.file("a.png"), dir.file("a-link.png"));
    const std::vector<std::uint8_t> a = testutil::read_bytes(dir.file("a.png"));

    const std::vector<batch::Job> onto_other = {{dir.file("b.png"), dir.file("new.png")},
                                                {dir.file("b.png"), dir.file("a-link.png")},
                                                {dir.file("a.png"), dir.file("x.png")}};
    EXPECT_EQ(batch::refused_clashes(onto_other, true).size(), 1u);
    batch::Options options;
    options.in_place = true;
    EXPECT_THROW(batch::run(onto_other, options, {}), Error);
    EXPECT_FALSE(fs::exists(dir.file("new.png")));
    EXPECT_EQ(testutil::read_bytes(dir.file("a.png")), a);

    const std::vector<batch::Job> onto_own = {{dir.file("a.png"), dir.file("a-link.png")}};
    options.in_place = false;
    EXPECT_THROW(batch::run(onto_own, options, {}), Error);
    EXPECT_EQ(testutil::read_bytes(dir.file("a.png")), a);
    options.in_place = true;
    options.settings.steps.push_back(batch::Resize{10, 10});
    EXPECT_EQ(batch::run(onto_own, options, {}).written, 1u);
    EXPECT_EQ(ImageFile::open(dir.file("a-link.png")).width(), 10);
}

// The window's resize rules: the side that meets the box first is exact, the other follows,
// and nothing grows unless asked.
TEST(BatchFit, Targets) {
    using Rule = batch::Fit::Rule;
    struct Case {
        batch::Fit fit;
        int width, height;
        std::pair<int, int> expected;
    };
    const Case cases[] = {
        {{Rule::Within, 1920, 1080}, 2400, 1600, {1620, 1080}},
        {{Rule::Within, 1920, 1920}, 2400, 1600, {1920, 1280}},
        {{Rule::Within, 1920, 1080}, 800, 600, {800, 600}},
        {{Rule::Within, 1920, 1080, 100, true}, 800, 600, {1440, 1080}},
        {{Rule::Width, 1920}, 2400, 1600, {1920, 1280}},
        {{Rule::Width, 1920}, 1920, 1600, {1920, 1600}},
        {{Rule::Width, 1920, 0, 100, true}, 960, 1, {1920, 2}},
        {{Rule::Height, 0, 400}, 2400, 1600, {600, 400}},
        {{Rule::Height, 0, 400}, 300, 200, {300, 200}},
        {{Rule::LongEdge, 1000}, 1600, 2400, {667, 1000}},
        {{Rule::LongEdge, 1000}, 2400, 1600, {1000, 667}},
        {{Rule::LongEdge, 1000}, 900, 500, {900, 500}},
        {{Rule::Percent, 0, 0, 25}, 2400, 1601, {600, 400}},
        {{Rule::Percent, 0, 0, 150}, 100, 10, {100, 10}},
        {{Rule::Percent, 0, 0, 150, true}, 100, 10, {150, 15}},
        {{Rule::Percent, 0, 0, 0.01}, 100, 10, {1, 1}},
        {{Rule::Width, 0}, 100, 10, {100, 10}},  // no number given: kept
        {{Rule::Within, 10, 0}, 100, 10, {100, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.fit.rule)) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        EXPECT_EQ(batch::fit_target(c.fit, c.width, c.height), c.expected);
    }
}

// A fit step in a conversion: reduced on load and still exact, the upright size measured,
// and a picture small enough written at its own size.
TEST(BatchFit, ConvertsToTheFittedSize) {
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGB, 480, 320), dir.file("wide.jpg"));
    save(testutil::pattern_image(Mode::RGB, 90, 60), dir.file("small.png"));
    batch::Settings settings;
    settings.steps.push_back(batch::Fit{batch::Fit::Rule::Width, 192});
    batch::convert_file(dir.file("wide.jpg"), dir.file("wide.webp"), settings, /*reduce_on_load=*/true);
    batch::convert_file(dir.file("small.png"), dir.file("small.webp"), settings, true);
    EXPECT_EQ(load(dir.file("wide.webp")).width(), 192);
    EXPECT_EQ(load(dir.file("wide.webp")).height(), 128);
    EXPECT_EQ(load(dir.file("small.webp")).width(), 90);
    EXPECT_EQ(load(dir.file("small.webp")).height(), 60);

    // Stored on its side (orientation 6): the long edge is the upright height.
    if (testutil::run_command("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
    testutil::sh("exiftool -q -overwrite_original -Orientation#=6 " + testutil::q(dir.file("wide.jpg")));
    settings.steps = {batch::Fit{batch::Fit::Rule::Height, 0, 240}};
    batch::convert_file(dir.file("wide.jpg"), dir.file("turned.png"), settings, true);
    const Image turned = load(dir.file("turned.png"));
    EXPECT_EQ(turned.width(), 160);
    EXPECT_EQ(turned.height(), 240);
}

namespace {

std::string tool_output(const std::string& command) {
    std::string out;
    testutil::run_command(command, &out);
    return out;
}

}  // namespace

// Removing the place only: exiftool finds no GPS tag left, in EXIF or XMP, while the camera,
// the date and the other XMP properties stay; the place's numbers are gone from the bytes too.
// Either byte order.
TEST(BatchLocation, RemovesGpsAndKeepsTheRest) {
    if (testutil::run_command("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
    for (const char* order : {"MM", "II"}) {
        SCOPED_TRACE(order);
        testutil::TempDir dir;
        const std::string photo = dir.file("photo.jpg");
        save(testutil::pattern_image(Mode::RGB, 64, 48), photo);
        testutil::sh("exiftool -q -overwrite_original -ExifByteOrder=" + std::string(order) +
                     " -Make=Corvid -Model=CX-7 -DateTimeOriginal='2024:05:01 10:20:30'"
                     " -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E"
                     " -GPSAltitude=35 -GPSMapDatum=WGS-84 -XMP-dc:Creator=Tester -XMP-exif:GPSLatitude=48.8566N "
                     + testutil::q(photo));
        ASSERT_NE(tool_output("exiftool -GPSLatitude " + testutil::q(photo)).find("48"), std::string::npos);
        const std::vector<std::uint8_t> before = testutil::read_bytes(photo);

        batch::Settings settings;
        settings.strip_location = true;
        batch::convert_file(photo, dir.file("out.jpg"), settings);
        batch::convert_file(photo, dir.file("out.webp"), settings);
        EXPECT_EQ(testutil::read_bytes(photo), before);
        for (const std::string& out : {dir.file("out.jpg"), dir.file("out.webp")}) {
            SCOPED_TRACE(out);
            const std::string all = tool_output("exiftool -a -G1 -s " + testutil::q(out));
            EXPECT_EQ(all.find("GPS"), std::string::npos) << all;
            EXPECT_NE(all.find("Make                            : Corvid"), std::string::npos) << all;
            EXPECT_NE(all.find("CX-7"), std::string::npos) << all;
            EXPECT_NE(all.find("2024:05:01 10:20:30"), std::string::npos) << all;
            EXPECT_NE(all.find("Tester"), std::string::npos) << all;
            const std::vector<std::uint8_t> bytes = testutil::read_bytes(out);
            const std::string text(bytes.begin(), bytes.end());
            EXPECT_EQ(text.find("WGS-84"), std::string::npos);
        }
    }
    // A block that cannot be read goes whole: the place in it could not be found.
    Metadata info{{key::exif, Bytes{'n', 'o', 't', ' ', 'e', 'x', 'i', 'f'}}, {key::xmp, std::string("<x/>")}};
    batch::remove_location(info);
    EXPECT_EQ(info.count(key::exif), 0u);
    EXPECT_EQ(info.count(key::xmp), 1u);
}

// Add a number: an output that exists, or that an earlier job writes, gets the first free
// NAME-N; the events name the output written; missing folders are made.
TEST(BatchEngine, NumbersExistingOutputsAndMakesFolders) {
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGB, 20, 20), dir.file("a.png"));
    fs::create_directories(dir.file("b"));
    save(testutil::pattern_image(Mode::RGB, 30, 20), dir.file("b/a.gif"));
    fs::create_directories(dir.file("out"));
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    testutil::write_bytes(dir.file("out/a.webp"), old);
    testutil::write_bytes(dir.file("out/a-1.webp"), old);
    const std::vector<batch::Job> jobs = {{dir.file("a.png"), dir.file("out/a.webp")},
                                          {dir.file("b/a.gif"), dir.file("out/a.webp")},
                                          {dir.file("a.png"), dir.file("out/deep/er/a.webp")}};
    EXPECT_EQ(batch::numbered_jobs(jobs)[1].output, dir.file("out/a-3.webp"));

    batch::Options options;
    options.existing = batch::Existing::Number;
    options.make_folders = true;
    options.settings.fit_mode = true;  // the GIF's palette is not a WebP mode
    std::map<std::size_t, std::string> written;
    const batch::Totals totals = batch::run(jobs, options, [&](const Event& e) {
        if (e.kind == Kind::Written) written[e.index] = e.job.output;
    });
    EXPECT_EQ(totals.written, 3u);
    EXPECT_EQ(written, (std::map<std::size_t, std::string>{{0, dir.file("out/a-2.webp")},
                                                           {1, dir.file("out/a-3.webp")},
                                                           {2, dir.file("out/deep/er/a.webp")}}));
    EXPECT_EQ(load(dir.file("out/a-3.webp")).width(), 30);
    EXPECT_EQ(testutil::read_bytes(dir.file("out/a.webp")), old);
    EXPECT_EQ(testutil::read_bytes(dir.file("out/a-1.webp")), old);

    // A folder that cannot be made fails its job alone.
    testutil::write_bytes(dir.file("out/file"), old);
    options.existing = batch::Existing::Skip;
    std::string why;
    const batch::Totals blocked = batch::run({{dir.file("a.png"), dir.file("out/file/sub/a.webp")}}, options,
                                             [&](const Event& e) {
                                                 if (e.kind == Kind::Failed) why = e.message;
                                             });
    EXPECT_EQ(blocked.failed, 1u);
    EXPECT_NE(why.find("cannot make the folder"), std::string::npos) << why;
}

// Mixed inputs to a format with few modes: each picture goes to the nearest mode the target
// stores, transparency and grey kept where it can; without fit_mode the file fails as before.
TEST(BatchTargetMode, BringsPicturesIntoAStoredMode) {
    Image palette = convert(testutil::pattern_image(Mode::RGB, 8, 8), Mode::P);
    Image grey = convert(testutil::pattern_image(Mode::RGB, 8, 8), Mode::L);
    Image grey_alpha = new_image(Mode::LA, 8, 8, {10, 128});
    Image deep = new_image(Mode::I, 8, 8, {65535});
    Image cmyk = new_image(Mode::CMYK, 8, 8, {0, 0, 0, 0});
    struct Case {
        const Image* image;
        const char* format;
        Mode expected;
    };
    const Case cases[] = {
        {&palette, "WEBP", Mode::RGB}, {&grey, "webp", Mode::RGB},       {&grey, "AVIF", Mode::L},
        {&grey_alpha, "WEBP", Mode::RGBA}, {&grey_alpha, "JXL", Mode::LA}, {&deep, "HEIF", Mode::L},
        {&cmyk, "PNG", Mode::RGB},        {&cmyk, "TIFF", Mode::CMYK},    {&palette, "GIF", Mode::P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(mode_name(c.image->mode())) + " to " + c.format);
        EXPECT_EQ(batch::in_storable_mode(*c.image, c.format).mode(), c.expected);
    }
    EXPECT_EQ(batch::in_storable_mode(deep, "WEBP").mode(), Mode::RGB);
    EXPECT_EQ(rgb_bytes(batch::in_storable_mode(deep, "WEBP"))[0], 255);  // scaled, not clipped

    testutil::TempDir dir;
    save(grey, dir.file("grey.png"));
    batch::Settings settings;
    EXPECT_THROW(batch::convert_file(dir.file("grey.png"), dir.file("grey.webp"), settings), Error);
    settings.fit_mode = true;
    batch::convert_file(dir.file("grey.png"), dir.file("grey.webp"), settings);
    EXPECT_EQ(ImageFile::open(dir.file("grey.webp")).format(), "WEBP");
}

// Only turns, mirrors and crops of a JPEG into a JPEG become a lossless transform, carrying the
// upright turn, the metadata choices and the resolution; any other work says why it needs the
// pixels.
TEST(BatchLossless, PlansOnlyWorkThatMovesBlocks) {
    using batch::Settings;
    const batch::Source jpeg{"JPEG", "JPEG", false};
    struct Case {
        const char* name;
        std::function<void(Settings&)> set;
        batch::Source source;
        const char* reason;  // nullptr: a transform
    };
    const Case cases[] = {
        {"nothing", [](Settings&) {}, jpeg, nullptr},
        {"turns, mirrors, crops",
         [](Settings& s) {
             s.steps = {Transpose::Rotate90Clockwise, Box{16, 0, 48, 32}, Transpose::FlipTopBottom};
         },
         jpeg, nullptr},
        {"target by lower-case name", [](Settings&) {}, {"JPEG", "jpeg", false}, nullptr},
        {"metadata and resolution",
         [](Settings& s) {
             s.strip = s.strip_location = s.strip_icc = s.keep_orientation = true;
             s.options.dpi = RealPair{300, 300};
         },
         jpeg, nullptr},
        {"sRGB without a profile", [](Settings& s) { s.colour_srgb = true; }, jpeg, nullptr},
        {"sRGB through a profile", [](Settings& s) { s.colour_srgb = true; }, {"JPEG", "JPEG", true}, "sRGB"},
        {"resize", [](Settings& s) { s.steps = {Transpose::Rotate180, batch::Resize{10, std::nullopt}}; }, jpeg, "resize"},
        {"fit", [](Settings& s) { s.steps = {batch::Fit{}}; }, jpeg, "resize"},
        {"location alone", [](Settings& s) { s.strip_location = true; }, jpeg, "location"},
        {"PNG input", [](Settings&) {}, {"PNG", "JPEG", false}, "the input is a PNG file"},
        {"WebP output", [](Settings&) {}, {"JPEG", "WEBP", false}, "the output is a WEBP file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        c.set(settings);
        const batch::LosslessPlan plan = batch::lossless_plan(settings, c.source);
        if (c.reason) {
            EXPECT_FALSE(plan.transform);
            EXPECT_NE(plan.reason.find(c.reason), std::string::npos) << plan.reason;
            continue;
        }
        ASSERT_TRUE(plan.transform) << plan.reason;
        const JpegTransform& t = *plan.transform;
        EXPECT_EQ(t.upright, !settings.keep_orientation);
        ASSERT_EQ(t.steps.size(), settings.steps.size());
        for (std::size_t i = 0; i < t.steps.size(); ++i) {
            if (const auto* op = std::get_if<Transpose>(&settings.steps[i])) {
                EXPECT_EQ(std::get<Transpose>(t.steps[i]), *op);
            } else {
                const Box& want = std::get<Box>(settings.steps[i]);
                const Box& got = std::get<Box>(t.steps[i]);
                EXPECT_EQ(std::tie(got.left, got.upper, got.right, got.lower),
                          std::tie(want.left, want.upper, want.right, want.lower));
            }
        }
        EXPECT_EQ(t.strip_metadata, settings.strip);
        EXPECT_EQ(t.strip_icc, settings.strip_icc);
        EXPECT_EQ(t.dpi, settings.options.dpi);
    }
}

// Never always encodes; WhenPerfect takes the lossless path exactly when the file's check is
// perfect; Always takes it or refuses with the reason of the plan or of the check.
TEST(BatchLossless, ChoosesThePathByPolicyAndCheck) {
    using batch::Lossless;
    using batch::Path;
    const batch::LosslessPlan resize{std::nullopt, "a resize changes the pixels"};
    const batch::LosslessPlan turn{JpegTransform{}, {}};
    const JpegTransformCheck perfect{true, {}, 64, 48};
    const JpegTransformCheck ragged{false, "the picture is 44 pixels tall", 44, 60};
    struct Case {
        Lossless policy;
        const batch::LosslessPlan* plan;
        std::optional<JpegTransformCheck> check;
        Path path;
        std::string reason;
    };
    const Case cases[] = {
        {Lossless::Never, &resize, std::nullopt, Path::Encode, ""},
        {Lossless::Never, &turn, perfect, Path::Encode, ""},
        {Lossless::Never, &turn, ragged, Path::Encode, ""},
        {Lossless::WhenPerfect, &resize, std::nullopt, Path::Encode, ""},
        {Lossless::WhenPerfect, &turn, perfect, Path::Lossless, ""},
        {Lossless::WhenPerfect, &turn, ragged, Path::Encode, ""},
        {Lossless::Always, &resize, std::nullopt, Path::Refuse, resize.reason},
        {Lossless::Always, &turn, perfect, Path::Lossless, ""},
        {Lossless::Always, &turn, ragged, Path::Refuse, ragged.reason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(&c - cases));
        const batch::LosslessChoice choice = batch::choose_path(c.policy, *c.plan, c.check);
        EXPECT_EQ(choice.path, c.path);
        EXPECT_EQ(choice.reason, c.reason);
    }
}

// Through the engine: each file takes its own path and its event says which; the lossless
// output keeps the source's quantisation (about its size) where an encode would not, and under
// Always a file off the grid fails with the reason and writes nothing.
TEST(BatchLossless, EachFileTakesItsOwnPath) {
    testutil::TempDir dir;
    fs::create_directories(dir.file("out"));
    SaveOptions fine;
    fine.quality = 98;
    save(testutil::pattern_image(Mode::RGB, 64, 48), dir.file("grid.jpg"), fine);
    save(testutil::pattern_image(Mode::RGB, 60, 44), dir.file("ragged.jpg"), fine);
    save(testutil::pattern_image(Mode::RGB, 64, 48), dir.file("flat.png"));
    const std::vector<batch::Job> jobs = {{dir.file("grid.jpg"), dir.file("out/grid.jpg")},
                                          {dir.file("ragged.jpg"), dir.file("out/ragged.jpg")},
                                          {dir.file("flat.png"), dir.file("out/flat.jpg")}};
    batch::Options options;
    options.existing = batch::Existing::Replace;
    options.settings.steps = {Transpose::Rotate90Clockwise};
    options.settings.options.quality = 30;  // for the files encoded
    options.settings.lossless = batch::Lossless::WhenPerfect;
    Recorder recorder;
    EXPECT_EQ(batch::run(jobs, options, recorder.progress()).written, 3u);
    const bool expected[] = {true, false, false};
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].input);
        const Seen end = recorder.of(i).back();
        ASSERT_EQ(end.kind, Kind::Written) << end.message;
        EXPECT_EQ(end.lossless, expected[i]);
        ImageFile out = ImageFile::open(jobs[i].output);
        EXPECT_EQ(out.width(), i == 1 ? 44 : 48);
    }
    const double grid_in = static_cast<double>(fs::file_size(jobs[0].input));
    EXPECT_NEAR(static_cast<double>(fs::file_size(jobs[0].output)) / grid_in, 1.0, 0.05);
    EXPECT_LT(fs::file_size(jobs[1].output), fs::file_size(jobs[1].input) * 3 / 4);  // quality 30

    options.settings.lossless = batch::Lossless::Always;
    fs::remove(jobs[1].output);
    Recorder strict;
    EXPECT_EQ(batch::run(jobs, options, strict.progress()).failed, 2u);
    EXPECT_TRUE(strict.of(0).back().lossless);
    for (std::size_t i : {1u, 2u}) {
        const Seen end = strict.of(i).back();
        EXPECT_EQ(end.kind, Kind::Failed);
        EXPECT_EQ(end.message.rfind("cannot convert without loss: ", 0), 0u) << end.message;
    }
    EXPECT_NE(strict.of(2).back().message.find("PNG"), std::string::npos);
    EXPECT_FALSE(fs::exists(jobs[1].output));
}

// A crop step keeps that box of the picture as it is at that step, in any format; a box that
// reaches outside fails the file.
TEST(BatchCrop, CropsThePictureAsItIsAtThatStep) {
    testutil::TempDir dir;
    const Image source = testutil::pattern_image(Mode::RGB, 40, 30);
    save(source, dir.file("in.png"));
    batch::Settings settings;
    settings.steps = {Transpose::Rotate90Clockwise, Box{5, 10, 25, 22}};
    batch::convert_file(dir.file("in.png"), dir.file("out.png"), settings);
    const Image expected = crop(transpose(source, Transpose::Rotate90Clockwise), Box{5, 10, 25, 22});
    EXPECT_EQ(rgb_bytes(ImageFile::open(dir.file("out.png")).image()), rgb_bytes(expected));

    settings.steps = {Transpose::Rotate90Clockwise, Box{5, 10, 31, 22}};
    try {
        batch::convert_file(dir.file("in.png"), dir.file("wide.png"), settings);
        ADD_FAILURE() << "a box outside the picture was cropped";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("reaches outside the 30x40 picture"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.file("wide.png")));
}
