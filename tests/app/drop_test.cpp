// SPDX-License-Identifier: MIT
// Dropping files on the main window, with the drag events a desktop sends.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include "app/quillmere.h"
#include "support.h"

namespace {

// Drops files on the main window by sending it drag events directly, then checks its public state.
// The image and broken files are written once into a temporary folder and shared by the tests,
// while each test builds its own windows. The result of an accepted drop arrives later through the
// event loop, so the tests wait before they look. A ModalScript has to exist before the drop,
// because it answers the boxes that the drop brings up.
const QString REFUSAL = QStringLiteral("Drop one image file to open it");

// Paths become file URLs without a check that they exist, so folders and missing files also give a
// valid payload. The caller owns the result and must keep it alive through both events, which hold
// only a pointer to it.
std::unique_ptr<QMimeData> files(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Sends the enter and drop events a user's drag produces; returns whether the window took
// the drag on entering.
bool drag_and_drop(Quillmere& window, const QMimeData& data) {
    const QPoint centre = window.rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starting from refused means that an accepted flag afterwards comes from handling the event,
    // not from its initial state.
    enter.ignore();
    // The enter has to go first, since QApplication passes a drop to the widget that took the
    // enter. sendEvent returns after the handlers have run, so an event on the stack is enough.
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(&window, &drop);
    return enter.isAccepted();
}

}  // namespace

class DropTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // The folder must exist before the files below, as QFile creates no missing folders. It is
        // also the payload of the "a folder" row.
        QVERIFY(QDir().mkpath(path(QStringLiteral("pics"))));
        write_image(pattern_image(plume::Mode::RGB, 40, 30), path(QStringLiteral("pics/a.png")));
        write_image(pattern_image(plume::Mode::RGBA, 64, 64), path(QStringLiteral("pics/multi.ico")));
        for (const char* name : {"pics/photo.heic", "pics/photo.avif", "pics/photo.jxl"}) {
            write_image(pattern_image(plume::Mode::RGBA, 48, 32), path(QString::fromLatin1(name)));
        }
        // The extensions promise an image and the contents are plain text, so the failure comes
        // from reading the file. Each QFile closes, and so flushes, at the end of its turn.
        for (const char* name : {"pics/broken.png", "pics/broken.icns"}) {
            QFile out(path(QString::fromLatin1(name)));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("this is not an image at all");
        }
    }

    // A drop and File > Open on the same file end the same way: the same boxes, the same
    // document, status line and last folder.
    void drop_opens_like_the_open_command_data() {
        QTest::addColumn<QString>("name");
        // Counts the message boxes after the file dialog: none for a readable file, one for an
        // unreadable one.
        QTest::addColumn<int>("boxes");
        QTest::newRow("png") << "pics/a.png" << 0;
        QTest::newRow("ico picks its frame") << "pics/multi.ico" << 0;
        QTest::newRow("heic") << "pics/photo.heic" << 0;
        QTest::newRow("avif") << "pics/photo.avif" << 0;
        QTest::newRow("jpeg xl") << "pics/photo.jxl" << 0;
        QTest::newRow("unreadable") << "pics/broken.png" << 1;
        QTest::newRow("unreadable icns") << "pics/broken.icns" << 1;
    }
    void drop_opens_like_the_open_command() {
        QFETCH(QString, name);
        QFETCH(int, boxes);
        const QString file = path(name);

        auto opened = shown_window();
        QVERIFY(opened);
        // The Ok answers an error box if one comes; for a readable file it stays unused. The list
        // starts with the file dialog, so broken.png gives two entries here and one after the
        // erase.
        std::vector<SeenModal> by_dialog = open_file(*opened, file, {press(QMessageBox::Ok)});
        by_dialog.erase(by_dialog.begin());  // the file dialog itself
        QCOMPARE(int(by_dialog.size()), boxes);

        // A second window keeps the state of the first run out of the comparison.
        auto dropped = shown_window();
        QVERIFY(dropped);
        std::unique_ptr<QMimeData> data = files({file});
        // One Ok for each box the dialog run showed: none for a.png, one for broken.png. The round
        // brackets matter, as they choose the count and value constructor of the vector.
        ModalScript script(std::vector<ModalScript::Step>(by_dialog.size(), press(QMessageBox::Ok)));
        QVERIFY(drag_and_drop(*dropped, *data));
        // Polls while the event loop runs. When no box is expected this passes at once, possibly
        // before the file has been opened, hence the fixed wait after it.
        QTRY_COMPARE(script.seen().size(), by_dialog.size());
        QTest::qWait(20);  // the deferred open has run to its end

        for (std::size_t i = 0; i < by_dialog.size(); ++i) {
            QCOMPARE(script.seen()[i].title, by_dialog[i].title);
            QCOMPARE(script.seen()[i].text, by_dialog[i].text);
            QCOMPARE(script.seen()[i].icon, by_dialog[i].icon);
        }
        QCOMPARE(dropped->current_file_path, opened->current_file_path);
        // Both windows must agree on having an image before either one is dereferenced below.
        QCOMPARE(dropped->current_image.has_value(), opened->current_image.has_value());
        if (opened->current_image) {
            QCOMPARE(dropped->current_image->width(), opened->current_image->width());
            QVERIFY(dropped->current_image->same_pixels(*opened->current_image));
        }
        QCOMPARE(dropped->statusBar()->currentMessage(), opened->statusBar()->currentMessage());
        QCOMPARE(dropped->windowTitle(), opened->windowTitle());
        // Compared with the file's real folder rather than with the other window, so a mistake
        // shared by both routes would show. Unreadable files move the folder too.
        QCOMPARE(dropped->last_directory, QFileInfo(file).absolutePath());
    }

    // A failed drop leaves the open document, its history and its flag alone.
    void failed_drop_keeps_the_document() {
        auto window = shown_window();
        QVERIFY(window);
        open_file(*window, path(QStringLiteral("pics/a.png")));
        // Makes one history entry and turns the 40 x 30 image into 30 x 40.
        window->rotate_image(90);
        // Without a set flag here, the last check of this test would prove nothing.
        QVERIFY(window->has_unsaved_changes);

        std::unique_ptr<QMimeData> data = files({path(QStringLiteral("pics/broken.png"))});
        ModalScript script({press(QMessageBox::Ok)});
        // The drag is taken although the file cannot be read; the failure appears as a box after
        // the drop.
        QVERIFY(drag_and_drop(*window, *data));
        QTRY_VERIFY(script.done());
        QCOMPARE(window->current_file_path, path(QStringLiteral("pics/a.png")));
        // 30 is the width after the turn; a reloaded or reverted a.png would give 40.
        QCOMPARE(window->current_image->width(), 30);
        QCOMPARE(window->undo_stack.size(), std::size_t{1});
        QVERIFY(window->has_unsaved_changes);
    }

    // Anything but one file is refused: no box, no document, a short note for file lists.
    void other_drops_are_refused_data() {
        // Picks the payload in the switch below, because a QMimeData cannot be copied into a test
        // column.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("note");
        QTest::newRow("two files") << 0 << true;
        QTest::newRow("a folder") << 1 << true;
        QTest::newRow("a missing file") << 2 << true;
        QTest::newRow("a web address") << 3 << true;
        QTest::newRow("plain text") << 4 << false;
    }
    void other_drops_are_refused() {
        QFETCH(int, kind);
        QFETCH(bool, note);
        std::unique_ptr<QMimeData> data;
        switch (kind) {
            // Each file opens when dropped alone, so the number of files is what gets this drop
            // refused.
            case 0: data = files({path(QStringLiteral("pics/a.png")), path(QStringLiteral("pics/multi.ico"))}); break;
            case 1: data = files({path(QStringLiteral("pics"))}); break;
            case 2: data = files({path(QStringLiteral("pics/none.png"))}); break;
            case 3:
                data = std::make_unique<QMimeData>();
                data->setUrls({QUrl(QStringLiteral("https://example.org/a.png"))});
                break;
            default:
                data = std::make_unique<QMimeData>();
                // The text names a readable image, but text is not a list of URLs, so the drag is
                // refused without a note.
                data->setText(path(QStringLiteral("pics/a.png")));
        }
        auto window = shown_window();
        QVERIFY(window);
        ModalScript script({});
        QVERIFY(!drag_and_drop(*window, *data));
        // Gives a deferred open time to run; without the wait, the checks for no box and no image
        // could pass too early.
        QTest::qWait(50);
        QVERIFY(script.seen().empty());
        QVERIFY(!window->current_image);
        // A new window starts at the home folder, and a refused drop must not move it.
        QCOMPARE(window->last_directory, QDir::homePath());
        QCOMPARE(window->statusBar()->currentMessage(), note ? REFUSAL : QStringLiteral("Ready"));
    }

    void window_takes_drops_and_has_the_icon() {
        auto window = shown_window();
        QVERIFY(window);
        QVERIFY(window->acceptDrops());
        const QList<QSize> sizes = window->windowIcon().availableSizes();
        // Looks for each size separately, so an icon with further sizes still passes.
        for (int side : {16, 32, 48, 256}) QVERIFY(sizes.contains(QSize(side, side)));
    }
};

QTEST_MAIN(DropTest)
#include "drop_test.moc"
