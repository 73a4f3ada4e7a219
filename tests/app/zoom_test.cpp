// SPDX-License-Identifier: MIT
// Zoom and pan in the main view, driven with keys, the wheel and the mouse on the view as a
// user does. Run at device pixel ratio 1 and, registered a second time, at 2
// (QT_SCALE_FACTOR=2): every figure below is worked out in device pixels from the ratio.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>

#include "app/quillmere.h"
#include "document/view.h"
#include "document/zoom_canvas.h"
#include "edit/crop_dialog.h"
#include "edit/crop_widget.h"
#include "plume/colour.h"
#include "plume/ops.h"
#include "support.h"

namespace {

// Every pixel's colour spells its own coordinates (up to 4095), so the picture point under
// any place of the view can be read back from a grab, after turns and flips too.
plume::Image coded(int width, int height) {
    plume::Image image(plume::Mode::RGB, width, height);
    std::uint8_t* p = image.mutable_data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            p[0] = static_cast<std::uint8_t>(x & 255);
            p[1] = static_cast<std::uint8_t>(y & 255);
            p[2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4));
        }
    }
    return image;
}
QPoint decoded(QColor c) { return QPoint(c.red() | ((c.blue() & 15) << 8), c.green() | ((c.blue() >> 4) << 8)); }

// Smooth ramps with hard edges, like a photo: what a reduction must keep.
plume::Image photo(int width, int height) {
    plume::Image image(plume::Mode::RGB, width, height);
    std::uint8_t* p = image.mutable_data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = ((x / 37 + y / 23) % 2) ? 230 : 20;
        }
    }
    return image;
}

QImage as_qimage(const plume::Image& rgb) {
    return QImage(rgb.data(), rgb.width(), rgb.height(), static_cast<qsizetype>(rgb.row_bytes()), QImage::Format_RGB888)
        .copy();
}

bool close_enough(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

class ZoomTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Quillmere> window;

    QWidget* view() const { return window->scroll_area->viewport(); }
    qreal ratio() const { return view()->devicePixelRatioF(); }
    // What the view shows, in device pixels.
    QImage seen() const {
        QImage image = view()->grab().toImage().convertToFormat(QImage::Format_RGB888);
        image.setDevicePixelRatio(1.0);
        return image;
    }
    // The canvas's top-left corner in the grab's device pixels.
    QPoint canvas_origin() const { return window->zoom_canvas->pos() * ratio(); }
    QPoint centre() const { return QPoint(view()->width() / 2, view()->height() / 2); }
    QColor colour_at(QPoint logical) const { return seen().pixelColor(logical * ratio()); }
    QString figure() const { return window->image_facts->text().section(QStringLiteral(" · "), 2); }
    bool zoomed() const { return window->scroll_area->widget() == window->zoom_canvas; }

    void open_new(const plume::Image& image, const QString& name) {
        write_image(image, dir.filePath(name));
        QCOMPARE(open_file(*window, dir.filePath(name)).size(), std::size_t{1});
        QVERIFY(window->current_image.has_value());
        activate();
    }
    // The window is active again once a dialog has gone, as on a desktop, so its shortcuts work.
    void activate() {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    void key(Qt::Key k) { QTest::keyClick(view(), k, Qt::ControlModifier); }
    // Actual size, then Ctrl++ until the zoom is reached.
    void zoom_by_keys(Zoom target) {
        key(Qt::Key_1);
        while (window->chosen_zoom && window->chosen_zoom->value() < target.value()) key(Qt::Key_Plus);
        while (window->chosen_zoom && window->chosen_zoom->value() > target.value()) key(Qt::Key_Minus);
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>(target));
    }
    // A wheel turn over the view at pos, sent to the widget under the pointer and marked as
    // coming from the window system, so that it goes on to the parents that take it.
    void wheel(QPoint pos, int delta, Qt::KeyboardModifiers modifiers) {
        QWidget* under = view()->childAt(pos);
        QWidget* target = under != nullptr ? under : view();
        const QPointF local = target->mapFrom(view(), QPointF(pos));
        QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(target, &event);  // sendEvent would clear the mark
    }
    // Positions on the view, which stays put while the picture moves under the pointer.
    void drag(QPoint from, QPoint by) {
        QTest::mousePress(view(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view(), from + by / 2);
        QTest::mouseMove(view(), from + by);
        QTest::mouseRelease(view(), Qt::LeftButton, {}, from + by);
    }
    int h_scroll() const { return window->scroll_area->horizontalScrollBar()->value(); }
    int v_scroll() const { return window->scroll_area->verticalScrollBar()->value(); }

private slots:
    void init() {
        QVERIFY(dir.isValid());
        window = shown_window();
        QVERIFY(window);
    }
    void cleanup() { window.reset(); }

    // A picture that fits is fitted at its own logical size: 100 % of device pixels at ratio
    // 1, 200 % at 2. The keys step from there, Ctrl+1 is one image pixel per device pixel,
    // Ctrl+0 goes back to the fitted picture, and the facts' figure follows every step.
    void keys_step_the_zoom_and_the_facts_follow() {
        open_new(checker(300, 200), QStringLiteral("small.png"));
        const int fitted = qRound(100 * ratio());
        QCOMPARE(figure(), QStringLiteral("%1 %").arg(fitted));
        QVERIFY(!zoomed());
        const bool dense = ratio() == 2.0;
        const std::vector<std::pair<Qt::Key, int>> steps = {
            {Qt::Key_Equal, dense ? 300 : 150}, {Qt::Key_Plus, dense ? 400 : 200}, {Qt::Key_Minus, dense ? 300 : 150},
            {Qt::Key_1, 100},                   {Qt::Key_Minus, 67},               {Qt::Key_0, fitted}};
        for (const auto& [k, percent] : steps) {
            key(k);
            QCOMPARE(figure(), QStringLiteral("%1 %").arg(percent));
        }
        QVERIFY(!zoomed());
        QVERIFY(!window->chosen_zoom);
        QCOMPARE(window->image_label->pixmap().cacheKey(), window->current_pixmap->cacheKey());
        for (const char* name : {"action_zoom_in", "action_zoom_out", "action_fit_to_window", "action_actual_size"})
            QVERIFY(window->findChild<QAction*>(QString::fromLatin1(name)) != nullptr);
    }

    // A big photo is fitted far below 100 %: Zoom In and Zoom Out take the steps on either
    // side of the fitted zoom.
    void steps_leave_the_fitted_zoom_on_either_side() {
        open_new(photo(3000, 2000), QStringLiteral("big.png"));
        const double fitted = window->shown_zoom();
        QVERIFY(fitted < 1.0);
        key(Qt::Key_Plus);
        QCOMPARE(window->chosen_zoom, zoom_step_above(fitted));
        key(Qt::Key_0);
        key(Qt::Key_Minus);
        QCOMPARE(window->chosen_zoom, zoom_step_below(fitted));
    }

    // Ctrl + wheel zooms about the pointer: the image pixel under it stays under it. Half
    // notches add up; the wheel alone scrolls.
    void ctrl_wheel_zooms_about_the_pointer() {
        open_new(coded(1600, 1200), QStringLiteral("coded.png"));
        key(Qt::Key_1);
        const QPoint pointer(view()->width() / 3, view()->height() / 4);
        const QPoint under = decoded(colour_at(pointer));
        const auto still_under = [&] {
            const QPoint now = decoded(colour_at(pointer));
            return std::abs(now.x() - under.x()) <= 1 && std::abs(now.y() - under.y()) <= 1;
        };
        wheel(pointer, 120, Qt::ControlModifier);
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>({3, 2}));
        QVERIFY(still_under());
        wheel(pointer, 240, Qt::ControlModifier);
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>({3, 1}));
        QVERIFY(still_under());
        wheel(pointer, -120, Qt::ControlModifier);
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>({2, 1}));
        QVERIFY(still_under());
        QCOMPARE(figure(), QStringLiteral("200 %"));
        wheel(pointer, 60, Qt::ControlModifier);
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>({2, 1}));
        wheel(pointer, 60, Qt::ControlModifier);
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>({3, 1}));

        const int before = v_scroll();
        wheel(pointer, -120, Qt::NoModifier);
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>({3, 1}));
        QVERIFY(v_scroll() > before);

        // From the fitted picture, one step above its zoom.
        key(Qt::Key_0);
        QVERIFY(!zoomed());
        const double fitted = window->shown_zoom();
        wheel(pointer, 120, Qt::ControlModifier);
        QCOMPARE(window->chosen_zoom, zoom_step_above(fitted));
    }

    // One-pixel checkerboard: at 100 % each image pixel is one device pixel, at 400 % a 4 x 4
    // block, exactly, wherever the view is scrolled to; odd sizes leave half a logical pixel
    // over at ratio 2.
    void checkerboard_shows_exactly_data() {
        QTest::addColumn<int>("times");
        QTest::newRow("100 %") << 1;
        QTest::newRow("400 %") << 4;
    }
    void checkerboard_shows_exactly() {
        QFETCH(int, times);
        open_new(checker(1201, 901), QStringLiteral("checker.png"));
        zoom_by_keys(Zoom{times, 1});
        window->scroll_area->horizontalScrollBar()->setValue(37);
        window->scroll_area->verticalScrollBar()->setValue(23);
        const QImage shown = seen();
        const QPoint origin = canvas_origin();
        const QSize content(1201 * times, 901 * times);
        int checked = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QPoint d = QPoint(x, y) - origin;
                if (d.x() < 0 || d.y() < 0 || d.x() >= content.width() || d.y() >= content.height()) continue;
                const int expected = (d.x() / times + d.y() / times) % 2 ? 255 : 0;
                if (shown.pixelColor(x, y) != QColor(expected, expected, expected)) {
                    QFAIL(qPrintable(QStringLiteral("device pixel (%1, %2) of the picture").arg(d.x()).arg(d.y())));
                }
                ++checked;
            }
        }
        QVERIFY(checked > shown.width() * shown.height() / 4);
    }

    // Dragging pans a picture larger than the view and stops at its edges, where the view
    // shows the picture's first or last pixel in its corner.
    void drag_pans_and_stops_at_the_edges() {
        open_new(coded(3000, 2000), QStringLiteral("coded.png"));
        key(Qt::Key_1);
        QCOMPARE(view()->cursor().shape(), Qt::OpenHandCursor);
        drag(centre(), QPoint(5000, 5000));
        QCOMPARE(h_scroll(), 0);
        QCOMPARE(v_scroll(), 0);
        QCOMPARE(decoded(seen().pixelColor(0, 0)), QPoint(0, 0));

        drag(centre(), QPoint(-30, -20));
        QCOMPARE(h_scroll(), 30);
        QCOMPARE(v_scroll(), 20);
        QCOMPARE(decoded(seen().pixelColor(0, 0)), QPoint(30, 20) * ratio());

        // Across the photo in steps, each one drawn: the canvas keeps tiles for about two views,
        // not for all it has shown.
        for (int i = 0; i < 12; ++i) {
            drag(centre(), QPoint(-200, -120));
            seen();
        }
        const QSize tiles = (view()->size() * ratio()) / 256 + QSize(2, 2);
        QVERIFY(window->zoom_canvas->tile_count() <= static_cast<std::size_t>(std::max(16, 2 * tiles.width() * tiles.height())));

        drag(centre(), QPoint(-9000, -9000));
        QCOMPARE(h_scroll(), window->scroll_area->horizontalScrollBar()->maximum());
        QCOMPARE(v_scroll(), window->scroll_area->verticalScrollBar()->maximum());
        const QImage shown = seen();
        QCOMPARE(decoded(shown.pixelColor(shown.width() - 1, shown.height() - 1)), QPoint(2999, 1999));
        QCOMPARE(window->zoom_canvas->geometry().bottomRight(), view()->rect().bottomRight());
    }

    // Open and Close give back the fitted placement, the same as for a fresh window; a
    // double-click switches between it and actual size.
    void open_and_close_return_to_the_fitted_placement() {
        open_new(photo(3000, 2000), QStringLiteral("photo.png"));
        const QSize fitted = window->image_label->pixmap().deviceIndependentSize().toSize();
        QCOMPARE(fitted, QSize(3000, 2000).scaled(fit_area(window->scroll_area->size()), Qt::KeepAspectRatio));
        const QString facts = window->image_facts->text();

        zoom_by_keys(Zoom{4, 1});
        QVERIFY(zoomed());
        QVERIFY(window->image_label->pixmap().isNull());  // the fitted picture is not kept meanwhile
        QCOMPARE(open_file(*window, dir.filePath(QStringLiteral("photo.png"))).size(), std::size_t{1});
        activate();
        QVERIFY(!zoomed());
        QVERIFY(!window->chosen_zoom);
        QCOMPARE(window->image_label->pixmap().deviceIndependentSize().toSize(), fitted);
        QCOMPARE(window->image_facts->text(), facts);

        QTest::mouseDClick(window->image_label, Qt::LeftButton, {}, window->image_label->rect().center());
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>(ACTUAL_SIZE));
        QCOMPARE(figure(), QStringLiteral("100 %"));
        QTest::mouseDClick(window->zoom_canvas, Qt::LeftButton, {}, window->zoom_canvas->mapFrom(view(), centre()));
        QVERIFY(!window->chosen_zoom);
        QCOMPARE(window->image_facts->text(), facts);

        key(Qt::Key_Plus);
        QVERIFY(zoomed());
        key(Qt::Key_W);  // Close Image; nothing unsaved, so no question
        QVERIFY(!window->current_image);
        QVERIFY(!zoomed());
        QCOMPARE(window->image_label->text(), QStringLiteral("No image loaded"));
        QVERIFY(window->image_facts->text().isEmpty());
        open_new(photo(3000, 2000), QStringLiteral("again.png"));
        QVERIFY(!zoomed());
        QCOMPARE(window->image_label->pixmap().deviceIndependentSize().toSize(), fitted);
    }

    // After an edit a chosen zoom stays, with the same picture point under the view's centre:
    // turned, flipped and cropped (the point kept), undone; a fitted view stays fitted.
    void edits_keep_the_chosen_zoom() {
        open_new(coded(3000, 2000), QStringLiteral("coded.png"));
        zoom_by_keys(Zoom{2, 1});  // the cropped picture is still larger than the view at ratio 2
        // The photo's middle under the view's centre.
        const double scale = window->zoom_canvas->scale();
        window->scroll_area->horizontalScrollBar()->setValue(qRound(1500 * scale) - centre().x());
        window->scroll_area->verticalScrollBar()->setValue(qRound(1000 * scale) - centre().y());
        const QPoint point = decoded(colour_at(centre()));
        QVERIFY(std::abs(point.x() - 1500) <= 1 && std::abs(point.y() - 1000) <= 1);
        const auto kept = [&] {
            const QPoint now = decoded(colour_at(centre()));
            return std::abs(now.x() - point.x()) <= 1 && std::abs(now.y() - point.y()) <= 1;
        };

        key(Qt::Key_R);  // rotate clockwise
        QCOMPARE(window->current_image->width(), 2000);
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>({2, 1}));
        QVERIFY(kept());
        key(Qt::Key_H);  // flip horizontally
        QVERIFY(kept());
        QCOMPARE(figure(), QStringLiteral("200 %"));

        // Crop to a box around the point, in the turned and flipped picture's coordinates.
        const QPointF where = window->zoom_canvas->image_point(window->zoom_canvas->mapFrom(view(), QPointF(centre())));
        const QRect box(QPoint(qRound(where.x()) - 700, qRound(where.y()) - 550), QSize(1400, 1100));
        ModalScript script({[box](QWidget* modal) {
            auto* dialog = qobject_cast<CropDialog*>(modal);
            if (dialog == nullptr) return cancel()(modal);
            dialog->crop_widget->crop_rect = box;
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        }});
        window->crop_image();
        QVERIFY(script.done());
        activate();
        QCOMPARE(window->current_image->width(), 1400);
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>({2, 1}));
        QVERIFY(kept());

        key(Qt::Key_Z);  // undo
        QCOMPARE(window->current_image->width(), 2000);
        QCOMPARE(window->chosen_zoom, std::optional<Zoom>({2, 1}));
        QVERIFY(zoomed());

        key(Qt::Key_0);
        key(Qt::Key_R);
        QVERIFY(!zoomed());
        QCOMPARE(window->image_label->pixmap().deviceIndependentSize().toSize(),
                 QSize(3000, 2000).scaled(fit_area(window->scroll_area->size()), Qt::KeepAspectRatio));
    }

    // Below 100 % the view is the fitted picture's Lanczos reduction: made whole while it is
    // no more than a screenful, else in tiles that meet without a seam. Either way it matches
    // the whole photo reduced at once.
    void reductions_match_the_whole_picture_reduced_data() {
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("den");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("whole");
        QTest::newRow("66.7 %, tiles") << 2 << 3 << QSize(3000, 2100) << false;
        QTest::newRow("50 %, tiles") << 1 << 2 << QSize(3200, 2800) << false;
        QTest::newRow("33.3 %, tiles") << 1 << 3 << QSize(5400, 3600) << false;
        QTest::newRow("25 %, whole") << 1 << 4 << QSize(3000, 2000) << true;
    }
    void reductions_match_the_whole_picture_reduced() {
        QFETCH(int, num);
        QFETCH(int, den);
        QFETCH(QSize, size);
        QFETCH(bool, whole);
        QCOMPARE(reduced_whole(size, Zoom{num, den}), whole);
        const plume::Image image = photo(size.width(), size.height());
        open_new(image, QStringLiteral("photo.png"));
        zoom_by_keys(Zoom{num, den});
        window->scroll_area->horizontalScrollBar()->setValue(41);
        window->scroll_area->verticalScrollBar()->setValue(29);
        const QImage reduced = as_qimage(plume::resize(image, size.width() * num / den, size.height() * num / den));
        const QImage shown = seen();
        const QPoint origin = canvas_origin();
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QPoint d = QPoint(x, y) - origin;
                if (!reduced.rect().contains(d)) continue;
                if (!close_enough(shown.pixelColor(x, y), reduced.pixelColor(d), 2)) {
                    QFAIL(qPrintable(QStringLiteral("device pixel (%1, %2) of the picture").arg(d.x()).arg(d.y())));
                }
            }
        }
    }

    // A print JPEG with its profile is drawn through that profile when zoomed, as fitted.
    void zoomed_picture_is_colour_managed() {
        const auto ycck = std::filesystem::path(QUILLMERE_CORPUS_DIR) / "jpeg-decoder/reftest/ycck.jpg";
        if (!std::filesystem::exists(ycck)) QSKIP("corpus not present");
        QCOMPARE(open_file(*window, QString::fromStdString(ycck.string())).size(), std::size_t{1});
        activate();
        const plume::Image& cmyk = *window->current_image;
        const QImage managed = as_qimage(plume::to_srgb(cmyk, plume::embedded_profile(cmyk)));
        zoom_by_keys(Zoom{4, 1});
        const QImage shown = seen();
        const QPoint origin = canvas_origin();
        for (int y = 0; y < shown.height(); y += 3) {
            for (int x = 0; x < shown.width(); x += 3) {
                const QPoint d = QPoint(x, y) - origin;
                if (d.x() < 0 || d.y() < 0 || d.x() >= 2000 || d.y() >= 1332) continue;
                QCOMPARE(shown.pixelColor(x, y), managed.pixelColor(d.x() / 4, d.y() / 4));
            }
        }
        // 50 %: the whole picture, reduced as the fitted picture is, then converted.
        zoom_by_keys(Zoom{1, 2});
        const QImage half =
            as_qimage(plume::to_srgb(plume::resize(cmyk, 250, 167), plume::embedded_profile(cmyk)));
        const QImage view_half = seen();
        const QPoint at = canvas_origin();
        for (int y = 0; y < half.height(); ++y) {
            for (int x = 0; x < half.width(); ++x) {
                if (view_half.pixelColor(at + QPoint(x, y)) != half.pixelColor(x, y)) {
                    QFAIL(qPrintable(QStringLiteral("device pixel (%1, %2) of the picture").arg(x).arg(y)));
                }
            }
        }
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ZoomTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "zoom_test.moc"
