// SPDX-License-Identifier: MIT
// Icon files opened through the Open command land on their best frame: the largest ICO entry
// (the deepest of equal sizes), the preferred ICNS size; with the console lines and the note.
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/quillmere.h"
#include "io/icon_frames.h"
#include "raster/codecs/codec.h"
#include "raster/codecs/dib.h"
#include "plume/ops.h"
#include "support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Standard output while it lives, line by line.
class CaptureOutput {
public:
    // rdbuf installs the new buffer and returns the previous one, which is kept for the
    // destructor. Members are built in the order they are declared, so text_ has to stay above
    // old_: its buffer is used here.
    CaptureOutput() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    // The old buffer goes back before text_ is destroyed; otherwise std::cout would be left
    // writing to a buffer that no longer exists.
    ~CaptureOutput() { std::cout.rdbuf(old_); }
    QStringList lines() const {
        QStringList out = QString::fromStdString(text_.str()).split(QLatin1Char('\n'));
        // Output that ends in a line break splits into one empty string too many, so "a\n" gives
        // "a" and "". Empty output gives a single empty string and so ends as an empty list.
        if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
        return out;
    }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// Overwrites bytes that are already there, lowest first: 256 in two bytes becomes 00 01. The range
// from at to at + bytes has to lie inside b.
void put_le(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Appends four bytes, highest first, as ICNS lengths are stored: 300 becomes 00 00 01 2C.
void append_be(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Gives an ICO payload as a bitmap in its icon form, not as a complete BMP file.
Bytes bitmap_entry(const plume::Image& picture) {
    plume::MemoryOutput out;
    plume::DibWriter(picture, {.icon = true, .format = "ICO"}).write(out);
    // The explicit move is needed, because returning a member of a local object would otherwise
    // copy the bytes.
    return std::move(out.bytes);
}
Bytes png_entry(const plume::Image& picture) { return plume::encode_to_memory(picture, "PNG"); }

// An ICO file: a directory of count entries pointing at the payloads; entries beyond the
// payloads repeat the last one's data.
Bytes ico_file(const std::vector<Bytes>& payloads, std::size_t count = 0) {
    // A count below the number of payloads is raised, so no payload is dropped. A count above zero
    // needs at least one payload to repeat.
    count = std::max(count, payloads.size());
    // The header takes 6 bytes and a directory entry 16, so the first payload starts at 6 + 16 *
    // count; with three entries that is byte 54.
    Bytes file(6 + 16 * count, 0);
    // Type 1 marks the file as an icon.
    put_le(file, 2, 1, 2);
    put_le(file, 4, static_cast<std::uint32_t>(count), 2);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i < payloads.size()) {
            // Taken before the insert, so it is the place where this payload begins. Entries past
            // the payloads leave it alone and so go on pointing at the last one.
            offset = file.size();
            file.insert(file.end(), payloads[i].begin(), payloads[i].end());
        }
        // The width and height bytes of the entry stay 0, so the sizes the tests expect have to
        // come from the payloads and not from the directory.
        const std::size_t entry = 6 + 16 * i, size = payloads[std::min(i, payloads.size() - 1)].size();
        put_le(file, entry + 4, 1, 2);
        // The entry gives 32 bits for an 8-bit picture too, so this field does not tell the two
        // depths apart.
        put_le(file, entry + 6, 32, 2);
        put_le(file, entry + 8, static_cast<std::uint32_t>(size), 4);
        put_le(file, entry + 12, static_cast<std::uint32_t>(offset), 4);
    }
    return file;
}

// The ICNS type of a square side ('ic99', a type of no fixed size, for the others).
const char* icns_type(int width, int height) {
    // Only square pictures of the listed sides get a type that fixes their size. A 300 x 200 or a
    // 1200 x 1200 picture falls through to the type at the end.
    if (width == height) {
        switch (width) {
            case 16: return "icp4";
            case 32: return "icp5";
            case 64: return "icp6";
            case 128: return "ic07";
            case 256: return "ic08";
            case 512: return "ic09";
            case 1024: return "ic10";
        }
    }
    return "ic99";
}

// One picture of an ICNS file. The type is given apart from the payload so that a test can make
// the two disagree.
struct IcnsEntry {
    // Has to point at four characters or more, as exactly four are copied into the file.
    const char* type;
    Bytes payload;
};

Bytes icns_file(const std::vector<IcnsEntry>& entries) {
    Bytes body;
    for (const IcnsEntry& e : entries) {
        body.insert(body.end(), e.type, e.type + 4);
        // The stored length includes the entry's own 8 bytes of type and length, so a payload of
        // 100 bytes is written as 108.
        append_be(body, static_cast<std::uint32_t>(e.payload.size() + 8));
        body.insert(body.end(), e.payload.begin(), e.payload.end());
    }
    Bytes file{'i', 'c', 'n', 's'};
    // The length of the whole file likewise counts its first 8 bytes. The body is built beforehand
    // because its size has to be known here.
    append_be(file, static_cast<std::uint32_t>(body.size() + 8));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// An ICNS file of PNG pictures in the given order, each in the type of its size, or with the
// types given.
Bytes icns_file(const std::vector<plume::Image>& pictures, const std::vector<const char*>& types = {}) {
    std::vector<IcnsEntry> entries;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const plume::Image& picture = pictures[i];
        // A type given by the caller wins; pictures past the end of the types get the one that
        // fits their size.
        entries.push_back({i < types.size() ? types[i] : icns_type(picture.width(), picture.height()), png_entry(picture)});
    }
    return icns_file(entries);
}

// A PNG entry whose header reads but whose compressed pixels are damaged.
Bytes damaged_png_entry(const plume::Image& picture) {
    Bytes png = png_entry(picture);
    // The - 1 leaves out the literal's closing null, which does not follow the chunk name in the
    // file.
    const auto idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1);
    const std::size_t at = static_cast<std::size_t>(idat - png.begin());
    // A PNG chunk stores its data length in the four bytes before its name, highest byte first.
    const std::uint32_t length = static_cast<std::uint32_t>(png[at - 4]) << 24 | png[at - 3] << 16 | png[at - 2] << 8 | png[at - 1];
    // The data starts 4 bytes after the name, and the byte in its middle is inverted: with a
    // length of 100 that is byte 50 of the data. The chunk's checksum no longer fits, while the
    // header chunk before it keeps the picture's size readable.
    png[at + 4 + length / 2] ^= 0xFF;
    return png;
}

// The file is closed when out goes out of scope, so the bytes are on disk before the window opens
// it.
void write_bytes(const QString& path, const Bytes& bytes) {
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

plume::Image rgba(int w, int h) { return pattern_image(plume::Mode::RGBA, w, h); }
// Writes a size the way the console lines do, for example "(32, 32)".
QString size(const plume::Image& image) { return QStringLiteral("(%1, %2)").arg(image.width()).arg(image.height()); }

}  // namespace

// The tests that open a file build its bytes in memory, send them through open() and compare the
// console lines it returns. check_document() then compares the document and the status note. The
// ranking and the fallback are tested by calling their functions directly.
class IconFramesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Quillmere> window;

    // Opens the file with the Open command; the console lines it printed.
    QStringList open(const QString& name, const Bytes& bytes) {
        const QString path = dir.filePath(name);
        write_bytes(path, bytes);
        // Made just before the open and kept until the lines are read, so it holds what this one
        // open printed.
        CaptureOutput output;
        const std::vector<SeenModal> seen = open_file(*window, path);
        // The file dialog is the one modal expected. The text of the last box is logged, so that
        // the comparison failing later can be explained.
        if (seen.size() != 1) qWarning() << "unexpected box:" << seen.back().text;
        return output.lines();
    }

    // The document is a copy of the picture (as "RGBA", no format name) and the note shows.
    void check_document(const plume::Image& picture, const QString& note) {
        // Leaves the helper before the image is dereferenced when the open left none.
        QVERIFY(window->current_image);
        const plume::Image& image = *window->current_image;
        QCOMPARE(image.width(), picture.width());
        QCOMPARE(image.height(), picture.height());
        // The expected picture is converted as well, so a source in another mode is compared by
        // the pixels it has as RGBA.
        QVERIFY(image.same_pixels(plume::convert(picture, plume::Mode::RGBA)));
        QCOMPARE(QString::fromStdString(image.format()), QString());
        QCOMPARE(window->statusBar()->currentMessage(), note);
    }

private slots:
    void init() {
        QVERIFY(dir.isValid());
        window = shown_window();
        QVERIFY(window);
    }
    void cleanup() { window.reset(); }

    void icns_ranking() {
        struct Case {
            int w, h, rank;
        };
        // Squares of 512, 256 and 128 have fixed high ranks, 1024 comes last among the squares,
        // and other squares rank by their side. So 1200 beats 512 (1200 against 1000), 16 beats
        // 1024 (16 against 1), and a picture that is not square gets 0.
        for (const Case c : {Case{1024, 1024, 1}, Case{512, 512, 1000}, Case{256, 256, 900}, Case{128, 128, 800},
                             Case{1200, 1200, 1200}, Case{16, 16, 16}, Case{300, 200, 0}, Case{512, 1024, 0}}) {
            QCOMPARE(frame_preference(c.w, c.h), c.rank);
        }
    }

    void ico_opens_at_its_largest_frame_data() {
        QTest::addColumn<std::vector<plume::Image>>("pictures");  // directory order
        QTest::addColumn<std::vector<int>>("walk");  // the order frames are found in
        QTest::addColumn<int>("chosen");
        const plume::Image grey = pattern_image(plume::Mode::L, 32, 32);
        QTest::newRow("16, 32, 48") << std::vector{rgba(16, 16), rgba(32, 32), rgba(48, 48)} << std::vector{0, 1, 2} << 2;
        // Both have 2048 pixels, so the area does not decide and the width does: 64 against 32.
        QTest::newRow("equal areas: the wider") << std::vector{rgba(32, 64), rgba(64, 32)} << std::vector{0, 1} << 1;
        // The walk finds the second entry first, so its order is not always that of the directory.
        QTest::newRow("one size: the 32-bit over the 8-bit") << std::vector{grey, rgba(32, 32)} << std::vector{1, 0} << 1;
        QTest::newRow("a single entry") << std::vector{rgba(24, 24)} << std::vector{0} << 0;
    }
    void ico_opens_at_its_largest_frame() {
        QFETCH(std::vector<plume::Image>, pictures);
        QFETCH(std::vector<int>, walk);
        QFETCH(int, chosen);
        std::vector<Bytes> payloads;
        for (const plume::Image& p : pictures) payloads.push_back(bitmap_entry(p));
        const QStringList lines = open(QStringLiteral("icon.ico"), ico_file(payloads));

        const plume::Image& best = pictures[static_cast<std::size_t>(chosen)];
        QStringList expected;
        // walk holds indexes into pictures, so the expected lines follow the order of finding and
        // not that of the file.
        for (int i : walk) expected << QStringLiteral("Found ICO size: ") + size(pictures[static_cast<std::size_t>(i)]);
        expected << QStringLiteral("Loaded ICO - using largest size: ") + size(best);
        QCOMPARE(lines, expected);
        check_document(best, QStringLiteral("Loaded ICO - found %1 sizes, using largest: %2x%3")
                                 .arg(pictures.size())
                                 .arg(best.width())
                                 .arg(best.height()));
    }

    void ico_walk_stops_at_a_broken_frame() {
        // Entry 2 points outside the file: the walk keeps what it found before it and tries
        // nothing after, although a plain open shows the readable 32 x 32 entry.
        Bytes bytes = ico_file({bitmap_entry(rgba(16, 16)), bitmap_entry(rgba(48, 48)), bitmap_entry(rgba(32, 32))});
        // The place is the 6 byte header, one whole entry of 16 and the offset field at 12 in the
        // next, so byte 34. The value written is the file's size, the first position past its end.
        put_le(bytes, 6 + 16 + 12, static_cast<std::uint32_t>(bytes.size()), 4);
        const QStringList lines = open(QStringLiteral("broken.ico"), bytes);
        QCOMPARE(lines, (QStringList{"Found ICO size: (16, 16)", "Loaded ICO - using largest size: (16, 16)"}));
        // The note counts the frames found before the break, not the three entries in the
        // directory.
        check_document(rgba(16, 16), QStringLiteral("Loaded ICO - found 1 sizes, using largest: 16x16"));
    }

    void ico_with_no_readable_frame_keeps_the_first_image() {
        // The first entry points outside the file, so the walk records nothing; the larger
        // entry a plain open decodes stays, with its format name.
        Bytes bytes = ico_file({bitmap_entry(rgba(16, 16)), bitmap_entry(rgba(32, 32))});
        // Byte 18 is the offset field of the first entry.
        put_le(bytes, 6 + 12, static_cast<std::uint32_t>(bytes.size()), 4);
        const QStringList lines = open(QStringLiteral("short.ico"), bytes);
        QCOMPARE(lines, QStringList{"ICO loading - no additional sizes found, using default: (32, 32)"});
        QVERIFY(window->current_image);
        QVERIFY(window->current_image->same_pixels(rgba(32, 32)));
        // A document made from a chosen frame has no format name; here the image of the plain open
        // is kept as it was, name included.
        QCOMPARE(QString::fromStdString(window->current_image->format()), QStringLiteral("ICO"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("ICO loaded at 32x32 (no multi-size data found)"));
    }

    // 65535 is the highest count the directory's 16-bit field can hold.
    void ico_of_65535_entries() {
        // Every entry but the first shares one 16 x 16 bitmap; the first is 20 x 20.
        const Bytes bytes = ico_file({bitmap_entry(rgba(20, 20)), bitmap_entry(rgba(16, 16))}, 65535);
        const QStringList lines = open(QStringLiteral("many.ico"), bytes);
        // One line for each of the 65535 entries and one for the choice.
        QCOMPARE(lines.size(), 65536);
        // The 20 x 20 entry is the only one of another size, which leaves 65534.
        QCOMPARE(lines.count(QStringLiteral("Found ICO size: (16, 16)")), 65534);
        QCOMPARE(lines.last(), QStringLiteral("Loaded ICO - using largest size: (20, 20)"));
        check_document(rgba(20, 20), QStringLiteral("Loaded ICO - found 65535 sizes, using largest: 20x20"));
    }

    void icns_opens_at_its_preferred_frame_data() {
        QTest::addColumn<std::vector<plume::Image>>("pictures");  // file order
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("suffix");
        const QString capped = QStringLiteral(" (display capped at 512px)");
        std::vector<plume::Image> all;
        // The 512 stands at index 4, before the 1024, so neither the last frame nor the largest
        // one is what gets chosen.
        for (int side : {16, 32, 128, 256, 512, 1024}) all.push_back(rgba(side, side));
        QTest::newRow("16 to 1024: 512") << all << 4 << QString();
        QTest::newRow("1024 and 16: 16") << std::vector{rgba(1024, 1024), rgba(16, 16)} << 1 << QString();
        // The suffix is expected when the chosen side is above 512, as here and for the 1200.
        QTest::newRow("1024 alone") << std::vector{rgba(1024, 1024)} << 0 << capped;
        QTest::newRow("300x200 and 256") << std::vector{rgba(300, 200), rgba(256, 256)} << 1 << QString();
        // Both rank 0, and among equal ranks the earlier frame stays.
        QTest::newRow("none square: the first") << std::vector{rgba(300, 200), rgba(200, 300)} << 0 << QString();
        QTest::newRow("1200 beside 512") << std::vector{rgba(512, 512), rgba(1200, 1200)} << 1 << capped;
        // Frames after the 20th are never looked at, not even a 512.
        std::vector<plume::Image> many;
        // The sides run from 10 to 29, so the best of the first twenty is index 19. The 512 added
        // next has index 20, just past the limit.
        for (int n = 0; n < 20; ++n) many.push_back(rgba(10 + n, 10 + n));
        many.push_back(rgba(512, 512));
        QTest::newRow("21 frames") << many << 19 << QString();
    }
    void icns_opens_at_its_preferred_frame() {
        QFETCH(std::vector<plume::Image>, pictures);
        QFETCH(int, chosen);
        QFETCH(QString, suffix);
        // The capital letters in the name show that the extension is recognised in either case.
        const QStringList lines = open(QStringLiteral("icon.ICNS"), icns_file(pictures));

        // The frame lines and the note count only the frames looked at: 20 for the row with 21
        // pictures.
        const std::size_t walked = std::min<std::size_t>(pictures.size(), 20);
        const plume::Image& best = pictures[static_cast<std::size_t>(chosen)];
        // The first load gives the first picture of the file, whichever frame is chosen
        // afterwards.
        QStringList expected{QStringLiteral("ICNS initial load: ") + size(pictures[0])};
        for (std::size_t n = 0; n < walked; ++n) expected << QStringLiteral("  Frame %1: ").arg(n) + size(pictures[n]);
        expected << QStringLiteral("Selected ICNS frame %1 at ").arg(chosen) + size(best);
        QCOMPARE(lines, expected);
        check_document(best, QStringLiteral("Loaded ICNS - selected %1x%2 from %3 frames")
                                 .arg(best.width())
                                 .arg(best.height())
                                 .arg(walked) +
                                 suffix);
    }

    // Damaged entries are skipped wherever they stand, each named in one line, and the best
    // whole entry opens. A line given as "prefix*" is matched by its start.
    void icns_skips_damaged_entries_data() {
        QTest::addColumn<std::vector<IcnsEntry>>("entries");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("chosen");  // entry index
        QTest::addColumn<int>("whole");   // frames recorded
        const QString wrong = QStringLiteral("ICNS entry 'ic09' is damaged: its picture is 64x64, not the 512x512 its type gives");
        // The 16, 32 and 128 entries are whole. The others fail in two ways: wrong_size already
        // when its header is held against its type, the bad ones only when their pixels are
        // decoded.
        const IcnsEntry p16{"icp4", png_entry(rgba(16, 16))}, p32{"icp5", png_entry(rgba(32, 32))},
            p128{"ic07", png_entry(rgba(128, 128))}, wrong_size{"ic09", png_entry(rgba(64, 64))},
            bad16{"icp4", damaged_png_entry(rgba(16, 16))}, bad512{"ic09", damaged_png_entry(rgba(512, 512))};
        // A damaged entry keeps its frame number, so the 32 x 32 is still frame 2 although only
        // two frames were recorded.
        QTest::newRow("a picture of the wrong size first")
            << std::vector{wrong_size, p16, p32}
            << QStringList{"ICNS initial load: (16, 16)", "  Frame 0 is damaged: " + wrong, "  Frame 1: (16, 16)",
                           "  Frame 2: (32, 32)", "Selected ICNS frame 2 at (32, 32)"}
            << 2 << 2;
        // The first decode passes over the damaged pixels; the walk reads sizes from the
        // headers and decodes only the frame it keeps, so that damage goes unnoticed there.
        QTest::newRow("damaged pixels first")
            << std::vector{bad16, p32, p128}
            << QStringList{"ICNS initial load: (32, 32)", "  Frame 0: (16, 16)", "  Frame 1: (32, 32)",
                           "  Frame 2: (128, 128)", "Selected ICNS frame 2 at (128, 128)"}
            << 2 << 3;
        // The 512 ranks 1000 and is tried first. When its pixels fail it is dropped, so three
        // frames read become two recorded, and the 128 with rank 800 follows. Its damage line
        // comes after the frame lines because the decode happens after the walk.
        QTest::newRow("damaged pixels first, of the preferred size")
            << std::vector{bad512, p32, p128}
            << QStringList{"ICNS initial load: (32, 32)", "  Frame 0: (512, 512)", "  Frame 1: (32, 32)",
                           "  Frame 2: (128, 128)", "  Frame 0 is damaged: ICNS entry 'ic09'*",
                           "Selected ICNS frame 2 at (128, 128)"}
            << 2 << 2;
        QTest::newRow("a picture of the wrong size in the middle")
            << std::vector{p16, wrong_size, p32}
            << QStringList{"ICNS initial load: (16, 16)", "  Frame 0: (16, 16)", "  Frame 1 is damaged: " + wrong,
                           "  Frame 2: (32, 32)", "Selected ICNS frame 2 at (32, 32)"}
            << 2 << 2;
        // Sizes come from the headers: the 512 is chosen, fails to decode and is passed over.
        QTest::newRow("damaged pixels in the middle, of the preferred size")
            << std::vector{p16, bad512, p32}
            << QStringList{"ICNS initial load: (16, 16)", "  Frame 0: (16, 16)", "  Frame 1: (512, 512)",
                           "  Frame 2: (32, 32)", "  Frame 1 is damaged: ICNS entry 'ic09'*",
                           "Selected ICNS frame 2 at (32, 32)"}
            << 2 << 2;
        // The frames before the damaged one are kept, so damage does not end the walk as it does
        // for ICO files.
        QTest::newRow("a picture of the wrong size last")
            << std::vector{p16, p32, wrong_size}
            << QStringList{"ICNS initial load: (16, 16)", "  Frame 0: (16, 16)", "  Frame 1: (32, 32)",
                           "  Frame 2 is damaged: " + wrong, "Selected ICNS frame 1 at (32, 32)"}
            << 1 << 2;
    }
    void icns_skips_damaged_entries() {
        QFETCH(std::vector<IcnsEntry>, entries);
        QFETCH(QStringList, expected);
        QFETCH(int, chosen);
        QFETCH(int, whole);
        const QStringList lines = open(QStringLiteral("damaged.icns"), icns_file(entries));
        // Compared first, so that the loop can use one index for both lists.
        QCOMPARE(lines.size(), expected.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& want = expected[i];
            if (want.endsWith(QLatin1Char('*'))) {
                // The star is cut off and only the beginning compared, which leaves the decoder
                // free in how it words the rest.
                QVERIFY2(lines[i].startsWith(want.chopped(1)), qPrintable(lines[i]));
            } else {
                QCOMPARE(lines[i], want);
            }
        }
        // The expected picture comes from the entry's own payload, so chosen has to name an entry
        // that is whole.
        const plume::Image best = plume::decode_from_memory(entries[static_cast<std::size_t>(chosen)].payload, "PNG");
        check_document(best, QStringLiteral("Loaded ICNS - selected %1x%2 from %3 frames")
                                 .arg(best.width())
                                 .arg(best.height())
                                 .arg(whole));
    }

    // No entry whole: with no header that reads the open itself fails (the ICNS box); with
    // headers that read but pixels that do not, the first decode fails (the plain box).
    void icns_with_no_whole_entry_fails_to_open() {
        const QString path = dir.filePath(QStringLiteral("broken.icns"));
        // The first entry has the wrong size for its type, and the second is three bytes, too
        // short even for a PNG signature.
        write_bytes(path, icns_file({{"ic09", png_entry(rgba(64, 64))}, {"ic07", {1, 2, 3}}}));
        // Stays in place over both opens, so that the last check covers the two of them.
        CaptureOutput output;
        // The button press is for the error box, which follows the file dialog and is therefore
        // seen[1].
        std::vector<SeenModal> seen = open_file(*window, path, {press(QMessageBox::Ok)});
        QCOMPARE(seen.size(), std::size_t{2});
        QCOMPARE(seen[1].title, QStringLiteral("ICNS Format Error"));
        // With several damaged entries the message names the first one.
        QVERIFY2(seen[1].text.startsWith(QStringLiteral("Error opening ICNS file: ICNS entry 'ic09' is damaged: its picture is "
                                                        "64x64, not the 512x512 its type gives\n\n")),
                 qPrintable(seen[1].text));
        QVERIFY(!window->current_image);

        // Opening for writing empties the file, so the same path now holds only the new entries.
        write_bytes(path, icns_file({{"ic09", png_entry(rgba(64, 64))}, {"icp4", damaged_png_entry(rgba(16, 16))}}));
        seen = open_file(*window, path, {press(QMessageBox::Ok)});
        QCOMPARE(seen.size(), std::size_t{2});
        QCOMPARE(seen[1].title, QStringLiteral("Error"));
        // The entry named is now the second: the first was ruled out by its size, and the decode
        // then failed on the only one left.
        QVERIFY2(seen[1].text.startsWith(QStringLiteral("Failed to open image:\nICNS entry 'icp4'")), qPrintable(seen[1].text));
        QVERIFY(!window->current_image);
        // Nothing was printed, not even the "initial load" line, so the frame selection was not
        // reached in either case.
        QCOMPARE(output.lines(), QStringList());
    }

    void failure_falls_back_to_the_first_image() {
        // The second open fails (the file is gone): the image as first opened comes back.
        plume::Image first = rgba(40, 30);
        // The name marks the image, so the check below can tell that it came back untouched and
        // not as an RGBA copy without a format.
        first.set_format("ICO");
        // No file of this name is ever written.
        const QString gone = dir.filePath(QStringLiteral("gone.ico"));
        {
            CaptureOutput output;
            // Called directly, because through the Open command a missing file would already fail
            // at the first load.
            const IconFrameChoice choice = select_icon_frame(gone, first);
            const QStringList lines = output.lines();
            QCOMPARE(lines.size(), 2);
            // The fixed text is 31 characters long, so a longer line means that a reason follows
            // it.
            QVERIFY2(lines[0].startsWith(QStringLiteral("ICO multi-size loading failed: ")) && lines[0].size() > 31,
                     qPrintable(lines[0]));
            QCOMPARE(lines[1], QStringLiteral("Using default ICO size: (40, 30)"));
            // The ICO fallback leaves no note, while the ICNS fallback below gives one with the
            // default size.
            QVERIFY(!choice.note);
            QVERIFY(choice.image.same_pixels(first));
            QCOMPARE(choice.image.format(), std::string("ICO"));
        }
        {
            CaptureOutput output;
            // The extension alone selects the ICNS route, as neither file exists. The new block
            // gives this call a capture of its own, without the ICO lines.
            const IconFrameChoice choice = select_icon_frame(dir.filePath(QStringLiteral("gone.icns")), first);
            const QStringList lines = output.lines();
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], QStringLiteral("ICNS initial load: (40, 30)"));
            // Start and end are checked separately, because the reason between them is the text of
            // the underlying error.
            QVERIFY2(lines[1].startsWith(QStringLiteral("ICNS frame selection failed: ")) &&
                         lines[1].endsWith(QStringLiteral(", using default")),
                     qPrintable(lines[1]));
            QCOMPARE(choice.note, std::optional<QString>(QStringLiteral("Loaded ICNS at 40x30 (default)")));
            QVERIFY(choice.image.same_pixels(first));
        }
    }
};

QTEST_MAIN(IconFramesTest)
#include "icon_frames_test.moc"
