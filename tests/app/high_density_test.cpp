// SPDX-License-Identifier: MIT
// The placed pictures on a screen of device pixel ratio 2 (and the fitting at fractional
// ratios): made at device pixels from the image itself, while every size the user sees and
// every selection stays in logical pixels.
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include "app/quillmere.h"
#include "document/display.h"
#include "document/view.h"
#include "edit/crop_dialog.h"
#include "edit/crop_widget.h"
#include "edit/fit_pixmap.h"
#include "plume/ops.h"
#include "support.h"

namespace {

// The pixels alone, device pixel ratio aside.
QImage grey(const QPixmap& pixmap) {
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_Grayscale8);
    image.setDevicePixelRatio(1.0);
    return image;
}

QImage as_qimage(const plume::Image& l) {
    return QImage(l.data(), l.width(), l.height(), static_cast<qsizetype>(l.row_bytes()), QImage::Format_Grayscale8).copy();
}

}  // namespace

class HighDensityTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Quillmere> window;

    void open_new(const plume::Image& image, const QString& name) {
        write_image(image, dir.filePath(name));
        QCOMPARE(open_file(*window, dir.filePath(name)).size(), std::size_t{1});
    }

private slots:
    void init() {
        QVERIFY(dir.isValid());
        window = shown_window();
        QVERIFY(window);
        QCOMPARE(window->image_label->devicePixelRatioF(), 2.0);
    }
    void cleanup() { window.reset(); }

    // A reduced photo: twice the logical size in device pixels, exactly the image reduced
    // straight to that size; it shows at the logical size of the 90 % rule.
    void reduced_picture_has_device_pixels() {
        const plume::Image photo = checker(2400, 1600);
        open_new(photo, "checker.png");
        const QSize logical = QSize(2400, 1600).scaled(fit_area(window->scroll_area->size()), Qt::KeepAspectRatio);
        const QPixmap shown = window->image_label->pixmap();
        QCOMPARE(shown.devicePixelRatio(), 2.0);
        QCOMPARE(shown.size(), logical * 2);
        QCOMPARE(shown.deviceIndependentSize().toSize(), logical);
        QCOMPARE(grey(shown), as_qimage(plume::resize(photo, shown.width(), shown.height())));
    }

    // At its own size a picture keeps ratio 1 and its own pixels; an icon file fills the
    // 128 box with 256 device pixels made from the frame.
    void own_size_and_icon_box() {
        open_new(checker(200, 100), "small.png");
        QCOMPARE(window->image_label->pixmap().devicePixelRatio(), 1.0);
        QCOMPARE(window->image_label->pixmap().cacheKey(), window->current_pixmap->cacheKey());
        QCOMPARE(window->image_label->pixmap().deviceIndependentSize().toSize(), QSize(200, 100));

        open_new(pattern_image(plume::Mode::RGBA, 256, 256), "big.ico");
        QCOMPARE(window->image_label->pixmap().size(), QSize(256, 256));
        QCOMPARE(window->image_label->pixmap().devicePixelRatio(), 2.0);
        QCOMPARE(window->image_label->pixmap().deviceIndependentSize().toSize(), QSize(128, 128));
    }

    // The crop dialog: its picture has device pixels, while the scale factor, the offset and
    // the selection work in logical pixels as at ratio 1.
    void crop_picture_has_device_pixels() {
        CropDialog dialog(QPixmap::fromImage(as_qimage(checker(3000, 2000))), window.get());
        dialog.show();
        QTRY_VERIFY(dialog.isMaximized());
        CropWidget* w = dialog.crop_widget;
        QTRY_VERIFY(w->display_pixmap.devicePixelRatio() == 2.0);
        const QSize logical = fitted_size(QSize(3000, 2000), w->size());
        QCOMPARE(w->display_pixmap.size(), logical * 2);
        QCOMPARE(w->scale_factor, logical.width() / 3000.0);
        QCOMPARE(w->minimumSize(), logical);
    }

    // Fractional ratios: size x ratio device pixels, rounded, ratio set; own size stays 1.
    void fractional_ratios_data() {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("device");
        QTest::newRow("1.25") << 1.25 << QSize(376, 250);
        QTest::newRow("1.5") << 1.5 << QSize(452, 300);
    }
    void fractional_ratios() {
        QFETCH(qreal, ratio);
        QFETCH(QSize, device);
        const plume::Image photo = checker(1204, 800);
        const DisplayPixmap screen = to_display_pixmap(photo);
        const QPixmap placed = fitted_pixmap(screen, QSize(301, 200), ratio);
        QCOMPARE(placed.size(), device);
        QCOMPARE(placed.devicePixelRatio(), ratio);
        QCOMPARE(grey(placed), as_qimage(plume::resize(photo, device.width(), device.height())));
        QCOMPARE(fitted_pixmap(screen, QSize(1204, 800), ratio).devicePixelRatio(), 1.0);

        PictureFitter fitter(QPixmap::fromImage(as_qimage(photo)));
        const QPixmap fitted = fitter.fit(QSize(301, 200), QSize(1920, 1080) * ratio, ratio);
        QCOMPARE(fitted.size(), device);
        QCOMPARE(fitted.devicePixelRatio(), ratio);
    }
};

int main(int argc, char** argv) {
    // The scale has to be known before the application object exists.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    HighDensityTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "high_density_test.moc"
