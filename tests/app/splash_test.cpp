// SPDX-License-Identifier: MIT
// The start-up splash: which picture it shows, how it is fitted, where the names and the skull
// are painted (checked on the pixels), and the start-up messages.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/quillmere.h"
#include "app/splash.h"
#include "support.h"

namespace {

struct Band {
    int top, bottom;  // inclusive
    bool contains(int y) const { return y >= top && y <= bottom; }
};

// Rows (within columns [x0, x1)) where the splash differs from what lies under the text.
std::vector<int> text_rows(const QImage& splash, const QImage& under, int x0 = 0, int x1 = -1) {
    if (x1 < 0) x1 = splash.width();
    std::vector<int> rows;
    for (int y = 0; y < splash.height(); ++y) {
        for (int x = x0; x < x1; ++x) {
            const QColor a = splash.pixelColor(x, y), b = under.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

// Text in every band, and nowhere else.
void check_text_bands(const std::vector<int>& rows, const std::vector<Band>& bands) {
    for (int y : rows) {
        QVERIFY2(std::any_of(bands.begin(), bands.end(), [y](const Band& b) { return b.contains(y); }),
                 qPrintable(QStringLiteral("text on row %1").arg(y)));
    }
    for (const Band& b : bands) {
        QVERIFY2(std::any_of(rows.begin(), rows.end(), [&b](int y) { return b.contains(y); }),
                 qPrintable(QStringLiteral("no text in %1..%2").arg(b.top).arg(b.bottom)));
    }
}

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage splash_image(const QSplashScreen& splash) { return splash.pixmap().toImage().convertToFormat(QImage::Format_RGB32); }

const QColor CANVAS(20, 20, 20);
const QColor PICTURE(40, 70, 110);

}  // namespace

class SplashTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString folder(const QString& name) const {
        QDir().mkpath(dir.filePath(name));
        return dir.filePath(name);
    }

private slots:
    void without_a_picture_the_skull_is_drawn() {
        const std::unique_ptr<QSplashScreen> splash = create_splash({folder(QStringLiteral("empty"))});
        QVERIFY(splash);
        QVERIFY(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        const QImage image = splash_image(*splash);
        QCOMPARE(image.size(), QSize(800, 600));
        QCOMPARE(image.pixelColor(5, 5), CANVAS);
        const QImage under = solid(image.size(), CANVAS);

        // Title, the seven skull lines, the organisation in the bottom 50 pixels.
        std::vector<Band> bands{{40, 100}, {550, 599}};
        for (int i = 0; i < 7; ++i) bands.push_back({skull_baseline(i) - 16, skull_baseline(i) + 4});
        check_text_bands(text_rows(image, under), bands);
        // The skull starts at x = 250: nothing left of it between title and footer.
        const std::vector<int> left = text_rows(image, under, 0, 250);
        QVERIFY(std::all_of(left.begin(), left.end(), [](int y) { return y <= 100 || y >= 550; }));
        // Line 0 is underscores only: they hang just below its baseline, y = 250 (line 1's
        // slash starts further down than 258).
        const std::vector<int> rows = text_rows(image, under, 250, 800);
        std::vector<int> first_line;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(first_line), [](int y) { return y > 200 && y < 258; });
        QVERIFY(!first_line.empty());
        QVERIFY2(first_line.front() >= 250 && first_line.back() <= 256,
                 qPrintable(QStringLiteral("underscores on rows %1..%2").arg(first_line.front()).arg(first_line.back())));
    }

    void a_picture_is_fitted_and_named_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("1000x750 reduced") << QSize(1000, 750) << QSize(800, 600);
        QTest::newRow("1000x500 reduced, short") << QSize(1000, 500) << QSize(800, 400);
        QTest::newRow("400x300 enlarged") << QSize(400, 300) << QSize(800, 600);
        QTest::newRow("800x600 as it is") << QSize(800, 600) << QSize(800, 600);
    }
    void a_picture_is_fitted_and_named() {
        QFETCH(QSize, picture);
        QFETCH(QSize, shown);
        const QString where = folder(QStringLiteral("pictures/%1x%2").arg(picture.width()).arg(picture.height()));
        const bool exact = picture == QSize(800, 600);
        // The exact size gets a pattern, so that any resampling would show.
        const plume::Image fixture = exact ? pattern_image(plume::Mode::RGB, 800, 600)
                                           : solid_image(plume::Mode::RGB, picture.width(), picture.height(),
                                                         {40, 70, 110});
        write_image(fixture, QDir(where).filePath(QStringLiteral("splash.png")));

        const std::unique_ptr<QSplashScreen> splash = create_splash({where});
        QVERIFY(splash);
        const QImage image = splash_image(*splash);
        QCOMPARE(image.size(), shown);
        const QImage under = exact ? QImage(QDir(where).filePath(QStringLiteral("splash.png"))).convertToFormat(QImage::Format_RGB32)
                                   : solid(shown, PICTURE);
        // Title at 40..100, organisation 100 to 50 pixels above the bottom; no skull.
        check_text_bands(text_rows(image, under), {{40, 100}, {shown.height() - 100, shown.height() - 50}});
        QCOMPARE(image.pixelColor(3, 3), under.pixelColor(3, 3));
        QCOMPARE(image.pixelColor(700, shown.height() / 2), under.pixelColor(700, shown.height() / 2));
    }

    void a_file_that_is_no_picture_gives_the_dark_canvas_without_skull() {
        const QString where = folder(QStringLiteral("garbage"));
        QFile file(QDir(where).filePath(QStringLiteral("splash.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        file.close();
        const std::unique_ptr<QSplashScreen> splash = create_splash({where});
        QVERIFY(splash);
        const QImage image = splash_image(*splash);
        QCOMPARE(image.size(), QSize(800, 600));
        check_text_bands(text_rows(image, solid(image.size(), CANVAS)), {{40, 100}, {500, 550}});
    }

    void the_first_folder_holding_a_picture_wins() {
        // The program's own folder has none (a folder of that name does not count); the
        // installed data folder has it.
        const QString own = folder(QStringLiteral("bin"));
        QDir(own).mkdir(QStringLiteral("splash.png"));
        const QString data = folder(QStringLiteral("share/quillmere"));
        write_image(solid_image(plume::Mode::RGB, 800, 600, {40, 70, 110}), QDir(data).filePath(QStringLiteral("splash.png")));
        const std::unique_ptr<QSplashScreen> splash = create_splash({own, data});
        QVERIFY(splash);
        QCOMPARE(splash_image(*splash).pixelColor(3, 3), PICTURE);
    }

    void messages_play_in_order_then_the_window_takes_over() {
        const std::unique_ptr<QSplashScreen> splash = create_splash({folder(QStringLiteral("empty"))});
        QVERIFY(splash);
        splash->show();
        QSignalSpy spy(splash.get(), &QSplashScreen::messageChanged);
        QElapsedTimer clock;
        clock.start();
        play_start_up_messages(*splash);
        QVERIFY(clock.elapsed() >= 900);  // the pauses are part of the behaviour, not a speed target
        QStringList shown;
        for (const QList<QVariant>& args : spy) shown << args.at(0).toString();
        const QString breaks(7, QLatin1Char('\n'));
        QCOMPARE(shown, (QStringList{breaks + "Initializing...", breaks + "Loading components...", breaks + "Almost ready..."}));
        // The message is painted in white near the bottom of the splash.
        const QImage painted = splash->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const std::vector<int> rows = text_rows(painted, splash_image(*splash));
        QVERIFY(!rows.empty());
        QVERIFY(rows.front() > 500);

        QVERIFY(splash->isVisible());
        Quillmere window;
        window.show();
        splash->finish(&window);
        QVERIFY(!splash->isVisible());
    }
};

QTEST_MAIN(SplashTest)
#include "splash_test.moc"
