// SPDX-License-Identifier: MIT
// What the user sees of an image: the screen conversion of each pixel mode, the placement
// of the picture in the view, and the title and status line.
#include <QLabel>
#include <QScrollArea>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>

#include "app/quillmere.h"
#include "document/display.h"
#include "document/status.h"
#include "plume/error.h"
#include "support.h"

namespace {

// Reads the picture as the label holds it, after any scaling, so x and y count pixels of the
// placed pixmap. They match image coordinates only when the picture is shown at its own size.
QColor shown_colour(const QLabel* label, int x, int y) { return label->pixmap().toImage().pixelColor(x, y); }

}  // namespace

// The tests work at two levels. Some call to_display_pixmap, fitted_pixmap or image_facts_text
// directly and need no file; the others write a PNG, open it in a real window and read back the
// label, the status bar or the title. Qt Test pairs a slot with the one of the same name ending in
// _data and runs it once per row, so the column names and types there must match the QFETCH lines.
class DisplayTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Built in init and destroyed in cleanup, so no image, message or flag carries over from one
    // test or row to the next. The directory is shared by the whole run, and rows that reuse a
    // file name overwrite the earlier file.
    std::unique_ptr<Quillmere> window;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Writes image as a PNG named name and opens it through the file dialog.
    void open_new(const plume::Image& image, const QString& name) {
        // The picture goes through PNG encoding and decoding, so the window shows what was read
        // from the file and not the object passed in.
        write_image(image, path(name), plume::SaveOptions{std::string("PNG"), {}, {}});
        const auto seen = open_file(*window, path(name));
        QCOMPARE(seen.size(), std::size_t{1});
        QVERIFY(window->current_image.has_value());
    }

private slots:
    // Qt Test calls this before each test function and again before each data row.
    void init() {
        QVERIFY(dir.isValid());
        window = shown_window();
        QVERIFY(window);
    }
    void cleanup() { window.reset(); }

    // One pixel of each mode and the colour it must show as. Only "RGBA" is composited over
    // white; grey with alpha goes through the plain conversion like every other mode.
    void converts_every_mode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<int>>("bands");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("RGB") << "RGB" << QList<int>{10, 20, 30} << QColor(10, 20, 30);
        QTest::newRow("L shows grey") << "L" << QList<int>{77} << QColor(77, 77, 77);
        // Compositing at alpha 0 keeps nothing of the red: 200 * 0 + 255 * 1 = 255 in that band,
        // and the other two also end at 255.
        QTest::newRow("RGBA transparent is white") << "RGBA" << QList<int>{200, 0, 0, 0} << QColor(255, 255, 255);
        QTest::newRow("RGBA opaque") << "RGBA" << QList<int>{200, 10, 0, 255} << QColor(200, 10, 0);
        // Compositing over white would give 255 here; the expected 40 shows that the alpha band is
        // dropped.
        QTest::newRow("LA ignores alpha") << "LA" << QList<int>{40, 0} << QColor(40, 40, 40);
        // Full magenta and yellow without cyan or black leave only red.
        QTest::newRow("CMYK") << "CMYK" << QList<int>{0, 255, 255, 0} << QColor(255, 0, 0);
        QTest::newRow("1") << "1" << QList<int>{255} << QColor(255, 255, 255);
    }
    void converts_every_mode() {
        QFETCH(QString, mode);
        QFETCH(QList<int>, bands);
        QFETCH(QColor, expected);
        QPixmap pixmap;
        {
            // The column holds int because the rows are written as QList<int>; the image takes one
            // byte per band, so row values must stay within 0 to 255.
            std::vector<std::uint8_t> values(bands.begin(), bands.end());
            const plume::Image image = solid_image(*plume::parse_mode(mode.toStdString()), 5, 3, values);
            pixmap = to_display_pixmap(image);
        }  // the image and its pixels are gone: the pixmap must hold its own copy
        QCOMPARE(pixmap.size(), QSize(5, 3));
        const QImage shown = pixmap.toImage();
        QCOMPARE(shown.pixelColor(0, 0), expected);
        // The corner opposite (0, 0) in a 5 by 3 picture, so the conversion has to reach the last
        // column and row.
        QCOMPARE(shown.pixelColor(4, 2), expected);
    }

    void palette_image_shows_its_colours() {
        plume::Image image(plume::Mode::P, 2, 1);
        image.set_palette(plume::Palette{{{0, 0, 0, 255}, {0, 128, 255, 255}}});
        // Pixels of this mode are palette indexes. Only the second is written, to pick entry 1;
        // the first is expected to read as index 0, which is black.
        image.mutable_data()[1] = 1;
        const QImage shown = to_display_pixmap(image)->toImage();
        QCOMPARE(shown.pixelColor(0, 0), QColor(0, 0, 0));
        QCOMPARE(shown.pixelColor(1, 0), QColor(0, 128, 255));
    }

    void rgba_file_is_shown_over_white() {
        plume::Image image = solid_image(plume::Mode::RGBA, 8, 6, {0, 0, 255, 255});
        std::uint8_t* corner = image.mutable_data();
        // Four bytes per pixel with alpha last, so index 3 is the alpha of the first pixel. Its
        // blue stays 255 and must not show through.
        corner[3] = 0;  // pixel (0, 0) fully transparent
        open_new(image, QStringLiteral("alpha.png"));
        QCOMPARE(shown_colour(window->image_label, 0, 0), QColor(255, 255, 255));
        QCOMPARE(shown_colour(window->image_label, 5, 5), QColor(0, 0, 255));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("alpha.png | 8x6 | RGBA | PNG | DPI: 72x72"));
    }

    void grey_file_is_shown_grey() {
        open_new(pattern_image(plume::Mode::L, 9, 4), QStringLiteral("grey.png"));
        // Gives 3 + 14 = 17 for the pixel at x = 3, y = 2. The expression has to agree with what
        // pattern_image writes for this mode.
        const int value = (3 + 7 * 2) & 0xff;
        QCOMPARE(shown_colour(window->image_label, 3, 2), QColor(value, value, value));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("grey.png | 9x4 | L | PNG | DPI: 72x72"));
    }

    // 90 % of the view with halves rounded up: a view 1005 pixels wide leaves 904.5, so 905.
    void fits_ninety_percent_of_the_view_data() {
        QTest::addColumn<int>("extra_width");
        QTest::addColumn<int>("extra_height");
        QTest::addColumn<bool>("scaled");
        QTest::newRow("exactly the available size") << 0 << 0 << false;
        QTest::newRow("one pixel wider") << 1 << 0 << true;
        QTest::newRow("one pixel taller") << 0 << 1 << true;
        QTest::newRow("smaller") << -100 << -100 << false;
    }
    void fits_ninety_percent_of_the_view() {
        QFETCH(int, extra_width);
        QFETCH(int, extra_height);
        QFETCH(bool, scaled);
        window->resize(1005, 768);
        // Lets the resize and the layout that follows it take effect before the scroll area is
        // measured.
        QCoreApplication::processEvents();
        // The fixed 905 below holds only for a view exactly this wide.
        QCOMPARE(window->scroll_area->width(), 1005);
        const int view_height = window->scroll_area->height();
        // The height is measured because the view gets only part of the window's 768 pixels.
        // Adding 0.5 before floor rounds halves up, the rule the width follows too: 904.5 + 0.5 =
        // 905.
        const QSize available(905, static_cast<int>(std::floor(view_height * 0.9 + 0.5)));

        const QSize own(available.width() + extra_width, available.height() + extra_height);
        // Opened after the resize, since the placement depends on the size of the view at that
        // moment.
        open_new(solid_image(plume::Mode::RGB, own.width(), own.height(), {90, 90, 90}), QStringLiteral("fit.png"));
        const QSize shown = window->image_label->pixmap().size();
        QCOMPARE(window->current_pixmap->size(), own);  // the full-size pixmap is kept
        if (!scaled) {
            QCOMPARE(shown, own);
        } else {
            QVERIFY(shown.width() <= available.width() && shown.height() <= available.height());
            // Scaling keeps the proportions, so usually just one side meets the limit exactly.
            // Without this check a picture shrunk too far would pass.
            QVERIFY(shown.width() == available.width() || shown.height() == available.height());
        }
    }

    // Format comes from the content, so these PNG files open; their names put them in the
    // icon box, whatever their size.
    void icon_names_are_shown_in_a_128_box_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("own");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("small ico enlarged") << "small.ico" << QSize(16, 16) << QSize(128, 128);
        // The longer side decides the scale: 300 becomes 128, and 200 * 128 / 300 = 85.3 becomes
        // 85.
        QTest::newRow("large icns reduced, any case") << "large.ICNS" << QSize(300, 200) << QSize(128, 85);
    }
    void icon_names_are_shown_in_a_128_box() {
        QFETCH(QString, name);
        QFETCH(QSize, own);
        QFETCH(QSize, shown);
        open_new(pattern_image(plume::Mode::RGB, own.width(), own.height()), name);
        QCOMPARE(window->image_label->pixmap().size(), shown);
        QCOMPARE(window->current_pixmap->size(), own);
    }

    void status_line_rounds_resolution_data() {
        QTest::addColumn<int>("kind");  // 0 none, 1 pair, 2 single real, 3 text
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<QString>("shown");
        QTest::newRow("absent") << 0 << 0.0 << 0.0 << "72x72";
        // Cutting off the fraction would show 299, so this row demands real rounding.
        QTest::newRow("almost 300") << 1 << 299.9994 << 299.9994 << "300x300";
        QTest::newRow("half to even below") << 1 << 72.5 << 72.5 << "72x72";
        // A half goes to the even neighbour: 73.5 up to 74, 300.5 down to 300. Rounding halves up
        // would give 301.
        QTest::newRow("half to even above") << 1 << 73.5 << 300.5 << "74x300";
        // A single number is shown once, without an "x"; the y column is unused for this kind.
        QTest::newRow("single number") << 2 << 96.5 << 0.0 << "96";
        QTest::newRow("text") << 3 << 0.0 << 0.0 << "unknown";
    }
    void status_line_rounds_resolution() {
        QFETCH(int, kind);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(QString, shown);
        open_new(solid_image(plume::Mode::RGB, 4, 3, {1, 2, 3}), QStringLiteral("dpi.png"));
        plume::Metadata& info = window->current_image->info();
        // The value is set in memory because PNG stores resolution as whole pixels per metre,
        // which cannot hold a value such as 72.5 dpi exactly. Erasing first leaves kind 0 with no
        // entry, which shows as 72x72.
        info.erase(plume::key::dpi);
        if (kind == 1) info[plume::key::dpi] = plume::RealPair{x, y};
        if (kind == 2) info[plume::key::dpi] = x;
        if (kind == 3) info[plume::key::dpi] = std::string("unknown");
        window->update_status();
        QCOMPARE(window->windowTitle(), QStringLiteral("dpi.png - Quillmere - Brackenholt"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("dpi.png | 4x3 | RGB | PNG | DPI: ") + shown);
    }

    // A resolution that cannot be rounded: the status step fails and keeps the old texts;
    // inside the refresh of an edit it only prints, and the edit goes on without a box.
    void resolution_that_cannot_be_rounded() {
        open_new(solid_image(plume::Mode::RGB, 6, 2, {1, 2, 3}), QStringLiteral("nan.png"));
        const QString status = window->statusBar()->currentMessage();
        // Not-a-number has no nearest integer, so rounding the first value has to fail although
        // the second is ordinary.
        window->current_image->info()[plume::key::dpi] =
            plume::RealPair{std::numeric_limits<double>::quiet_NaN(), 72.0};
        QVERIFY_THROWS_EXCEPTION(plume::Error, window->update_status());
        QCOMPARE(window->statusBar()->currentMessage(), status);

        // The script expects no dialogs, so the empty list checked below proves that the edit
        // raised none.
        ModalScript script({});
        find_action(*window, QStringLiteral("Rotate 90° Clockwise"))->trigger();
        QVERIFY(script.seen().empty());
        // The swapped sides show that the picture was refreshed even though the status step
        // failed.
        QCOMPARE(window->image_label->pixmap().size(), QSize(2, 6));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Rotated 90°"));
    }

    // The facts beside the status line outlive timed messages and menu hints, follow every
    // refresh and go with the image.
    void facts_stay_beside_the_status_line() {
        QLabel* facts = window->image_facts;
        QVERIFY(facts != nullptr);
        QVERIFY(facts->text().isEmpty());
        window->resize(1024, 768);
        open_new(solid_image(plume::Mode::RGB, 3000, 2000, {9, 9, 9}), QStringLiteral("big.png"));
        // Taken from the placed width because the view's height, and with it the zoom, varies with
        // the platform's style. A width of 900 would give 30.
        const int zoom = qRound(100.0 * window->image_label->pixmap().width() / 3000);
        const QString expected = QStringLiteral("3000 x 2000 · RGB · %1 %").arg(zoom);
        QCOMPARE(facts->text(), expected);

        find_action(*window, QStringLiteral("Rotate 90° Clockwise"))->trigger();
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Rotated 90°"));
        // Worked out again after the turn: the image is now 2000 wide and taller than before, so
        // the view may allow a different zoom.
        const QString turned = QStringLiteral("2000 x 3000 · RGB · %1 %")
                                   .arg(qRound(100.0 * window->image_label->pixmap().width() / 2000));
        QCOMPARE(facts->text(), turned);
        QStatusTipEvent hover(QStringLiteral("Open an image"));  // what a hovered menu entry sends
        QApplication::sendEvent(window.get(), &hover);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Open an image"));
        // Braces are needed: with round brackets this line would declare a function. An empty tip
        // clears the message, as when the pointer leaves a menu entry.
        QStatusTipEvent leave{QString()};
        QApplication::sendEvent(window.get(), &leave);
        QVERIFY(window->statusBar()->currentMessage().isEmpty());  // the line itself stays empty
        QVERIFY(facts->isVisible());
        QCOMPARE(facts->text(), turned);

        // The rotation counts as an unsaved change; clearing the flag keeps that out of the
        // closing tested here.
        window->has_unsaved_changes = false;
        find_action(*window, QStringLiteral("Close Image"))->trigger();
        QVERIFY(facts->text().isEmpty());
    }

    void facts_text_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QString>("text");
        QTest::newRow("reduced") << QSize(6000, 4000) << QSize(900, 600) << "6000 x 4000 · RGB · 15 %";
        QTest::newRow("own size") << QSize(640, 480) << QSize(640, 480) << "640 x 480 · RGB · 100 %";
        QTest::newRow("icon enlarged") << QSize(16, 16) << QSize(128, 128) << "16 x 16 · RGB · 800 %";
        // 40 / 16000 is 0.25 %, which would round to 0; the text never goes below 1 %.
        QTest::newRow("tiny zoom is 1 %") << QSize(16000, 100) << QSize(40, 1) << "16000 x 100 · RGB · 1 %";
        // A default QSize is invalid and stands for a picture not yet placed, so the zoom part is
        // left out.
        QTest::newRow("not placed") << QSize(5, 5) << QSize() << "5 x 5 · RGB";
    }
    void facts_text() {
        QFETCH(QSize, image);
        QFETCH(QSize, shown);
        QFETCH(QString, text);
        QCOMPARE(image_facts_text(image, "RGB", shown), text);
    }

    // The placed picture comes from Plume's reduction, not Qt's: it must still look like
    // Qt's smooth scaling of the whole picture.
    void reduced_picture_matches_a_smooth_scale() {
        plume::Image image(plume::Mode::RGB, 1200, 800);
        std::uint8_t* p = image.mutable_data();
        for (int y = 0; y < 800; ++y) {
            for (int x = 0; x < 1200; ++x, p += 3) {
                // A ramp from 0 at the left edge to 255 at x = 1199; green does the same
                // downwards. Smooth ramps and hard-edged squares together test both kinds of
                // content.
                p[0] = static_cast<std::uint8_t>(x * 255 / 1199);
                p[1] = static_cast<std::uint8_t>(y * 255 / 799);
                p[2] = ((x / 100 + y / 100) % 2) ? 230 : 20;  // hard edges
            }
        }
        const DisplayPixmap screen = to_display_pixmap(image);
        // Both results are brought to three bytes per pixel so that they can be compared byte by
        // byte. 1200 by 800 fits 300 by 200 exactly, a reduction by four.
        const QImage ours = fitted_pixmap(screen, QSize(300, 200)).toImage().convertToFormat(QImage::Format_RGB888);
        const QImage qts = screen->scaled(300, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               .toImage()
                               .convertToFormat(QImage::Format_RGB888);
        QCOMPARE(ours.size(), qts.size());
        double total = 0;
        for (int y = 0; y < 200; ++y) {
            // 900 is 300 pixels times three channels; any padding at the end of a scan line is
            // left out.
            for (int x = 0; x < 900; ++x) total += std::abs(ours.constScanLine(y)[x] - qts.constScanLine(y)[x]);
        }
        // The mean difference per channel must stay below 3 of 255 levels. Exact equality is not
        // asked for, as the two filters may differ slightly, mainly at the hard edges.
        QVERIFY2(total / (200 * 900) < 3.0, qPrintable(QString::number(total / (200 * 900))));
    }

    // 16-bit grey ("I") is scaled down for the screen only when it uses more than 8 bits;
    // the image keeps its values.
    void sixteen_bit_grey_is_shown_as_it_is_data() {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QList<int>>("shown");
        // The expected values follow v * 255 / 65535 rounded to nearest: 32768 gives 127.5 and so
        // 128, 1000 gives 3.89 and so 4. Keeping just the high byte would turn 1000 into 3.
        QTest::newRow("16-bit range") << QList<int>{0, 32768, 65535, 1000} << QList<int>{0, 128, 255, 4};
        QTest::newRow("within 8 bits stays") << QList<int>{0, 77, 255, 200} << QList<int>{0, 77, 255, 200};
    }
    void sixteen_bit_grey_is_shown_as_it_is() {
        QFETCH(QList<int>, values);
        QFETCH(QList<int>, shown);
        plume::Image image(plume::Mode::I, 4, 1);
        // This mode keeps each pixel as a 32-bit integer, while the image hands out its buffer as
        // bytes.
        auto* data = reinterpret_cast<std::int32_t*>(image.mutable_data());
        for (int i = 0; i < 4; ++i) data[i] = values[i];
        open_new(image, QStringLiteral("deep.png"));
        QCOMPARE(window->current_image->mode(), plume::Mode::I);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(shown_colour(window->image_label, i, 0), QColor(shown[i], shown[i], shown[i]));
            // The stored numbers must come back unscaled, even in the row where the screen shows
            // reduced ones.
            QCOMPARE(reinterpret_cast<const std::int32_t*>(window->current_image->data())[i], values[i]);
        }
    }

    // A command that hands over a finished QPixmap instead of the Plume form gets the same
    // placement.
    void placed_alike_from_a_given_pixmap() {
        open_new(solid_image(plume::Mode::RGB, 3000, 2000, {50, 60, 70}), QStringLiteral("given.png"));
        const QSize fast = window->image_label->pixmap().size();
        // Makes sure that the picture really was reduced; otherwise the size comparison below
        // would prove little.
        QVERIFY(fast.width() < 3000);
        const QPixmap full = *window->current_pixmap;
        // Assigning a plain QPixmap replaces the stored display form, so the next refresh has only
        // the finished pixels to scale from.
        window->current_pixmap = full;
        window->update_image_display();
        QCOMPARE(window->image_label->pixmap().size(), fast);
        QCOMPARE(shown_colour(window->image_label, 10, 10), QColor(50, 60, 70));
    }
};

// Supplies main with the application object that widgets need and runs the slots. The .moc include
// after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(DisplayTest)
#include "display_test.moc"
