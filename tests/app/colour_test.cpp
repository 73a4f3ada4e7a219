// SPDX-License-Identifier: MIT
// Colour-managed drawing: a photo in a wide-gamut or print profile is drawn as sRGB, while the
// image, the full-size pixmap and untagged pictures stay exactly as they were.
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "app/quillmere.h"
#include "document/display.h"
#include "edit/crop_dialog.h"
#include "edit/crop_widget.h"
#include "profiles.h"
#include "plume/colour.h"
#include "plume/ops.h"
#include "support.h"

namespace {

// What lcms itself makes of one colour from a profile to sRGB, perceptual.
QColor lcms_srgb(const plume::Bytes& profile, std::array<std::uint8_t, 3> rgb) {
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::array<std::uint8_t, 3> out{};
    cmsDoTransform(t, rgb.data(), out.data(), 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return QColor(out[0], out[1], out[2]);
}

QImage placed(const Quillmere& window) { return window.image_label->pixmap().toImage().convertToFormat(QImage::Format_RGB888); }

QImage as_qimage(const plume::Image& rgb) {
    return QImage(rgb.data(), rgb.width(), rgb.height(), static_cast<qsizetype>(rgb.row_bytes()), QImage::Format_RGB888)
        .copy();
}

}  // namespace

class ColourTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Quillmere> window;

    QString path(const QString& name) const { return dir.filePath(name); }

    void open_new(const plume::Image& image, const QString& name) {
        write_image(image, path(name));
        QCOMPARE(open_file(*window, path(name)).size(), std::size_t{1});
        QVERIFY(window->current_image.has_value());
    }

    static plume::Image tagged(plume::Image image, const plume::Bytes& profile) {
        image.info()[plume::key::icc_profile] = profile;
        return image;
    }

private slots:
    void init() {
        QVERIFY(dir.isValid());
        window = shown_window();
        QVERIFY(window);
    }
    void cleanup() { window.reset(); }

    // Pure P3 green lies beyond sRGB and an orange well inside it: both are drawn as lcms
    // maps them, at their own size and reduced, after an edit too, and in the crop dialog;
    // the image and the full-size pixmap keep the file's values.
    void display_p3_is_drawn_in_srgb_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("own size") << QSize(40, 30);
        QTest::newRow("reduced") << QSize(3000, 2000);
    }
    void display_p3_is_drawn_in_srgb() {
        QFETCH(QSize, size);
        const plume::Bytes p3 = profiles::display_p3();
        const QColor green = lcms_srgb(p3, {0, 255, 0});
        const QColor orange = lcms_srgb(p3, {200, 120, 60});
        QVERIFY(orange != QColor(200, 120, 60));
        plume::Image image = solid_image(plume::Mode::RGB, size.width(), size.height(), {0, 255, 0});
        plume::paste(image, solid_image(plume::Mode::RGB, size.width() / 2, size.height(), {200, 120, 60}),
                     solid_image(plume::Mode::L, size.width() / 2, size.height(), {255}), size.width() / 2, 0);
        open_new(tagged(image, p3), "p3.png");
        const QPoint right(placed(*window).width() - 5, 5);
        QCOMPARE(placed(*window).pixelColor(5, 5), green);
        QCOMPARE(placed(*window).pixelColor(right), orange);
        QCOMPARE(pixel(*window->current_image, size.width() - 5, 5), (std::vector<std::uint8_t>{200, 120, 60}));
        QCOMPARE(window->current_pixmap->toImage().pixelColor(size.width() - 5, 5), QColor(200, 120, 60));

        window->rotate_image(180);  // the orange half now on the left
        QCOMPARE(placed(*window).pixelColor(5, 5), orange);

        QColor in_crop;
        ModalScript script({[&in_crop](QWidget* modal) {
            auto* dialog = qobject_cast<CropDialog*>(modal);
            if (dialog != nullptr) in_crop = dialog->crop_widget->original_pixmap.toImage().pixelColor(5, 5);
            modal->close();
        }});
        window->crop_image();
        QVERIFY(script.done());
        QCOMPARE(in_crop, orange);
    }

    // A print JPEG (Adobe CMYK with its output profile) is drawn through that profile, not the
    // plain ink formula.
    void cmyk_jpeg_is_drawn_through_its_profile() {
        const auto ycck = std::filesystem::path(QUILLMERE_CORPUS_DIR) / "jpeg-decoder/reftest/ycck.jpg";
        QREQUIRE_CORPUS_PATH(ycck);
        QCOMPARE(open_file(*window, QString::fromStdString(ycck.string())).size(), std::size_t{1});
        QCOMPARE(window->current_image->mode(), plume::Mode::CMYK);
        const plume::Image expected = plume::to_srgb(*window->current_image, plume::embedded_profile(*window->current_image));
        QCOMPARE(placed(*window), as_qimage(expected));
        QVERIFY(placed(*window) != window->current_pixmap->toImage().convertToFormat(QImage::Format_RGB888));
    }

    // Untagged and sRGB-tagged pictures are drawn byte for byte as before; a damaged profile is
    // ignored the same way, with one line on standard error however often it is drawn.
    void untagged_srgb_and_damaged_are_drawn_as_before() {
        const plume::Image photo = pattern_image(plume::Mode::RGB, 1500, 1100);
        open_new(photo, "plain.png");
        const QImage plain = placed(*window);
        QCOMPARE(plain, as_qimage(plume::resize(photo, plain.width(), plain.height())));

        open_new(tagged(photo, profiles::srgb()), "srgb.png");
        QCOMPARE(placed(*window), plain);

        std::ostringstream err;
        std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
        open_new(tagged(photo, plume::Bytes{'n', 'o', 'p', 'e'}), "damaged.jpg");
        window->rotate_image(180);
        window->rotate_image(180);
        std::cerr.rdbuf(old);
        QCOMPARE(QString::fromStdString(err.str()), QStringLiteral("Ignoring a damaged colour profile\n"));
        const QImage shown = placed(*window);
        QCOMPARE(shown, as_qimage(plume::resize(*window->current_image, shown.width(), shown.height())));

        // At its own size the label shows the full-size pixmap itself.
        open_new(pattern_image(plume::Mode::RGB, 60, 40), "small.png");
        QCOMPARE(window->image_label->pixmap().cacheKey(), window->current_pixmap->cacheKey());
    }
};

QTEST_MAIN(ColourTest)
#include "colour_test.moc"
