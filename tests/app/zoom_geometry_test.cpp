// SPDX-License-Identifier: MIT
// The zoom geometry of the main view as plain values: the steps, scroll positions kept inside
// the picture, the image pixels a part of the zoomed picture needs, and where the point under
// the view's centre goes after an edit.
#include <QTest>

#include "document/zoom.h"

// The data tables below store their values by meta type, so each type of our own, or std::optional
// of one, used in addColumn() and QFETCH is declared here.
Q_DECLARE_METATYPE(Zoom)
Q_DECLARE_METATYPE(std::optional<Zoom>)
Q_DECLARE_METATYPE(std::optional<QTransform>)

namespace {

// Returns an optional and not a plain Zoom because a value streamed into a data row must have
// exactly the column's type.
std::optional<Zoom> step(int num, int den) { return Zoom{num, den}; }

}  // namespace

// Each x_data() function fills the table for the test x(), which runs once per row. The functions
// under test take plain numbers, rectangles and sizes, so no window or image is needed, and
// expected values can be worked out by hand from a zoom's fraction num/den.
class ZoomGeometryTest : public QObject {
    Q_OBJECT

private slots:
    void steps_run_from_a_sixteenth_to_sixteen() {
        QCOMPARE(ZOOM_STEPS.front(), (Zoom{1, 16}));
        QCOMPARE(ZOOM_STEPS.back(), (Zoom{16, 1}));
        // Strictly ascending, so no step appears twice and a neighbour is always a real change of
        // size.
        for (std::size_t i = 1; i < ZOOM_STEPS.size(); ++i) QVERIFY(ZOOM_STEPS[i - 1].value() < ZOOM_STEPS[i].value());
    }

    // From any zoom, the fitted picture's included, to the neighbouring steps.
    void next_steps_data() {
        QTest::addColumn<double>("zoom");
        // An empty optional means that there is no further step in that direction.
        QTest::addColumn<std::optional<Zoom>>("above");
        QTest::addColumn<std::optional<Zoom>>("below");
        QTest::newRow("actual size") << 1.0 << step(3, 2) << step(2, 3);
        // Without a tolerance, 1/1 itself would count as the step below, and zooming out would
        // seem to do nothing.
        QTest::newRow("a hair off 100 % counts as 100 %") << 1.0 + 1e-12 << step(3, 2) << step(2, 3);
        // 0.3 lies between 1/4 (0.25) and 1/3 (0.333), so both neighbours are real steps.
        QTest::newRow("fitted between steps") << 0.3 << step(1, 3) << step(1, 4);
        QTest::newRow("two thirds") << 2.0 / 3 << step(1, 1) << step(1, 2);
        QTest::newRow("smallest step") << 1.0 / 16 << step(1, 12) << std::optional<Zoom>();
        // A picture fitted below the range can only go up, and lands on the smallest step first;
        // 32.0 in the last row is the mirror case and comes back to 16.
        QTest::newRow("below the smallest") << 0.01 << step(1, 16) << std::optional<Zoom>();
        QTest::newRow("largest step") << 16.0 << std::optional<Zoom>() << step(12, 1);
        QTest::newRow("an icon above the largest") << 32.0 << std::optional<Zoom>() << step(16, 1);
    }
    void next_steps() {
        QFETCH(double, zoom);
        QFETCH(std::optional<Zoom>, above);
        QFETCH(std::optional<Zoom>, below);
        QCOMPARE(zoom_step_above(zoom), above);
        QCOMPARE(zoom_step_below(zoom), below);
    }

    void zoomed_sides_data() {
        QTest::addColumn<int>("side");
        QTest::addColumn<Zoom>("zoom");
        QTest::addColumn<int>("device");
        QTest::newRow("actual") << 1001 << Zoom{1, 1} << 1001;
        QTest::newRow("x4") << 7 << Zoom{4, 1} << 28;
        // 7 * 3 / 2 = 10.5 gives 11, and in the next row 7 / 2 = 3.5 gives 4. Further down, 10 * 2
        // / 3 = 6.67 gives 7.
        QTest::newRow("x1.5 rounds up") << 7 << Zoom{3, 2} << 11;
        QTest::newRow("half rounds up") << 7 << Zoom{1, 2} << 4;
        QTest::newRow("two thirds") << 10 << Zoom{2, 3} << 7;
        // 3 / 16 would round to 0, and a picture without a side could not be shown.
        QTest::newRow("at least one") << 3 << Zoom{1, 16} << 1;
        QTest::newRow("no overflow") << 100000 << Zoom{16, 1} << 1600000;
    }
    void zoomed_sides() {
        QFETCH(int, side);
        QFETCH(Zoom, zoom);
        QFETCH(int, device);
        QCOMPARE(zoomed_side(side, zoom), device);
    }

    void widget_size_limit() {
        // The limit is on the zoomed size in logical pixels, and Qt allows a widget 16777215 a
        // side. 12000 * 16 = 192000 fits, 1100000 * 16 = 17600000 does not, and at device pixel
        // ratio 2 the same picture needs 8800000 and fits.
        QVERIFY(zoom_fits(QSize(12000, 8000), Zoom{16, 1}, 1.0));
        QVERIFY(!zoom_fits(QSize(1100000, 10), Zoom{16, 1}, 1.0));
        QVERIFY(zoom_fits(QSize(1100000, 10), Zoom{16, 1}, 2.0));  // half as many logical pixels
    }

    // Reductions to a screenful or less are made whole.
    void reduced_whole_or_in_tiles_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<Zoom>("zoom");
        QTest::addColumn<bool>("whole");
        // 12000x8000 at 1/8 comes to 1500x1000, still made whole; at 1/6 it is about 2000x1333,
        // which is too much. The 24 MP rows reach the same two results, so the size of the output
        // decides and not that of the image.
        QTest::newRow("100 MP at 12.5 %") << QSize(12000, 8000) << Zoom{1, 8} << true;
        QTest::newRow("100 MP at 16.7 %") << QSize(12000, 8000) << Zoom{1, 6} << false;
        QTest::newRow("24 MP at 25 %") << QSize(6000, 4000) << Zoom{1, 4} << true;
        QTest::newRow("24 MP at 33.3 %") << QSize(6000, 4000) << Zoom{1, 3} << false;
        QTest::newRow("small at 50 %") << QSize(300, 200) << Zoom{1, 2} << true;
        // As small as the row above, yet false: at 1/1 nothing is reduced.
        QTest::newRow("never from 100 % up") << QSize(300, 200) << Zoom{1, 1} << false;
    }
    void reduced_whole_or_in_tiles() {
        QFETCH(QSize, image);
        QFETCH(Zoom, zoom);
        QFETCH(bool, whole);
        QCOMPARE(reduced_whole(image, zoom), whole);
    }

    // The scroll position that keeps a picture point under the anchor, never past an edge.
    void scroll_keeping_a_point_data() {
        QTest::addColumn<double>("point");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("anchor");
        QTest::addColumn<int>("content");
        QTest::addColumn<int>("viewport");
        QTest::addColumn<int>("scroll");
        // The position is point * scale - anchor: 500 * 2 - 300 = 700.
        QTest::newRow("middle") << 500.0 << 2.0 << 300.0 << 4000 << 600 << 700;
        QTest::newRow("past the start") << 10.0 << 2.0 << 300.0 << 4000 << 600 << 0;
        // 1990 * 2 - 300 = 3680, held at content - viewport = 4000 - 600 = 3400. In the row above,
        // 10 * 2 - 300 = -280 is held at 0.
        QTest::newRow("past the end") << 1990.0 << 2.0 << 300.0 << 4000 << 600 << 3400;
        QTest::newRow("content smaller than the view") << 100.0 << 1.0 << 50.0 << 400 << 600 << 0;
        // 333.3 * 1.5 = 499.95, which has to be rounded and not cut down to 499.
        QTest::newRow("rounded") << 333.3 << 1.5 << 0.0 << 4000 << 600 << 500;
        QTest::newRow("logical pixels at ratio 2") << 1000.0 << 0.5 << 100.0 << 1000 << 300 << 400;
    }
    void scroll_keeping_a_point() {
        QFETCH(double, point);
        QFETCH(double, scale);
        QFETCH(double, anchor);
        QFETCH(int, content);
        QFETCH(int, viewport);
        QFETCH(int, scroll);
        QCOMPARE(scroll_keeping(point, scale, anchor, content, viewport), scroll);
    }

    void clamping_scroll() {
        QCOMPARE(clamp_scroll(-5, 1000, 300), 0);
        QCOMPARE(clamp_scroll(200, 1000, 300), 200);
        QCOMPARE(clamp_scroll(900, 1000, 300), 700);
        // Content smaller than the view would put the upper limit at 200 - 300 = -100; the lower
        // limit 0 must win.
        QCOMPARE(clamp_scroll(50, 200, 300), 0);
    }

    // Nearest neighbour: device pixel d shows image pixel floor(d / zoom).
    void source_of_a_device_rect_data() {
        QTest::addColumn<QRect>("device");
        QTest::addColumn<Zoom>("zoom");
        QTest::addColumn<QRect>("source");
        const QSize image(100, 50);
        QTest::newRow("actual size") << QRect(10, 5, 20, 10) << Zoom{1, 1} << QRect(10, 5, 20, 10);
        QTest::newRow("x4 on block edges") << QRect(40, 20, 8, 4) << Zoom{4, 1} << QRect(10, 5, 2, 1);
        // Columns 41 to 48 divided by 4 fall on image pixels 10 to 12, rows 22 to 25 on 5 and 6. A
        // block that is cut still needs its whole image pixel, hence 3x2 and not 2x1.
        QTest::newRow("x4 cutting blocks") << QRect(41, 22, 8, 4) << Zoom{4, 1} << QRect(10, 5, 3, 2);
        // Device columns 0, 1, 2, 3 show image columns 0, 0, 1, 2, so four columns need three;
        // rows 0, 1, 2 show 0, 0, 1.
        QTest::newRow("x1.5") << QRect(0, 0, 4, 3) << Zoom{3, 2} << QRect(0, 0, 3, 2);
        QTest::newRow("x16 last pixel") << QRect(1590, 790, 10, 10) << Zoom{16, 1} << QRect(99, 49, 1, 1);
        QTest::newRow("clipped to the image") << QRect(90, 40, 30, 30) << Zoom{1, 1} << QRect(90, 40, 10, 10);
        QTest::newRow("empty") << QRect() << Zoom{2, 1} << QRect();
    }
    void source_of_a_device_rect() {
        QFETCH(QRect, device);
        QFETCH(Zoom, zoom);
        QFETCH(QRect, source);
        // The size must stay the one the rows were worked out for: "x16 last pixel" and "clipped
        // to the image" depend on its edges.
        QCOMPARE(source_rect(device, zoom, QSize(100, 50)), source);
    }

    // A reduction starts on the zoom's grid, a few device pixels out for the filter, and keeps
    // exactly the zoom between its source and its output.
    void reduction_boxes_data() {
        QTest::addColumn<QRect>("device");
        QTest::addColumn<Zoom>("zoom");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("source");
        QTest::addColumn<QRect>("output");
        // Four device pixels are added on each side: 100 to 120 becomes 96 to 124, and the source
        // is twice that, 192 to 248.
        QTest::newRow("half, inside") << QRect(100, 50, 20, 10) << Zoom{1, 2} << QSize(1000, 500)
                                      << QRect(192, 92, 56, 36) << QRect(96, 46, 28, 18);
        // Nothing can be added before 0, so only the far side grows: 10 + 4 = 14.
        QTest::newRow("half, at the start") << QRect(0, 0, 10, 10) << Zoom{1, 2} << QSize(1000, 500)
                                            << QRect(0, 0, 28, 28) << QRect(0, 0, 14, 14);
        // 100 / 3 is not whole, so the output ends at 34 and its source at 102, two columns beyond
        // the image.
        QTest::newRow("third, past the right edge repeats it") << QRect(30, 0, 4, 4) << Zoom{1, 3} << QSize(100, 100)
                                                              << QRect(78, 0, 24, 24) << QRect(26, 0, 8, 8);
        // At 2/3 only even device positions fall on whole image pixels. 11 - 4 = 7 moves out to 6,
        // whose source is 6 * 3 / 2 = 9; the right end 16 + 4 = 20 is even already.
        QTest::newRow("two thirds, on even device pixels") << QRect(11, 3, 5, 4) << Zoom{2, 3} << QSize(300, 300)
                                                           << QRect(9, 0, 21, 18) << QRect(6, 0, 14, 12);
        QTest::newRow("sixteenth, whole picture") << QRect(0, 0, 63, 32) << Zoom{1, 16} << QSize(1000, 500)
                                                  << QRect(0, 0, 1008, 512) << QRect(0, 0, 63, 32);
    }
    void reduction_boxes() {
        QFETCH(QRect, device);
        QFETCH(Zoom, zoom);
        QFETCH(QSize, image);
        QFETCH(QRect, source);
        QFETCH(QRect, output);
        const Reduction reduction = reduction_for(device, zoom, image);
        QCOMPARE(reduction.source, source);
        QCOMPARE(reduction.output, output);
        QVERIFY(reduction.output.contains(device));
        // Multiplied crosswise to stay in whole numbers: at 2/3, 21 * 2 = 14 * 3. A ratio that was
        // only nearly right would shift the pixels of neighbouring tiles against each other.
        QCOMPARE(reduction.source.width() * zoom.num, reduction.output.width() * zoom.den);
        QCOMPARE(reduction.source.left() * zoom.num, reduction.output.left() * zoom.den);
    }

    // The point under the view's centre after an edit.
    void points_follow_edits_data() {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QSize>("after");
        QTest::addColumn<std::optional<QTransform>>("moved");
        QTest::addColumn<QPointF>("followed");
        const QSize before(400, 300);
        using plume::Transpose;
        // Points are positions between the edges, not pixel indices, so sides are subtracted
        // without a -1. A clockwise turn takes (x, y) to (300 - y, x), here (250, 100); the
        // counter-clockwise one gives (y, 400 - x) = (50, 300).
        QTest::newRow("turned clockwise") << QPointF(100, 50) << QSize(300, 400)
                                          << std::optional(transpose_move(Transpose::Rotate90Clockwise, before))
                                          << QPointF(250, 100);
        QTest::newRow("turned counter-clockwise") << QPointF(100, 50) << QSize(300, 400)
                                                  << std::optional(transpose_move(Transpose::Rotate90CounterClockwise, before))
                                                  << QPointF(50, 300);
        QTest::newRow("half turn") << QPointF(100, 50) << before << std::optional(transpose_move(Transpose::Rotate180, before))
                                   << QPointF(300, 250);
        QTest::newRow("mirrored") << QPointF(100, 50) << before
                                  << std::optional(transpose_move(Transpose::FlipLeftRight, before)) << QPointF(300, 50);
        QTest::newRow("upside down") << QPointF(100, 50) << before
                                     << std::optional(transpose_move(Transpose::FlipTopBottom, before)) << QPointF(100, 250);
        QTest::newRow("cropped, point kept") << QPointF(100, 50) << QSize(200, 100)
                                             << std::optional(QTransform::fromTranslate(-50, -20)) << QPointF(50, 30);
        // The translation gives (-40, 270), outside the 200x100 result, and each coordinate is
        // held at its nearest edge.
        QTest::newRow("cropped away: nearest edge") << QPointF(10, 290) << QSize(200, 100)
                                                    << std::optional(QTransform::fromTranslate(-50, -20)) << QPointF(0, 100);
        // No transform means that the point is scaled with the sides: 100 * 200 / 400 = 50 and 50
        // * 150 / 300 = 25.
        QTest::newRow("resized: same place relative") << QPointF(100, 50) << QSize(200, 150) << std::optional<QTransform>()
                                                      << QPointF(50, 25);
    }
    void points_follow_edits() {
        QFETCH(QPointF, point);
        QFETCH(QSize, after);
        QFETCH(std::optional<QTransform>, moved);
        QFETCH(QPointF, followed);
        // The size before the edit has to match the one used in points_follow_edits_data().
        QCOMPARE(follow_point(point, QSize(400, 300), after, moved), followed);
    }
};

// Runs without a GUI application: rectangles, points and transforms are plain values, so no
// display is needed. A test that makes a widget or pixmap would not work here.
QTEST_GUILESS_MAIN(ZoomGeometryTest)
#include "zoom_geometry_test.moc"
