// SPDX-License-Identifier: MIT
// Run with QUILLMERE_MODULE_DIR at an empty folder, as a broken install without the colour
// module: a picture with a profile still opens and is shown as stored, with one line saying so.
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>
#include <sstream>

#include "app/quillmere.h"
#include "plume/colour.h"
#include "profiles.h"
#include "support.h"

class ColourMissingTest : public QObject {
    Q_OBJECT

private slots:
    void profiled_pictures_open_unmanaged() {
#if QUILLMERE_CODEC_MODULES
        QVERIFY(!plume::colour_management_present());
#else
        QSKIP("the colour conversions are built into the program");
#endif
        QTemporaryDir dir;
        std::unique_ptr<Quillmere> window = shown_window();
        plume::Image image = pattern_image(plume::Mode::RGB, 60, 40);
        image.info()[plume::key::icc_profile] = profiles::display_p3();
        const QString first = dir.filePath("p3.png"), second = dir.filePath("p3-again.png");
        write_image(image, first);
        write_image(image, second);

        std::ostringstream err;
        std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
        QCOMPARE(open_file(*window, first).size(), std::size_t{1});
        window->rotate_image(180);
        QCOMPARE(open_file(*window, second).size(), std::size_t{1});
        std::cerr.rdbuf(old);
        QCOMPARE(QString::fromStdString(err.str()),
                 QStringLiteral("Colour management is not installed: colours are shown as stored\n"));
        QVERIFY(window->current_image.has_value());
        // At its own size, unmanaged, the label shows the stored pixels' pixmap itself.
        QCOMPARE(window->image_label->pixmap().cacheKey(), window->current_pixmap->cacheKey());
    }
};

QTEST_MAIN(ColourMissingTest)
#include "colour_missing_test.moc"
