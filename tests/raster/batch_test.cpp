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

#include "raster/batch/engine.h"
#include "raster/error.h"
#include "raster/file.h"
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
            events.push_back({e.kind, e.index, e.message, e.bytes, e.finished, std::this_thread::get_id()});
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
