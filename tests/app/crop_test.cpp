// SPDX-License-Identifier: MIT
// The crop selection: its geometry as plain rectangles, the widget driven with the mouse, the
// dialog, and the Crop command on the real window.
#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "app/quillmere.h"
#include "edit/crop_dialog.h"
#include "edit/crop_geometry.h"
#include "edit/crop_widget.h"
#include "edit/fit_pixmap.h"
#include "support.h"

// QTest stores test table cells in QVariant, so the enum has to be a registered metatype before
// addColumn and QFETCH can carry it. The macro must stay at global scope, ahead of the first use.
Q_DECLARE_METATYPE(CropHandle)

namespace {

// The selection as the widget draws it, in widget coordinates.
QRect screen_rect(const CropWidget& widget) {
    // The display rectangle counts from the top-left of the scaled picture, which the widget draws
    // centred, so the centring offset is added. A 400 x 200 picture in a 400 x 300 widget has
    // offset (0, 50), and its full selection becomes (0, 50, 400, 200).
    return widget.get_display_rect().translated(centred_offset(widget.size(), widget.display_pixmap.size()));
}

// A plain white picture makes painted overlays measurable: any other colour in a grab comes from
// the widget.
QPixmap white_pixmap(int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::white);
    return pixmap;
}

// A widget shown on its own at a fixed size.
std::unique_ptr<CropWidget> shown_widget(const QPixmap& pixmap, QSize size) {
    // The result is null when the window is never exposed within QTest's default wait, so a caller
    // must QVERIFY the pointer before using it.
    auto widget = std::make_unique<CropWidget>(pixmap);
    widget->resize(size);
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget.get())) return nullptr;
    return widget;
}

// Positions are in the widget's own coordinates. The whole gesture is one press, two moves and one
// release, and the signal count in dragging_with_the_mouse relies on exactly two moves.
void drag(QWidget* widget, QPoint from, QPoint to) {
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, from);
    // Two steps: each restarts from the drag's start, so only the last one counts.
    QTest::mouseMove(widget, from + (to - from) / 2);
    QTest::mouseMove(widget, to);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, to);
}

// Black at alpha 150 over white.
bool is_shaded(QColor c) { return std::abs(c.red() - 105) <= 1 && c.red() == c.green() && c.green() == c.blue(); }

// The limits are loose, so the test does not hang on one exact shade or on slight blending at the
// edge of a line.
bool is_yellow(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() < 60; }

// Gives null both when the dialog holds no button box and when the box lacks the requested button.
QPushButton* dialog_button(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog->findChild<QDialogButtonBox*>();
    return box != nullptr ? box->button(which) : nullptr;
}

}  // namespace

// QTest runs each private slot as a test. A slot with a matching _data slot runs once per row of
// that table, and QFETCH looks the cells up by column name and type, so names and types must agree
// in both. The tests go from pure geometry functions to the bare widget, then the dialog, then the
// command on a full window. Each builds its own objects, so no state passes from one to the next.
class CropTest : public QObject {
    Q_OBJECT

private slots:
    // ---- geometry ----

    void handle_hit_test_data() {
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<CropHandle>("handle");
        // left 100, right 299, top 100, bottom 199; centre (199, 149)
        const QRect d(100, 100, 200, 100);
        QTest::newRow("top-left corner") << d << QPoint(100, 100) << CropHandle::TopLeft;
        // The offset from the corner is (-8, -6) and 64 + 36 = 100, exactly 10 squared. A handle
        // therefore catches the mouse within a radius of 10, boundary included, even outside the
        // selection.
        QTest::newRow("disc reaches past the square") << d << QPoint(92, 94) << CropHandle::TopLeft;
        QTest::newRow("disc boundary included") << d << QPoint(110, 100) << CropHandle::TopLeft;
        // Eleven pixels along the top edge is beyond the radius of 10, but the point still lies in
        // the selection, so the press moves the whole rectangle.
        QTest::newRow("just past the disc, inside") << d << QPoint(111, 100) << CropHandle::Move;
        // One pixel further up than the accepted point: 64 + 49 = 113 is more than 100, and with
        // the point outside the selection nothing is grabbed.
        QTest::newRow("just past the disc, outside") << d << QPoint(92, 93) << CropHandle::None;
        QTest::newRow("top-right") << d << QPoint(305, 95) << CropHandle::TopRight;
        QTest::newRow("bottom-left") << d << QPoint(100, 199) << CropHandle::BottomLeft;
        QTest::newRow("bottom-right") << d << QPoint(299, 199) << CropHandle::BottomRight;
        QTest::newRow("top midpoint") << d << QPoint(199, 91) << CropHandle::Top;
        QTest::newRow("bottom midpoint") << d << QPoint(205, 199) << CropHandle::Bottom;
        QTest::newRow("left midpoint") << d << QPoint(100, 149) << CropHandle::Left;
        // Right is at 299, so 309 is exactly 10 away and still counts.
        QTest::newRow("right midpoint") << d << QPoint(309, 149) << CropHandle::Right;
        // Column 299 is the last one inside, as QRect::right() is left + width - 1. The point is
        // 20 from the corner and 29 from the midpoint, too far for either handle.
        QTest::newRow("edge of the selection is inside") << d << QPoint(299, 120) << CropHandle::Move;
        QTest::newRow("outside") << d << QPoint(320, 149) << CropHandle::None;
        // 12 x 12: every disc overlaps its neighbours; the earlier one in the order wins.
        const QRect small(100, 100, 12, 12);  // right 111, bottom 111, centre (105, 105)
        // The top midpoint (105, 100) is only 2 away and the corner 3, so the choice goes by the
        // fixed order and not by the nearest centre.
        QTest::newRow("corner beats top midpoint") << small << QPoint(103, 100) << CropHandle::TopLeft;
        // The right midpoint (111, 105) is 1 away and the corner (111, 100) is 4 away, yet the
        // corner is chosen.
        QTest::newRow("corner beats right midpoint") << small << QPoint(111, 104) << CropHandle::TopRight;
        QTest::newRow("bottom-left beats bottom midpoint") << small << QPoint(104, 111) << CropHandle::BottomLeft;
        // 29 x 29, centre (114, 114): (108, 108) is near both midpoints but no corner.
        QTest::newRow("top beats left") << QRect(100, 100, 29, 29) << QPoint(108, 108) << CropHandle::Top;
    }
    void handle_hit_test() {
        QFETCH(QRect, selection);
        QFETCH(QPoint, pos);
        QFETCH(CropHandle, handle);
        // Arguments are the selection and the mouse position in one common coordinate system; no
        // widget is involved.
        QCOMPARE(handle_at(selection, pos), handle);
    }

    void drag_step_data() {
        QTest::addColumn<CropHandle>("handle");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        // Picture at (10, 20), 400 x 300: right 409, bottom 319. Start: left 110, right 209,
        // top 120, bottom 199.
        QTest::newRow("right out") << CropHandle::Right << QPoint(50, 7) << QRect(QPoint(110, 120), QPoint(259, 199));
        // The edges keep a distance of 10: 110 + 10 = 120. As both edge columns belong to the
        // rectangle, the smallest selection is 11 pixels wide.
        QTest::newRow("right stops 10 from left") << CropHandle::Right << QPoint(-500, 0)
                                                  << QRect(QPoint(110, 120), QPoint(120, 199));
        // 209 + 900 is cut to 409, the last column of the picture, not to 410.
        QTest::newRow("right cut at the picture") << CropHandle::Right << QPoint(900, 0)
                                                  << QRect(QPoint(110, 120), QPoint(409, 199));
        // Here the dragged edge gives way, not the fixed one: left stops at 209 - 10 = 199.
        QTest::newRow("left stops 10 from right") << CropHandle::Left << QPoint(500, 0)
                                                  << QRect(QPoint(199, 120), QPoint(209, 199));
        QTest::newRow("left cut at the picture") << CropHandle::Left << QPoint(-500, 3)
                                                 << QRect(QPoint(10, 120), QPoint(209, 199));
        QTest::newRow("top ignores dx") << CropHandle::Top << QPoint(30, -40) << QRect(QPoint(110, 80), QPoint(209, 199));
        QTest::newRow("top stops 10 from bottom") << CropHandle::Top << QPoint(0, 500)
                                                  << QRect(QPoint(110, 189), QPoint(209, 199));
        // The picture's last row is 20 + 300 - 1 = 319.
        QTest::newRow("bottom cut at the picture") << CropHandle::Bottom << QPoint(0, 500)
                                                   << QRect(QPoint(110, 120), QPoint(209, 319));
        QTest::newRow("top-left both edges") << CropHandle::TopLeft << QPoint(-20, 15)
                                             << QRect(QPoint(90, 135), QPoint(209, 199));
        QTest::newRow("top-right") << CropHandle::TopRight << QPoint(5, -5) << QRect(QPoint(110, 115), QPoint(214, 199));
        QTest::newRow("bottom-left") << CropHandle::BottomLeft << QPoint(5, 5) << QRect(QPoint(115, 120), QPoint(209, 204));
        // Width and height are limited independently, so a corner can hit both stops at once:
        // right 110 + 10 = 120 and bottom 120 + 10 = 130.
        QTest::newRow("bottom-right both stops") << CropHandle::BottomRight << QPoint(-900, -900)
                                                 << QRect(QPoint(110, 120), QPoint(120, 130));
        // A move keeps the size, so the rows from here on use the position and size form of QRect
        // instead of two corners.
        QTest::newRow("move") << CropHandle::Move << QPoint(20, -10) << QRect(130, 110, 100, 80);
        QTest::newRow("move against left") << CropHandle::Move << QPoint(-500, 0) << QRect(10, 120, 100, 80);
        // The furthest x that keeps the full width in the picture is 10 + 400 - 100 = 310. The
        // rectangle slides up to the border and is not cut.
        QTest::newRow("move against right") << CropHandle::Move << QPoint(500, 0) << QRect(310, 120, 100, 80);
        QTest::newRow("move against top") << CropHandle::Move << QPoint(0, -500) << QRect(110, 20, 100, 80);
        // Both axes are limited separately: x as in the row above for the right side, y at 20 +
        // 300 - 80 = 240.
        QTest::newRow("move against bottom-right") << CropHandle::Move << QPoint(900, 900) << QRect(310, 240, 100, 80);
    }
    void drag_step() {
        QFETCH(CropHandle, handle);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        // The leading :: is needed because this slot has the same name as the free function and
        // would hide it. The delta is the total way from the start of the drag, and it is applied
        // to the starting rectangle.
        QCOMPARE(::drag_step(handle, QRect(110, 120, 100, 80), delta, QRect(10, 20, 400, 300)), expected);
    }

    void scale_round_trips_truncate() {
        // s = 0.5: a display rectangle comes back exactly.
        QCOMPARE(display_to_crop(QRect(101, 40, 51, 30), 0.5), QRect(202, 80, 102, 60));
        QCOMPARE(crop_to_display(QRect(202, 80, 102, 60), 0.5), QRect(101, 40, 51, 30));
        // 800 wide shown 402 wide: the whole picture shows 401 wide and is stored back 798 wide.
        const double s = 402.0 / 800.0;
        // Scaled sizes are truncated: 800 * s in floating point ends just under 402 and loses its
        // last column.
        QCOMPARE(crop_to_display(QRect(0, 0, 800, 600), s).width(), 401);
        // The way back truncates too: 401 / 0.5025 is about 798.01, so two picture columns are
        // lost in a round trip.
        QCOMPARE(display_to_crop(QRect(0, 0, 401, 301), s).width(), 798);
        // Enlarged 12 times, the 11-pixel minimum on screen is under one picture pixel: the
        // selection still keeps one.
        QCOMPARE(display_to_crop(QRect(24, 36, 11, 11), 12.0), QRect(2, 3, 1, 1));
    }

    void shading_covers_exactly_the_outside_data() {
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<QList<QRect>>("bands");
        const QRect picture(10, 20, 400, 300);
        // With the selection covering the picture there is nothing to shade, and the list is empty
        // rather than holding empty rectangles.
        QTest::newRow("whole picture") << picture << QList<QRect>{};
        QTest::newRow("one column short") << QRect(10, 20, 399, 300) << QList<QRect>{QRect(409, 20, 1, 300)};
        // The bands come in the order top, bottom, left, right. The first two span the full
        // picture width and the side ones only the selection's height, so no pixel belongs to two
        // bands. An overlap would darken translucent shading twice.
        QTest::newRow("inside") << QRect(110, 120, 100, 80)
                                << QList<QRect>{QRect(10, 20, 400, 100), QRect(10, 200, 400, 120),
                                                QRect(10, 120, 100, 80), QRect(210, 120, 200, 80)};
        // Sides without a gap give no band: only bottom and right remain, still in the fixed
        // order.
        QTest::newRow("flush top-left") << QRect(10, 20, 100, 80)
                                        << QList<QRect>{QRect(10, 100, 400, 220), QRect(110, 20, 300, 80)};
    }
    void shading_covers_exactly_the_outside() {
        QFETCH(QRect, selection);
        QFETCH(QList<QRect>, bands);
        const std::vector<QRect> got = shading_bands(selection, QRect(10, 20, 400, 300));
        // The comparison covers the order of the bands as well as their geometry.
        QCOMPARE(QList<QRect>(got.begin(), got.end()), bands);
    }

    // Every fit has exactly the size Qt's aspect-ratio scaling gives, whether it is served
    // from the reduced copy kept by an earlier fit or from the full picture.
    void fitter_keeps_exact_sizes() {
        QPixmap full(2000, 1000);
        full.fill(Qt::white);
        {
            // The inner scope ends the painter before the pixmap is handed on. The black left half
            // and white right half show whether a fit keeps the whole picture in its place.
            QPainter painter(&full);
            painter.fillRect(0, 0, 1000, 1000, Qt::black);
        }
        PictureFitter fitter(full);
        const QSize screen(500, 500);  // the kept copy: 500 x 250
        // The boxes jump between results above and below the 500 x 250 copy. For example (1176,
        // 708) gives 1176 x 588, then (400, 400) gives 400 x 200, so small and large fits follow
        // each other on one fitter.
        for (const QSize box : {QSize(1176, 708), QSize(400, 400), QSize(333, 777), QSize(499, 250), QSize(600, 600),
                                QSize(4000, 4000), QSize(3, 900)}) {
            const QPixmap fitted = fitter.fit(box, screen);
            QCOMPARE(fitted.size(), full.size().scaled(box, Qt::KeepAspectRatio));
            const QImage image = fitted.toImage();
            const int y = image.height() / 2;
            // A quarter and three quarters across lie well away from the black and white border,
            // where smoothing could mix the colours. Even the 3 x 1 result works, with columns 0
            // and 2.
            QCOMPARE(QColor(image.pixel(image.width() / 4, y)), QColor(Qt::black));
            QCOMPARE(QColor(image.pixel(image.width() * 3 / 4, y)), QColor(Qt::white));
        }
        QCOMPARE(fitter.fit(QSize(1, 1), screen).size(), QSize(1, 1));  // never 0 high
        QCOMPARE(fitter.fit(QSize(2000, 1000), screen).cacheKey(), full.cacheKey());  // own size: the picture itself
    }

    // ---- the widget ----

    void widget_scales_to_fit_and_never_shrinks_below_it() {
        auto widget = shown_widget(white_pixmap(200, 100), QSize(400, 300));
        QVERIFY(widget);
        // The smaller ratio decides: 400 / 200 = 2 against 300 / 100 = 3.
        QCOMPARE(widget->display_pixmap.size(), QSize(400, 200));
        QCOMPARE(widget->scale_factor, 2.0);
        // The stored selection is in picture pixels, whatever the scale, and starts as the whole
        // picture.
        QCOMPARE(widget->crop_rect, QRect(0, 0, 200, 100));
        QCOMPARE(screen_rect(*widget), QRect(0, 50, 400, 200));
        // The minimum follows the display size. This is what keeps the widget from shrinking
        // later, and lets a scroll area around it show scroll bars.
        QCOMPARE(widget->minimumSize(), QSize(400, 200));
        QCOMPARE(widget->sizeHint(), QSize(400, 200));

        // Now the height decides: 300 / 100 = 3 against 900 / 200 = 4.5. The spare 300 columns are
        // split, which puts the picture at x = 150.
        widget->resize(900, 300);
        QCOMPARE(widget->display_pixmap.size(), QSize(600, 300));
        QCOMPARE(widget->scale_factor, 3.0);
        QCOMPARE(widget->minimumSize(), QSize(600, 300));
        QCOMPARE(screen_rect(*widget), QRect(150, 0, 600, 300));
        widget->resize(100, 100);  // held at the last display size
        QCOMPARE(widget->size(), QSize(600, 300));
    }

    void dragging_with_the_mouse_data() {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRect>("stored");
        // 200 x 100 shown 400 x 200 at (0, 50), s = 2; the selection starts as (50, 25, 100, 50),
        // on screen left 100, right 299, top 100, bottom 199.
        QTest::newRow("top-left") << QPoint(100, 100) << QPoint(60, 80) << QRect(30, 15, 120, 60);
        QTest::newRow("top-right") << QPoint(299, 100) << QPoint(339, 120) << QRect(50, 35, 120, 40);
        QTest::newRow("bottom-left") << QPoint(100, 199) << QPoint(120, 239) << QRect(60, 25, 90, 70);
        QTest::newRow("bottom-right") << QPoint(299, 199) << QPoint(259, 189) << QRect(50, 25, 80, 45);
        // The sideways part of the drag, -49, has no effect on a top edge.
        QTest::newRow("top") << QPoint(199, 100) << QPoint(150, 60) << QRect(50, 5, 100, 70);
        // The bottom edge stops at the picture's last screen row, 249. That leaves 150 rows on
        // screen, or 75 in the picture.
        QTest::newRow("bottom") << QPoint(199, 199) << QPoint(199, 600) << QRect(50, 25, 100, 75);
        QTest::newRow("left") << QPoint(100, 149) << QPoint(0, 149) << QRect(0, 25, 150, 50);
        QTest::newRow("right") << QPoint(299, 149) << QPoint(319, 170) << QRect(50, 25, 110, 50);
        // On screen the selection stops at 11 pixels wide, and 11 / 2 = 5.5 is truncated to 5.
        QTest::newRow("right past left stops") << QPoint(299, 149) << QPoint(0, 149) << QRect(50, 25, 5, 50);
        QTest::newRow("move") << QPoint(200, 150) << QPoint(180, 170) << QRect(40, 35, 100, 50);
        QTest::newRow("move against left") << QPoint(200, 150) << QPoint(-400, 150) << QRect(0, 25, 100, 50);
        QTest::newRow("move against right") << QPoint(200, 150) << QPoint(900, 150) << QRect(100, 25, 100, 50);
        QTest::newRow("move against top") << QPoint(200, 150) << QPoint(200, -90) << QRect(50, 0, 100, 50);
        QTest::newRow("move against bottom") << QPoint(200, 150) << QPoint(200, 900) << QRect(50, 50, 100, 50);
    }
    void dragging_with_the_mouse() {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QRect, stored);
        auto widget = shown_widget(white_pixmap(200, 100), QSize(400, 300));
        QVERIFY(widget);
        // Set after the widget is shown and before the spy exists, so that the spy counts only
        // what the drag emits.
        widget->crop_rect = QRect(50, 25, 100, 50);
        QSignalSpy changed(widget.get(), &CropWidget::cropChanged);

        drag(widget.get(), from, to);
        QCOMPARE(widget->crop_rect, stored);
        // The signal comes for each step even when the selection stays put. In "move against left"
        // the halfway step already reaches the border and the second step gives the same
        // rectangle, yet the count is still 2.
        QCOMPARE(changed.count(), 2);  // once per move
        QCOMPARE(changed.last().at(0).toRect(), stored);

        // Released: moving on changes nothing more.
        QTest::mouseMove(widget.get(), to + QPoint(7, 7));
        QCOMPARE(widget->crop_rect, stored);
    }

    void press_outside_or_with_another_button_changes_nothing() {
        auto widget = shown_widget(white_pixmap(200, 100), QSize(400, 300));
        QVERIFY(widget);
        widget->crop_rect = QRect(50, 25, 100, 50);
        QSignalSpy changed(widget.get(), &CropWidget::cropChanged);
        // The press decides: it grabs no handle, so the later move into the selection starts
        // nothing.
        drag(widget.get(), QPoint(30, 60), QPoint(200, 150));  // on the picture, outside every disc
        drag(widget.get(), QPoint(200, 20), QPoint(200, 150));  // beside the picture
        // This press is inside the selection, where the left button would start a move, so only
        // the button makes the difference.
        QTest::mousePress(widget.get(), Qt::RightButton, Qt::NoModifier, QPoint(200, 150));
        QTest::mouseMove(widget.get(), QPoint(250, 180));
        QTest::mouseRelease(widget.get(), Qt::RightButton, Qt::NoModifier, QPoint(250, 180));
        QCOMPARE(widget->crop_rect, QRect(50, 25, 100, 50));
        QCOMPARE(changed.count(), 0);
    }

    void idle_cursor_follows_the_handles() {
        auto widget = shown_widget(white_pixmap(200, 100), QSize(400, 300));
        QVERIFY(widget);
        // Without mouse tracking Qt sends move events only while a button is down, and the idle
        // cursor would never change.
        QVERIFY(widget->hasMouseTracking());
        widget->crop_rect = QRect(50, 25, 100, 50);
        // Opposite corners share a diagonal cursor and opposite edges a straight one. The last two
        // points are inside the selection, away from the handles, and on the picture outside it.
        const std::vector<std::pair<QPoint, Qt::CursorShape>> cases{
            {QPoint(100, 100), Qt::SizeFDiagCursor}, {QPoint(299, 199), Qt::SizeFDiagCursor},
            {QPoint(299, 100), Qt::SizeBDiagCursor}, {QPoint(100, 199), Qt::SizeBDiagCursor},
            {QPoint(199, 100), Qt::SizeVerCursor},   {QPoint(199, 199), Qt::SizeVerCursor},
            {QPoint(100, 149), Qt::SizeHorCursor},   {QPoint(299, 149), Qt::SizeHorCursor},
            {QPoint(150, 130), Qt::SizeAllCursor},   {QPoint(30, 60), Qt::ArrowCursor}};
        for (const auto& [pos, shape] : cases) {
            QTest::mouseMove(widget.get(), pos);
            QCOMPARE(widget->cursor().shape(), shape);
        }
    }

    // 800 wide shown 402 wide: the whole-picture selection is one pixel short on screen, and
    // the first step of any drag, even of the top edge, stores what the screen shows.
    void picture_shown_402_wide() {
        auto widget = shown_widget(white_pixmap(800, 600), QSize(402, 400));
        QVERIFY(widget);
        QCOMPARE(widget->display_pixmap.width(), 402);
        const QRect d = screen_rect(*widget);
        // One less than the displayed width, through the truncation checked in
        // scale_round_trips_truncate.
        QCOMPARE(d.width(), 401);
        const QImage before = widget->grab().toImage();
        const int x0 = centred_offset(widget->size(), widget->display_pixmap.size()).x();
        // The last column is shaded where the dashed outline leaves gaps; the one before it,
        // inside the selection, nowhere.
        int shaded_last = 0;
        int shaded_inside = 0;
        // Twenty rows are left out at each end to keep clear of the corner handles.
        for (int y = d.top() + 20; y < d.bottom() - 20; ++y) {
            // Offset 401 is the last of the 402 displayed columns, just beyond the selection,
            // which ends at offset 400.
            shaded_last += is_shaded(QColor(before.pixel(x0 + 401, y))) ? 1 : 0;
            shaded_inside += is_shaded(QColor(before.pixel(x0 + 398, y))) ? 1 : 0;
        }
        QVERIFY2(shaded_last > 20, qPrintable(QString::number(shaded_last)));
        QCOMPARE(shaded_inside, 0);

        // The press lands on the top midpoint, so the step that follows has no reason of its own
        // to alter the width.
        QTest::mousePress(widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(d.center().x(), d.top()));
        QTest::mouseMove(widget.get(), QPoint(d.center().x(), d.top() + 1));
        // The step converts the whole screen rectangle back, not just the dragged edge: 401
        // columns on screen become 798 in the picture.
        QCOMPARE(widget->crop_rect.width(), 798);
        QTest::mouseRelease(widget.get(), Qt::LeftButton);
    }

    void paints_shading_outline_and_handles() {
        auto widget = shown_widget(white_pixmap(200, 100), QSize(400, 300));
        QVERIFY(widget);
        const QImage whole = widget->grab().toImage();
        QCOMPARE(QColor(whole.pixel(150, 150)), QColor(Qt::white));  // nothing shaded at first

        widget->crop_rect = QRect(50, 25, 100, 50);  // screen: left 100, right 299, top 100, bottom 199
        widget->update();
        const QImage image = widget->grab().toImage();
        const auto at = [&image](int x, int y) { return QColor(image.pixel(x, y)); };
        // The points cover the bands above, below, left and right of the selection, and the last
        // two are opposite corner pixels of the picture, which starts at y = 50.
        for (const QPoint p : {QPoint(50, 60), QPoint(200, 80), QPoint(50, 150), QPoint(350, 150), QPoint(200, 240),
                               QPoint(399, 249), QPoint(0, 50)})
            QVERIFY2(is_shaded(at(p.x(), p.y())), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
        for (const QPoint p : {QPoint(150, 130), QPoint(250, 170), QPoint(120, 150)})
            QCOMPARE(at(p.x(), p.y()), QColor(Qt::white));
        // Beside the picture the widget paints nothing of it.
        QVERIFY(!is_shaded(at(200, 20)));

        // Dashed yellow outline: yellow along the top edge between the handles, with gaps.
        int yellow = 0;
        // The range lies between the corner handle at x = 100 and the midpoint at x = 199. Rows 99
        // and 100 are both accepted, as the line may be drawn on either.
        for (int x = 110; x < 190; ++x) yellow += is_yellow(at(x, 100)) || is_yellow(at(x, 99)) ? 1 : 0;
        // A solid line would score 80, so the upper limit proves there are gaps and the lower one
        // that there is a line.
        QVERIFY2(yellow > 20 && yellow < 70, qPrintable(QString::number(yellow)));
        // Handles: white squares with yellow borders at the corners and midpoints.
        for (const QPoint c : handle_centres(QRect(100, 100, 200, 100))) {
            QCOMPARE(at(c.x(), c.y()), QColor(Qt::white));
            // Five pixels left of the centre falls on the square's border.
            QVERIFY2(is_yellow(at(c.x() - 5, c.y())), qPrintable(QStringLiteral("%1,%2").arg(c.x()).arg(c.y())));
        }
    }

    // ---- the dialog ----

    void dialog_layout_and_maximised_every_time() {
        Quillmere window;  // its style sheet reaches the dialog, as in use
        CropDialog dialog(white_pixmap(300, 200), &window);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Crop Image"));
        QCOMPARE(dialog.minimumSize(), QSize(600, 400));
        QCOMPARE(dialog.size(), QSize(1200, 800));
        QCOMPARE(dialog.crop_info->text(),
                 QStringLiteral("Crop Area: 300 x 200 pixels (X: 0, Y: 0) - Original Image Coordinates"));
        QVERIFY(dialog.findChild<QScrollArea*>()->widgetResizable());
        QCOMPARE(dialog.crop_widget->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QVERIFY(dialog_button(&dialog, QDialogButtonBox::Ok) && dialog_button(&dialog, QDialogButtonBox::Cancel));

        dialog.show();
        // The window system may apply the maximised state later, so the check is retried while
        // events run. The same holds for the enlarged picture in the next check.
        QTRY_VERIFY(dialog.isMaximized());
        QTRY_VERIFY(dialog.crop_widget->display_pixmap.width() > 300);  // enlarged to the room it has
        const QSize shown = dialog.crop_widget->display_pixmap.size();
        // Beside the picture the dark backdrop shows, not the light default palette.
        const QPoint offset = centred_offset(dialog.crop_widget->size(), shown);
        // Halfway into the empty margin, at the side of the picture if there is one there,
        // otherwise above it.
        const QPoint beside = offset.x() > 1 ? QPoint(offset.x() / 2, dialog.crop_widget->height() / 2)
                                             : QPoint(dialog.crop_widget->width() / 2, offset.y() / 2);
        // Without a margin the sampled point would lie on the picture and the backdrop check would
        // mean nothing.
        QVERIFY(offset.x() > 1 || offset.y() > 1);
        // The grab shows the whole dialog, so the point is mapped from widget to dialog
        // coordinates.
        const QColor backdrop = dialog.grab().toImage().pixelColor(dialog.crop_widget->mapTo(&dialog, beside));
        QVERIFY2(backdrop.lightness() < 80, qPrintable(backdrop.name()));
        dialog.showNormal();
        QVERIFY(!dialog.isMaximized());
        // Never smaller than it was: a smaller window brings scroll bars instead.
        QVERIFY(dialog.crop_widget->display_pixmap.width() >= shown.width());
        QCOMPARE(dialog.crop_widget->minimumSize(), dialog.crop_widget->display_pixmap.size());
        // The dialog was back at normal size, so being maximised after a second show proves that
        // each show does it, not just the first.
        dialog.hide();
        dialog.show();
        QTRY_VERIFY(dialog.isMaximized());
    }

    // ---- the command ----

    void crop_command_data() {
        QTest::addColumn<QString>("how");  // "drag", "untouched", "cancel", "escape"
        QTest::newRow("drag then OK") << "drag";
        QTest::newRow("OK untouched") << "untouched";
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
    }
    void crop_command() {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const std::unique_ptr<Quillmere> shown = shown_window();
        QVERIFY(shown);
        Quillmere& window = *shown;
        const plume::Image original = pattern_image(plume::Mode::RGB, 120, 80);
        const QString file = dir.filePath(QStringLiteral("pattern.png"));
        write_image(original, file);
        QCOMPARE(open_file(window, file).size(), std::size_t{1});

        bool maximised = false;
        QString info_before;
        QString info_after;
        QRect chosen;
        // The script must exist before the Crop button is clicked, as it answers the dialog opened
        // by that click. Results go into the locals above and are checked afterwards, because a
        // failing QVERIFY in here would return from the lambda only and not from the test.
        ModalScript script({[&](QWidget* modal) {
            auto* dialog = qobject_cast<CropDialog*>(modal);
            // If a different modal window turns up, it is cancelled so that the test can go on to
            // fail in its checks.
            if (dialog == nullptr) return cancel()(modal);
            maximised = QTest::qWaitFor([dialog] { return dialog->isMaximized(); });
            QTest::qWait(20);  // let the maximised layout settle
            info_before = dialog->crop_info->text();
            if (how == QLatin1String("drag")) {
                const QRect d = screen_rect(*dialog->crop_widget);
                // One pixel in: QTest takes a position of (0, 0) to mean the widget's centre.
                const QPoint corner = d.topLeft() + QPoint(1, 1);
                drag(dialog->crop_widget, corner, corner + QPoint(d.width() / 4, d.height() / 3));
                // The corner from d still serves, since the first drag moved the top and left
                // edges and not these.
                drag(dialog->crop_widget, d.bottomRight(), d.bottomRight() - QPoint(d.width() / 5, d.height() / 6));
            }
            info_after = dialog->crop_info->text();
            // Read before a button closes the dialog, as the pointer is not used after this step.
            chosen = dialog->get_crop_rect();
            if (how == QLatin1String("cancel")) {
                QTest::mouseClick(dialog_button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
            } else if (how == QLatin1String("escape")) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else {
                QTest::mouseClick(dialog_button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
            }
        }});
        click_button(window, QStringLiteral("Crop"));
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].title, QStringLiteral("Crop Image"));
        QVERIFY(maximised);
        QCOMPARE(info_before, QStringLiteral("Crop Area: 120 x 80 pixels (X: 0, Y: 0) - Original Image Coordinates"));
        // The label must follow the drags: it has to equal the text made from the final rectangle.
        QCOMPARE(info_after, crop_info_text(chosen));

        // Both ways of leaving must keep the picture, the undo stack and the unsaved flag as they
        // were.
        if (how == QLatin1String("cancel") || how == QLatin1String("escape")) {
            QVERIFY(window.current_image->same_pixels(original));
            QVERIFY(window.undo_stack.empty());
            QVERIFY(!window.has_unsaved_changes);
            return;
        }
        if (how == QLatin1String("drag")) {
            // The last pixel of the 120 x 80 picture is (119, 79), so strict limits on four sides
            // prove that both drags took hold.
            QVERIFY2(chosen.x() > 0 && chosen.y() > 0 && chosen.right() < 119 && chosen.bottom() < 79,
                     qPrintable(crop_info_text(chosen)));
        } else {
            // OK without a drag still counts as a crop: the checks below expect an undo entry and
            // unsaved changes for it too.
            QCOMPARE(chosen, QRect(0, 0, 120, 80));
        }
        const plume::Image& image = *window.current_image;
        QCOMPARE(QSize(image.width(), image.height()), chosen.size());
        // Comparing pixels at the selection's offset catches a crop of the right size taken from
        // the wrong place.
        for (const QPoint p : {QPoint(0, 0), QPoint(chosen.width() - 1, chosen.height() - 1), QPoint(3, 2)})
            QCOMPARE(pixel(image, p.x(), p.y()), pixel(original, chosen.x() + p.x(), chosen.y() + p.y()));
        // The cached pixmap and the label are separate from the image, and each has to be
        // refreshed after a crop.
        QCOMPARE(window.current_pixmap->size(), chosen.size());
        QCOMPARE(window.image_label->pixmap().size(), chosen.size());
        QCOMPARE(window.undo_stack.size(), std::size_t{1});
        // The undo entry holds the picture from before the crop, which the Undo at the end brings
        // back.
        QVERIFY(window.undo_stack[0].same_pixels(original));
        QVERIFY(window.has_unsaved_changes);
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("Cropped to %1x%2").arg(chosen.width()).arg(chosen.height()));
        window.update_status();  // the crop has no format name
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("pattern.png | %1x%2 | RGB | Unknown | DPI: 72x72").arg(chosen.width()).arg(chosen.height()));

        find_action(window, QStringLiteral("Undo"))->trigger();
        QVERIFY(window.current_image->same_pixels(original));
    }

    // A 3 x 3 picture shown enlarged dozens of times: dragging edges onto their opposites
    // stops at one picture pixel, so the crop is never empty.
    void tiny_picture_never_crops_to_nothing() {
        QTemporaryDir dir;
        const std::unique_ptr<Quillmere> shown = shown_window();
        QVERIFY(shown);
        Quillmere& window = *shown;
        const plume::Image original = pattern_image(plume::Mode::RGB, 3, 3);
        const QString file = dir.filePath(QStringLiteral("tiny.png"));
        write_image(original, file);
        QCOMPARE(open_file(window, file).size(), std::size_t{1});

        double scale = 0;
        ModalScript script({[&](QWidget* modal) {
            auto* dialog = qobject_cast<CropDialog*>(modal);
            if (dialog == nullptr) return cancel()(modal);
            if (!QTest::qWaitFor([dialog] { return dialog->isMaximized(); })) qWarning("the crop dialog did not open maximised");
            QTest::qWait(20);
            CropWidget* widget = dialog->crop_widget;
            scale = widget->scale_factor;
            const QRect d = screen_rect(*widget);
            // The right edge stops 10 screen pixels from the left one. The 11 columns left are
            // less than one picture pixel at this scale, so the stored width is raised to 1.
            drag(widget, QPoint(d.right(), d.center().y()), QPoint(d.left() - 50, d.center().y()));
            // Measured again because the narrower selection has its bottom midpoint at another x.
            const QRect narrow = screen_rect(*widget);
            drag(widget, QPoint(narrow.center().x(), narrow.bottom()), QPoint(narrow.center().x(), d.top() - 50));
            QTest::mouseClick(dialog_button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        }});
        // This test takes the route through the menu action, while crop_command clicks the button.
        find_action(window, QStringLiteral("Crop..."))->trigger();
        QVERIFY(script.done());
        // Only above a scale of 11 does the 11-pixel minimum truncate to zero picture pixels. At a
        // smaller scale the test would pass without reaching the case it is for.
        QVERIFY2(scale > 11, qPrintable(QString::number(scale)));
        QCOMPARE(QSize(window.current_image->width(), window.current_image->height()), QSize(1, 1));
        // The left and top edges never moved, so the one pixel that remains is the picture's
        // first.
        QCOMPARE(pixel(*window.current_image, 0, 0), pixel(original, 0, 0));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Cropped to 1x1"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(CropTest)
#include "crop_test.moc"
