// SPDX-License-Identifier: MIT
// States kept aside: an undo history run through set_aside beside the same history kept as
// plain values must hold exactly the same images after every step.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plume/aside.h"
#include "plume/ops.h"
#include "test_util.h"

namespace {

using plume::Image;
using plume::Transpose;

// Whether the next undo's and redo's states are made ready (deep: and, after an undo or redo,
// the state the step after next brings back the same way, as the window does), and whether
// each step is followed by a pause that lets the background work (that, and the compression)
// finish, or the next step goes on at once, racing it.
struct Ahead {
    bool ready = false;
    bool paused = true;
    bool deep = false;
};

// The window's history rules (20 states, redo cleared by an edit), with or without set_aside.
struct History {
    bool aside = false;
    Image current;
    std::deque<Image> undo, redo;
    Ahead ahead;
    char last = 0;  // the last step

    void settle(bool compress) {
        if (!aside) return;
        std::vector<Image*> kept;
        for (Image& s : undo) kept.push_back(&s);
        for (Image& s : redo) kept.push_back(&s);
        std::vector<const Image*> ready;
        if (ahead.ready && !undo.empty()) ready.push_back(&undo.back());
        if (ahead.ready && !redo.empty()) ready.push_back(&redo.back());
        if (ahead.deep && last == 'u' && undo.size() > 1) ready.push_back(&undo[undo.size() - 2]);
        if (ahead.deep && last == 'o' && redo.size() > 1) ready.push_back(&redo[redo.size() - 2]);
        plume::set_aside(kept, current, compress, ready);
        if (ahead.paused) plume::finish_aside_work();
    }
    void push() {
        redo.clear();
        settle(false);
        undo.push_back(current.copy());
        if (undo.size() > 20) undo.pop_front();
    }
    // One step of a script: an edit, an undo or a redo, each sharing turns as it runs and
    // compressing once it is done, as the window does.
    void step(char c) {
        last = c;
        command(c);
        settle(true);
    }
    void command(char c) {
        if (c == 'u' || c == 'o') {
            auto& from = c == 'u' ? undo : redo;
            auto& to = c == 'u' ? redo : undo;
            if (from.empty()) return;
            to.push_back(current.copy());
            current = std::move(from.back());
            from.pop_back();
            settle(false);
            return;
        }
        push();
        const int w = current.width(), h = current.height();
        switch (c) {
            case 'r': current = plume::transpose(current, Transpose::Rotate90Clockwise); break;
            case 'l': current = plume::transpose(current, Transpose::Rotate90CounterClockwise); break;
            case 'h': current = plume::transpose(current, Transpose::Rotate180); break;
            case 'x': current = plume::transpose(current, Transpose::FlipLeftRight); break;
            case 'y': current = plume::transpose(current, Transpose::FlipTopBottom); break;
            case 's': current = plume::resize(current, std::max(1, w * 9 / 10), std::max(1, h * 9 / 10)); break;
            case 'c': current = plume::crop(current, {1, 2, std::max(2, w - 3), std::max(3, h - 1)}); break;
            case 'd': current.info()[plume::key::dpi] = plume::RealPair(w, h); break;  // metadata only
            case 'w': current.mutable_row(h / 2)[0] ^= 0x5a; break;                   // written in place
            case 'f': break;                                                           // failed after its push
            default: FAIL() << "unknown step " << c;
        }
    }
};

void expect_same(const Image& got, const Image& want, const std::string& where) {
    ASSERT_TRUE(got.same_pixels(want)) << where;
    EXPECT_EQ(got.info(), want.info()) << where;
    EXPECT_EQ(got.format(), want.format()) << where;
}

void expect_same(const History& got, const History& want, const std::string& where) {
    expect_same(got.current, want.current, where + ", current");
    ASSERT_EQ(got.undo.size(), want.undo.size()) << where;
    ASSERT_EQ(got.redo.size(), want.redo.size()) << where;
    for (std::size_t i = 0; i < want.undo.size(); ++i) expect_same(got.undo[i], want.undo[i], where + ", undo " + std::to_string(i));
    for (std::size_t i = 0; i < want.redo.size(); ++i) expect_same(got.redo[i], want.redo[i], where + ", redo " + std::to_string(i));
}

Image noise(int width, int height) {
    Image image(plume::Mode::RGB, width, height);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < image.byte_size(); ++i) image.mutable_data()[i] = static_cast<std::uint8_t>(rng());
    return image;
}

// Edits: r l h quarter and half turns, x y mirrors, s resize to 90 %, c crop, d metadata only,
// w a pixel written in place, f an edit that failed after its push; u undo, o redo.
const char* const kScripts[] = {
    "rrrruuuuoooo",          // a turn chain and back
    "rxlyhuuuoruu",          // every turn, an edit after undos drops the redo states
    "rsrcruuuuuooooo",       // turns around new pixels (compressed states between views)
    "rdruuoo",               // a metadata-only change shares the pixels
    "rfruuu",                // a failed edit leaves a state equal to the image
    "rwruuo",                // pixels written in place break the tie to the turn before
    "ssuouusso",             // resizes only
    "crxuuocrsuuuuoo",       // crop, turn, undo, edit again
    "rxrxrxrxrxrxrxrxrxrxrxrxuuuuuuuuuuuuuuuuuuuuuooo",  // past the 20-state bound
};

TEST(Aside, HistoryHoldsExactlyThePushedStates) {
    struct Case {
        const char* name;
        Image image;
    };
    Image palette = testutil::pattern_image(plume::Mode::P, 37, 23);
    palette.info()[plume::key::dpi] = plume::RealPair(300, 300);
    const Case cases[] = {
        {"RGB banded", testutil::pattern_image(plume::Mode::RGB, 301, 203)},
        {"RGB noise", noise(97, 131)},
        {"RGBA", testutil::pattern_image(plume::Mode::RGBA, 41, 29)},
        {"P", palette},
        {"I", testutil::pattern_image(plume::Mode::I, 19, 31)},
        {"1", testutil::pattern_image(plume::Mode::One, 33, 17)},
    };
    for (const Case& c : cases) {
        for (const char* script : kScripts) {
            for (const Ahead ahead : {Ahead{false, true}, Ahead{false, false}, Ahead{true, false}, Ahead{true, true},
                                      Ahead{true, false, true}, Ahead{true, true, true}}) {
                History kept{true, c.image.copy(), {}, {}, ahead};
                History plain{false, c.image.copy(), {}, {}, {}};
                const std::string steps = script;
                for (std::size_t i = 0; i < steps.size(); ++i) {
                    kept.step(steps[i]);
                    plain.step(steps[i]);
                    expect_same(kept, plain,
                                std::string(c.name) + " " + script + (ahead.ready ? " ready" : "") +
                                    (ahead.deep ? " deep" : "") + (ahead.paused ? " paused" : " racing") + " step " +
                                    std::to_string(i));
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
    plume::finish_aside_work();
}

// States of 16 MB and more go through the image core's spare buffer and through buffers kept
// by the history that grow for larger states; sizes shrink and grow again across the walk.
TEST(Aside, LargeStatesWalkedBothWaysStayExact) {
    const Image photo = testutil::pattern_image(plume::Mode::RGB, 2600, 2300);
    for (const Ahead ahead : {Ahead{true, false, true}, Ahead{true, true, true}}) {
        History kept{true, photo.copy(), {}, {}, ahead};
        History plain{false, photo.copy(), {}, {}, {}};
        const std::string steps = "rscxrysluuuuuuuuuoooooouuuoo";
        for (std::size_t i = 0; i < steps.size(); ++i) {
            kept.step(steps[i]);
            plain.step(steps[i]);
            expect_same(kept, plain, std::string(ahead.paused ? "paused" : "racing") + " step " + std::to_string(i));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    plume::finish_aside_work();
}

// Undoing a long turn chain gives back the original bytes; a state read from several threads
// at once is made real once, the same for all.
TEST(Aside, TurnChainUndoesToTheOriginalAndReadsSafelyInParallel) {
    const Image original = testutil::pattern_image(plume::Mode::RGB, 640, 480);
    History h{true, original.copy(), {}, {}, {}};
    for (int i = 0; i < 20; ++i) h.step("rxlyh"[i % 5]);
    const Image& oldest = h.undo.front();
    std::vector<char> same(4, 0);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < same.size(); ++t) readers.emplace_back([&, t] { same[t] = oldest.same_pixels(original); });
    for (auto& r : readers) r.join();
    for (char s : same) EXPECT_TRUE(s);
    for (int i = 0; i < 20; ++i) h.step('u');
    EXPECT_TRUE(h.current.same_pixels(original));
    EXPECT_EQ(h.current.info(), original.info());
}

// A compressed state and a turn of it read at once from several threads, round after round:
// a thread that needs the rows while another unpacks them unpacks bands of them too, and every
// reader must still get exactly the pushed pixels (no band missed, none read before it is done).
TEST(Aside, CompressedStatesReadFromSeveralThreadsAtOnceStayExact) {
    const Image photo = testutil::pattern_image(plume::Mode::RGB, 1500, 1100);  // 18 bands of rows
    const Image turned = plume::transpose(photo, Transpose::Rotate90Clockwise);
    History h{true, photo.copy(), {}, {}, {}};
    h.step('r');
    h.step('s');  // new pixels: the photo and its turn are now one compressed source
    ASSERT_EQ(h.undo.size(), 2u);
    for (int round = 0; round < 6; ++round) {
        std::atomic<int> started{0};
        std::vector<char> same(6, 0);
        std::vector<std::thread> readers;
        for (std::size_t t = 0; t < same.size(); ++t) {
            readers.emplace_back([&, t] {
                started.fetch_add(1);
                while (started.load() < static_cast<int>(same.size())) std::this_thread::yield();
                same[t] = t % 2 ? h.undo[1].same_pixels(turned) : h.undo[0].same_pixels(photo);
            });
        }
        for (auto& r : readers) r.join();
        for (std::size_t t = 0; t < same.size(); ++t) EXPECT_TRUE(same[t]) << "round " << round << ", reader " << t;
        // Plain rows of compressed states are let go once a few idle moments in a row have
        // wanted none: the next round unpacks them again.
        for (int i = 0; i < 4; ++i) h.settle(true);
    }
    plume::finish_aside_work();
}

}  // namespace
