// SPDX-License-Identifier: MIT
// View > Next Image and Previous Image (Page Down, Page Up): natural name order, the folder's
// files Plume cannot read skipped, the ends, and the question before unsaved changes go.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/quillmere.h"
#include "io/folder_walk.h"
#include "support.h"

namespace {

const QString CLOSE_QUESTION = QStringLiteral("Close the current image? Any unsaved changes will be lost.");

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

class NextImageTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Quillmere> window;

    QString path(const QString& name) const { return dir.filePath(name); }
    QString shown() const {
        return window->current_file_path ? QFileInfo(*window->current_file_path).fileName() : QString();
    }
    // A key pressed while the view has the focus (where Page Down would otherwise scroll),
    // the window active again once the last box closed (the offscreen platform does not give
    // the focus back by itself).
    void press_key(Qt::Key key) {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->scroll_area->setFocus();
        QTest::keyClick(window->scroll_area, key);
    }
    void write_bytes(const QString& name, const QByteArray& bytes) {
        QFile out(path(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // Sizes tell the pictures apart: img1 is 1 wide, and so on.
        write_image(pattern_image(plume::Mode::RGB, 1, 4), path(QStringLiteral("img1.png")));
        write_image(pattern_image(plume::Mode::RGB, 2, 4), path(QStringLiteral("IMG2.jpg")));
        write_image(pattern_image(plume::Mode::RGB, 10, 4), path(QStringLiteral("img10.png")));
        // A PNG named as something else is a picture all the same: the content decides.
        write_image(pattern_image(plume::Mode::RGB, 12, 4), path(QStringLiteral("img12.data")),
                    plume::SaveOptions{std::string("PNG"), {}, {}});
        // A PNG signature and a header chunk cut short.
        static const char damaged[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0";
        write_bytes(QStringLiteral("img3.png"), QByteArray(damaged, sizeof damaged - 1));
        write_bytes(QStringLiteral("img4.txt"), "not a picture\n");
        write_bytes(QStringLiteral("img5.png"), QByteArray());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("img6.png")));  // a folder
        write_bytes(QStringLiteral("notes.txt"), "the last name, and no picture\n");
    }
    void init() {
        window = shown_window();
        QVERIFY(window);
    }
    void cleanup() { window.reset(); }

    void natural_order_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("numbers by value") << "img2.png" << "img10.png" << -1;
        QTest::newRow("letter case ignored") << "IMG2.png" << "img10.png" << -1;
        QTest::newRow("letters without case") << "apple.png" << "Banana.png" << -1;
        QTest::newRow("same name") << "img1.png" << "img1.png" << 0;
        QTest::newRow("several numbers") << "shot 2-10.png" << "shot 2-9.png" << 1;
        QTest::newRow("shorter first") << "img" << "img1" << -1;
        QTest::newRow("digits before letters") << "1.png" << "a.png" << -1;
        QTest::newRow("numbers past 64 bits") << "a99999999999999999999" << "a100000000000000000000" << -1;
        // Names that differ only in zeros or case still have a fixed order.
        QTest::newRow("fewer zeros first") << "img1.png" << "img01.png" << -1;
        QTest::newRow("zeros decide last") << "img01b.png" << "img1a.png" << 1;
        QTest::newRow("case decides last") << "Img.png" << "img.png" << -1;
    }
    void natural_order() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(sign(natural_compare(a, b)), order);
        QCOMPARE(sign(natural_compare(b, a)), -order);
    }

    // Page Down walks the readable pictures up to the end, Page Up back to the start; each
    // opens as Open would (document, status line, last folder).
    void keys_walk_the_folder() {
        open_file(*window, path(QStringLiteral("img1.png")));
        ModalScript none({});
        QStringList seen{shown()};
        for (int i = 0; i < 3; ++i) {
            press_key(Qt::Key_PageDown);
            seen << shown();
        }
        QCOMPARE(seen, (QStringList{"img1.png", "IMG2.jpg", "img10.png", "img12.data"}));
        QCOMPARE(window->current_image->width(), 12);
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("img12.data | 12x4 | RGB | PNG | DPI: 72x72"));
        QCOMPARE(window->last_directory, dir.path());

        press_key(Qt::Key_PageDown);
        QCOMPARE(shown(), QStringLiteral("img12.data"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("No next image"));

        seen = QStringList{};
        for (int i = 0; i < 3; ++i) {
            press_key(Qt::Key_PageUp);
            seen << shown();
        }
        QCOMPARE(seen, (QStringList{"img10.png", "IMG2.jpg", "img1.png"}));
        find_action(*window, QStringLiteral("Previous Image"))->trigger();
        QCOMPARE(shown(), QStringLiteral("img1.png"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("No previous image"));
        QVERIFY(none.seen().empty());
    }

    // The walk starts where the current name stands, even when that file is gone (it was
    // renamed, or saved under a name that failed).
    void current_file_gone() {
        const QString moved = path(QStringLiteral("img7.png"));
        write_image(pattern_image(plume::Mode::RGB, 7, 4), moved);
        open_file(*window, moved);
        QVERIFY(QFile::remove(moved));
        find_action(*window, QStringLiteral("Next Image"))->trigger();
        QCOMPARE(shown(), QStringLiteral("img10.png"));
    }

    // With unsaved changes the Close Image question comes first: No keeps the edited image,
    // Yes moves on. At an end nothing would be lost, so nothing is asked.
    void unsaved_changes_ask_first() {
        open_file(*window, path(QStringLiteral("IMG2.jpg")));
        find_action(*window, QStringLiteral("Rotate 90° Clockwise"))->trigger();
        QVERIFY(window->has_unsaved_changes);
        {
            ModalScript script({press(QMessageBox::No)});
            press_key(Qt::Key_PageDown);
            QVERIFY(script.done());
            QCOMPARE(script.seen()[0].title, QStringLiteral("Close Image"));
            QCOMPARE(script.seen()[0].text, CLOSE_QUESTION);
            QCOMPARE(script.seen()[0].icon, QMessageBox::Question);
        }
        QCOMPARE(shown(), QStringLiteral("IMG2.jpg"));
        QCOMPARE(window->current_image->width(), 4);  // still turned
        QVERIFY(window->has_unsaved_changes);
        QCOMPARE(window->undo_stack.size(), std::size_t{1});
        {
            ModalScript script({press(QMessageBox::Yes)});
            press_key(Qt::Key_PageUp);
            QVERIFY(script.done());
        }
        QCOMPARE(shown(), QStringLiteral("img1.png"));
        QVERIFY(!window->has_unsaved_changes);
        QVERIFY(window->undo_stack.empty());

        find_action(*window, QStringLiteral("Flip Horizontal"))->trigger();
        ModalScript none({});
        press_key(Qt::Key_PageUp);
        QVERIFY(none.seen().empty());
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("No previous image"));
        QVERIFY(window->has_unsaved_changes);
    }

    // A picture whose header reads but whose pixels are damaged fails to open as Open would
    // fail; the next step passes over it instead of failing on it again.
    void damaged_pixels_do_not_stop_the_walk() {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("walk")));
        const QString one = path(QStringLiteral("walk/a1.png")), two = path(QStringLiteral("walk/a2.png")),
                      three = path(QStringLiteral("walk/a3.png"));
        write_image(pattern_image(plume::Mode::RGB, 64, 64), one);
        write_image(pattern_image(plume::Mode::RGB, 64, 64), two);
        write_image(pattern_image(plume::Mode::RGB, 3, 4), three);
        QFile file(two);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        for (qsizetype i = bytes.size() - 60; i < bytes.size() - 20; ++i) bytes[i] = static_cast<char>(~bytes[i]);
        file.seek(0);
        file.write(bytes);
        file.close();

        open_file(*window, one);
        {
            ModalScript script({press(QMessageBox::Ok)});
            press_key(Qt::Key_PageDown);
            QVERIFY(script.done());
            QCOMPARE(script.seen()[0].title, QStringLiteral("Error"));
            QVERIFY(script.seen()[0].text.startsWith(QStringLiteral("Failed to open image:\n")));
        }
        QCOMPARE(shown(), QStringLiteral("a1.png"));
        ModalScript none({});
        press_key(Qt::Key_PageDown);
        QCOMPARE(shown(), QStringLiteral("a3.png"));
        QVERIFY(none.seen().empty());
    }

    void without_an_image_warns_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("next") << "Next Image";
        QTest::newRow("previous") << "Previous Image";
    }
    void without_an_image_warns() {
        QFETCH(QString, action);
        ModalScript script({press(QMessageBox::Ok)});
        find_action(*window, action)->trigger();
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].title, QStringLiteral("Warning"));
        QCOMPARE(script.seen()[0].text, QStringLiteral("No image loaded"));
        QVERIFY(!window->current_image);
    }
};

QTEST_MAIN(NextImageTest)
#include "next_image_test.moc"
