// SPDX-License-Identifier: MIT
// Opening files through the open dialog, and Save / Save As, checked on the files on disk.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/quillmere.h"
#include "raster/codecs/codec.h"
#include "support.h"

namespace {

// Drives a real Quillmere window through its menu actions, buttons and dialogs, then compares the
// window's state and the files on disk with what is expected. A test writes its input with Plume
// into a temporary folder, loads it with open_file, which returns the modal windows seen, and
// triggers the command under test. Modal windows block the command that opened them, so a
// ModalScript holding the answers has to exist before the trigger. Each test gets a new window,
// but the temporary folder is shared, so files from earlier tests are still there.
const QString OPEN_FILTER = QStringLiteral("Image Files (*.png *.jpg *.jpeg *.gif *.bmp *.tiff *.tif *.ico *.icns *.webp *.heic *.heif *.avif *.jxl)");
// Compared as a whole list, so the order counts too. Saving offers one entry per format, where
// OPEN_FILTER puts its image formats in a single entry.
const QStringList SAVE_FILTERS{"PNG (*.png)",   "JPEG (*.jpg *.jpeg)", "GIF (*.gif)",   "BMP (*.bmp)",
                               "TIFF (*.tiff *.tif)", "ICO (*.ico)", "ICNS (*.icns)", "WebP (*.webp)",
                               "All Files (*.*)"};
// The fixed end of the ICNS error box. The reader's own message stands between the heading and
// this text, so the test matches the start and the end separately.
const QString ICNS_ADVICE = QStringLiteral(
    "\n\nICNS support is built into Plume but may have limitations.\n"
    "Try converting the ICNS to PNG first with another tool, or ensure your\n"
    "Plume version is up to date: git pull && tools/run.sh");

// Names the format outright, which lets a test put PNG data into a file with another extension.
// The other two options stay empty.
plume::SaveOptions as_png() { return plume::SaveOptions{std::string("PNG"), {}, {}}; }

}  // namespace

class OpenSaveTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Made anew by init() and destroyed by cleanup() around each test function and each data row,
    // so no document or undo history passes from one to the next.
    std::unique_ptr<Quillmere> window;

    // Creates the missing parent folders but not the file itself, so a test can ask for
    // "pics/a.png" and write to it straight away.
    QString path(const QString& name) const {
        const QString full = dir.filePath(name);
        QDir().mkpath(QFileInfo(full).absolutePath());
        return full;
    }
    // A failed QVERIFY returns from this helper only: the failure is recorded, but the calling
    // test carries on. The bytes reach the disk when the local QFile is destroyed at the end of
    // the function, before the caller opens the file.
    void write_garbage(const QString& file) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("this is not an image at all");
    }

private slots:
    // Qt Test runs this before each test function and each data row, and does not run the test
    // itself when a check here fails.
    void init() {
        QVERIFY(dir.isValid());
        window = shown_window();
        QVERIFY(window);
    }
    // Also runs after a test that returned early on a failed check, so a window left in an odd
    // state never reaches the next test.
    void cleanup() { window.reset(); }

    void open_dialog_starts_at_home_then_in_the_last_folder() {
        {
            // The dialog runs its own event loop, so trigger() returns only once the script has
            // cancelled it. The block ends this script before the second one below is created.
            ModalScript script({cancel()});
            find_action(*window, QStringLiteral("Open..."))->trigger();
            QVERIFY(script.done());
            const SeenModal& dialog = script.seen()[0];
            QCOMPARE(dialog.class_name, QStringLiteral("QFileDialog"));
            QCOMPARE(dialog.title, QStringLiteral("Open Image"));
            QCOMPARE(dialog.directory, QDir::homePath());
            QCOMPARE(dialog.filters, (QStringList{OPEN_FILTER, QStringLiteral("All Files (*.*)")}));
        }
        // Cancelling changes nothing, not even the folder.
        QCOMPARE(window->last_directory, QDir::homePath());
        QVERIFY(!window->current_image);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Ready"));

        const QString file = path(QStringLiteral("pics/a.png"));
        write_image(pattern_image(plume::Mode::RGB, 40, 30), file);
        // One modal window means the file dialog alone: an error box would have made it two.
        QCOMPARE(open_file(*window, file).size(), std::size_t{1});
        QCOMPARE(window->last_directory, QFileInfo(file).absolutePath());

        // The second dialog is opened with the button instead of the menu entry, so both routes
        // are covered; it must start in the folder of the file just opened.
        ModalScript script({cancel()});
        click_button(*window, QStringLiteral("Open"));
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].directory, QFileInfo(file).absolutePath());
    }

    void open_makes_the_file_the_document() {
        const QString file = path(QStringLiteral("a.png"));
        write_image(pattern_image(plume::Mode::RGB, 40, 30), file);
        QCOMPARE(open_file(*window, file).size(), std::size_t{1});

        QCOMPARE(window->current_file_path.value_or(QString()), file);
        QCOMPARE(window->windowTitle(), QStringLiteral("a.png - Quillmere - Brackenholt"));
        // The file was written without a resolution, so 72x72 is what the status line shows when
        // the image has none of its own.
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("a.png | 40x30 | RGB | PNG | DPI: 72x72"));
        QCOMPARE(window->image_label->pixmap().size(), QSize(40, 30));
        QCOMPARE(window->current_pixmap->size(), QSize(40, 30));
        // PNG is lossless, so the loaded pixels can be required to equal the generated ones
        // exactly.
        QVERIFY(window->current_image->same_pixels(pattern_image(plume::Mode::RGB, 40, 30)));
        QVERIFY(window->undo_stack.empty() && window->redo_stack.empty());
        QVERIFY(!window->has_unsaved_changes);
    }

    void photo_on_its_side_opens_upright() {
        // A 40x30 JPEG whose EXIF orientation (6) says it must be turned a quarter clockwise.
        std::vector<std::uint8_t> jpeg =
            plume::encode_to_memory(pattern_image(plume::Mode::RGB, 40, 30), "JPEG");
        const std::uint8_t exif[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                     0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
        // A JPEG starts with a two-byte start marker. The segment goes directly behind it, ahead
        // of the segments the encoder wrote.
        jpeg.insert(jpeg.begin() + 2, std::begin(exif), std::end(exif));
        const QString file = path(QStringLiteral("side.jpg"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<qint64>(jpeg.size()));
        // Closing flushes the buffered bytes; without it the window could read a file that is
        // still incomplete.
        out.close();

        QCOMPARE(open_file(*window, file).size(), std::size_t{1});
        // The quarter turn swaps the sides, 40x30 becoming 30x40, so these two checks fail if the
        // orientation is ignored.
        QCOMPARE(window->current_image->width(), 30);
        QCOMPARE(window->current_image->height(), 40);
        QCOMPARE(window->current_image->format(), std::string("JPEG"));
        // The turn is already in the pixels, so the orientation kept with the image must be 1,
        // upright. A 6 left here would make a reader of a saved copy turn the picture a second
        // time.
        QCOMPARE(std::get<std::int64_t>(window->current_image->info().at("orientation")), std::int64_t{1});
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("side.jpg | 30x40 | RGB | JPEG | DPI: 72x72"));
        QVERIFY(!window->has_unsaved_changes);
    }

    void format_comes_from_content_not_name() {
        const QString file = path(QStringLiteral("really_png.jpg"));
        // The name says JPEG and the bytes say PNG; the status line checked below has to report
        // PNG.
        write_image(solid_image(plume::Mode::RGB, 5, 5, {9, 9, 9}), file, as_png());
        QCOMPARE(open_file(*window, file).size(), std::size_t{1});
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("really_png.jpg | 5x5 | RGB | PNG | DPI: 72x72"));
    }

    void opening_replaces_unsaved_edits_without_asking() {
        const QString first = path(QStringLiteral("first.png"));
        const QString second = path(QStringLiteral("second.png"));
        write_image(pattern_image(plume::Mode::RGB, 6, 4), first);
        write_image(pattern_image(plume::Mode::RGB, 3, 2), second);
        open_file(*window, first);
        // Gives the window an undo entry and the unsaved flag. Without them the checks after the
        // second open would pass even if opening cleared nothing.
        find_action(*window, QStringLiteral("Rotate 180°"))->trigger();
        QVERIFY(window->has_unsaved_changes);

        QCOMPARE(open_file(*window, second).size(), std::size_t{1});  // the file dialog only
        QVERIFY(window->undo_stack.empty() && window->redo_stack.empty());
        QVERIFY(!window->has_unsaved_changes);
        QCOMPARE(window->current_image->width(), 3);
    }

    // A file that cannot be read leaves the previous document exactly as it was, so Save
    // still writes the previous image to the previous file. Only the folder moves.
    void failed_open_keeps_the_previous_document() {
        const QString good = path(QStringLiteral("good.png"));
        write_image(pattern_image(plume::Mode::RGB, 8, 5), good);
        open_file(*window, good);
        // Turns 8x5 into 5x8, so the edited document can be told apart from the file on disk,
        // which is still 8 wide.
        find_action(*window, QStringLiteral("Rotate 90° Clockwise"))->trigger();
        const QString title = window->windowTitle();

        const QString bad = path(QStringLiteral("broken/bad.png"));
        write_garbage(bad);
        // open_file deals with the file dialog, and the extra step answers the error box that
        // follows. That is why seen[1] is the error.
        const auto seen = open_file(*window, bad, {press(QMessageBox::Ok)});
        QCOMPARE(seen.size(), std::size_t{2});
        QCOMPARE(seen[1].title, QStringLiteral("Error"));
        QCOMPARE(seen[1].icon, QMessageBox::Critical);
        QVERIFY(seen[1].text.startsWith(QStringLiteral("Failed to open image:\n")));
        // A reason has to follow the heading, but its wording is left open because it comes from
        // the reader.
        QVERIFY(seen[1].text.size() > QStringLiteral("Failed to open image:\n").size());

        QCOMPARE(window->current_file_path.value_or(QString()), good);
        QCOMPARE(window->current_image->width(), 5);
        QCOMPARE(window->current_pixmap->size(), QSize(5, 8));
        QCOMPARE(window->image_label->pixmap().size(), QSize(5, 8));
        QCOMPARE(window->undo_stack.size(), std::size_t{1});
        QVERIFY(window->has_unsaved_changes);
        QCOMPARE(window->windowTitle(), title);
        QCOMPARE(window->last_directory, QFileInfo(bad).absolutePath());

        // An empty script: Save already has a path, so it must write without showing any window.
        ModalScript none({});
        find_action(*window, QStringLiteral("Save"))->trigger();
        QVERIFY(none.seen().empty());
        // The file was 8 wide before, so a width of 5 proves that the rotated image went to the
        // old path and not to the broken file's.
        QCOMPARE(read_image(good).width(), 5);
    }

    void unreadable_icns_gets_its_own_box_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("icns_box");
        // The three files hold the same garbage and differ only in name. The box is therefore
        // chosen by extension, whatever its case, and not by content.
        QTest::newRow("icns") << "bad.icns" << true;
        QTest::newRow("ICNS in capitals") << "BAD.ICNS" << true;
        QTest::newRow("ico") << "bad.ico" << false;
    }
    void unreadable_icns_gets_its_own_box() {
        QFETCH(QString, name);
        QFETCH(bool, icns_box);
        const QString file = path(name);
        write_garbage(file);
        const auto seen = open_file(*window, file, {press(QMessageBox::Ok)});
        QCOMPARE(seen.size(), std::size_t{2});
        if (icns_box) {
            QCOMPARE(seen[1].title, QStringLiteral("ICNS Format Error"));
            QCOMPARE(seen[1].icon, QMessageBox::Warning);
            QVERIFY(seen[1].text.startsWith(QStringLiteral("Error opening ICNS file: ")));
            // The message is printed on failure, since the part in the middle is not known to the
            // test.
            QVERIFY2(seen[1].text.endsWith(ICNS_ADVICE), qPrintable(seen[1].text));
        } else {
            QCOMPARE(seen[1].title, QStringLiteral("Error"));
            QVERIFY(seen[1].text.startsWith(QStringLiteral("Failed to open image:\n")));
        }
        // The window is new and had no document, so a failed open must leave it without one.
        QVERIFY(!window->current_image);
    }

    // The write settings, checked byte for byte against Plume writing the same image with
    // the settings expected: quality 95 by the target's extension, the image's own "dpi".
    void write_settings_follow_the_target_name_data() {
        // In the Save rows the opened file itself carries the target name while holding PNG data;
        // in the Save As rows the source is a separate PNG. The "quality" column tells whether 95
        // is expected to be passed.
        QTest::addColumn<bool>("save_as");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("quality");
        QTest::newRow("Save to a PNG named .jpg writes JPEG at 95") << false << "photo.jpg" << true;
        QTest::newRow("Save to .jpeg") << false << "photo.jpeg" << true;
        QTest::newRow("Save to .png") << false << "photo.png" << false;
        QTest::newRow("Save As to .JPG") << true << "copy.JPG" << true;
        QTest::newRow("Save As to .bmp") << true << "copy.bmp" << false;
        // The two WebP rows share an extension and differ only in the command: Save passes no
        // quality, Save As passes 95.
        QTest::newRow("Save to .webp passes no quality") << false << "photo.webp" << false;
        QTest::newRow("Save As to .webp passes 95") << true << "copy.webp" << true;
    }
    // Plume first writes a reference file directly, then the window saves the same image, and the
    // two files must match byte for byte. A different quality or resolution would show up in the
    // bytes even where the pixels agree.
    void write_settings_follow_the_target_name() {
        QFETCH(bool, save_as);
        QFETCH(QString, target);
        QFETCH(bool, quality);
        const plume::Image image = pattern_image(plume::Mode::RGB, 64, 48);
        // The two values differ so that swapping horizontal and vertical cannot go unnoticed.
        const plume::RealPair dpi{300.0, 150.0};
        plume::SaveOptions expected_options{std::nullopt, dpi, std::nullopt};
        if (quality) expected_options.quality = 95;
        const QString expected = path(QStringLiteral("expected/") + target);
        // A format Plume cannot write skips this row instead of failing it, and does so before the
        // window is involved.
        try {
            write_image(image, expected, expected_options);
        } catch (const std::exception& e) {
            QSKIP(qPrintable(QStringLiteral("Plume cannot write this format yet: ") + QString::fromUtf8(e.what())));
        }

        // The source: the same pixels as a PNG carrying the same resolution.
        const QString source = save_as ? path(QStringLiteral("source.png")) : path(QStringLiteral("saved/") + target);
        write_image(image, source, plume::SaveOptions{std::string("PNG"), dpi, {}});
        // 300 pixels per inch is 11811.02 per metre. Stored as 11811 it reads back as about
        // 299.9994, enough to change the bytes of a format that keeps the value differently.
        open_file(*window, source);
        // PNG keeps the resolution in whole pixels per metre; give the document the exact pair.
        window->current_image->info()[plume::key::dpi] = dpi;

        const QString written = save_as ? path(QStringLiteral("saved/") + target) : source;
        // Save As needs one answer, for the file dialog. Save gets an empty script, because it
        // writes to the current path without asking.
        ModalScript script(save_as ? std::vector<ModalScript::Step>{choose_file(written)} : std::vector<ModalScript::Step>{});
        find_action(*window, save_as ? QStringLiteral("Save As...") : QStringLiteral("Save"))->trigger();
        QVERIFY(script.done());
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Saved: ") + target);
        QVERIFY(file_bytes(written) == file_bytes(expected));
    }

    void image_without_resolution_is_written_without_one() {
        const QString file = path(QStringLiteral("plain.png"));
        write_image(pattern_image(plume::Mode::RGB, 10, 10), file);
        open_file(*window, file);
        QVERIFY(!window->current_image->info().count(plume::key::dpi));
        find_action(*window, QStringLiteral("Flip Horizontal"))->trigger();
        find_action(*window, QStringLiteral("Save"))->trigger();
        QVERIFY(!window->has_unsaved_changes);
        const plume::Image back = read_image(file);
        QVERIFY(!back.info().count(plume::key::dpi));
        // The image is 10 pixels wide, so after the horizontal flip column 0 holds what was in
        // column 9. This shows that the edit was written and the file not merely left alone.
        QCOMPARE(pixel(back, 0, 0), pixel(pattern_image(plume::Mode::RGB, 10, 10), 9, 0));
    }

    void save_as_names_the_new_file() {
        const QString file = path(QStringLiteral("old/start.png"));
        write_image(pattern_image(plume::Mode::RGB, 12, 7), file);
        open_file(*window, file);
        find_action(*window, QStringLiteral("Flip Vertical"))->trigger();

        {
            // Cancelling comes first, to read what the dialog proposes: the current file's folder
            // and name. The path and the unsaved flag must survive it.
            ModalScript script({cancel()});
            find_action(*window, QStringLiteral("Save As..."))->trigger();
            QVERIFY(script.done());
            const SeenModal& dialog = script.seen()[0];
            QCOMPARE(dialog.title, QStringLiteral("Save Image As"));
            QCOMPARE(dialog.directory, QFileInfo(file).absolutePath());
            QCOMPARE(dialog.proposed_name, QStringLiteral("start.png"));
            QCOMPARE(dialog.filters, SAVE_FILTERS);
        }
        QCOMPARE(window->current_file_path.value_or(QString()), file);
        QVERIFY(window->has_unsaved_changes);

        const QString target = path(QStringLiteral("new/renamed.bmp"));
        ModalScript script({choose_file(target)});
        // Key shortcuts only fire in the active window, so the test waits for activation before
        // pressing Ctrl+Shift+S.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(script.done());
        QCOMPARE(window->current_file_path.value_or(QString()), target);
        QCOMPARE(window->last_directory, QFileInfo(target).absolutePath());
        QCOMPARE(window->windowTitle(), QStringLiteral("renamed.bmp - Quillmere - Brackenholt"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Saved: renamed.bmp"));
        QVERIFY(!window->has_unsaved_changes);
        const plume::Image back = read_image(target);
        // The source was a PNG, so the new extension decides the format.
        QCOMPARE(back.format(), std::string("BMP"));
        QVERIFY(back.same_pixels(*window->current_image));
        QVERIFY(!read_image(file).same_pixels(back));  // the old file kept its own pixels
    }

    // "RGBA" cannot be stored as JPEG and Save As does no flattening: the write fails, the
    // file already there stays intact, and the document has moved to the new name anyway.
    void failed_save_as_keeps_the_file_and_moves_the_path() {
        const QString source = path(QStringLiteral("alpha.png"));
        write_image(solid_image(plume::Mode::RGBA, 9, 9, {1, 2, 3, 128}), source);
        const QString target = path(QStringLiteral("out/existing.jpg"));
        write_image(solid_image(plume::Mode::RGB, 4, 4, {200, 100, 50}), target);
        // Taken before the attempt, so that even a partial overwrite of the existing JPEG would be
        // noticed.
        const QByteArray before = file_bytes(target);

        open_file(*window, source);
        find_action(*window, QStringLiteral("Rotate 180°"))->trigger();
        {
            // The dialog's own overwrite question comes first, then the error box.
            ModalScript script({choose_file(target), press(QMessageBox::Yes), press(QMessageBox::Ok)});
            find_action(*window, QStringLiteral("Save As..."))->trigger();
            QVERIFY(script.done());
            // Index 0 is the file dialog, 1 the overwrite question and 2 the error box.
            const SeenModal& error = script.seen()[2];
            QCOMPARE(error.title, QStringLiteral("Error"));
            QCOMPARE(error.icon, QMessageBox::Critical);
            QVERIFY(error.text.startsWith(QStringLiteral("Failed to save image:\n")));
            QVERIFY(error.text.size() > QStringLiteral("Failed to save image:\n").size());
        }
        QVERIFY(file_bytes(target) == before);
        QCOMPARE(window->current_file_path.value_or(QString()), target);
        QCOMPARE(window->last_directory, QFileInfo(target).absolutePath());
        QVERIFY(window->has_unsaved_changes);
        // The path has moved but the title still names the old file, unlike after a successful
        // Save As, which changes both.
        QCOMPARE(window->windowTitle(), QStringLiteral("alpha.png - Quillmere - Brackenholt"));

        // Save now tries the new name again, and fails the same way.
        ModalScript again({press(QMessageBox::Ok)});
        // Save uses the stored path, so there is neither a file dialog nor an overwrite question.
        // The error box is the first and only modal window this time.
        click_button(*window, QStringLiteral("Save"));
        QVERIFY(again.done());
        QVERIFY(again.seen()[0].text.startsWith(QStringLiteral("Failed to save image:\n")));
        QVERIFY(file_bytes(target) == before);
        QVERIFY(window->has_unsaved_changes);
    }

    void save_as_without_extension_fails() {
        const QString source = path(QStringLiteral("x.png"));
        write_image(pattern_image(plume::Mode::RGB, 3, 3), source);
        open_file(*window, source);
        const QString target = path(QStringLiteral("no_extension"));
        // The target does not exist yet, so no overwrite question comes between the file dialog
        // and the error box.
        ModalScript script({choose_file(target), press(QMessageBox::Ok)});
        find_action(*window, QStringLiteral("Save As..."))->trigger();
        QVERIFY(script.done());
        QVERIFY(script.seen()[1].text.startsWith(QStringLiteral("Failed to save image:\n")));
        // The failure must not leave an empty or partial file behind, although the document's path
        // has moved to that name.
        QVERIFY(!QFile::exists(target));
        QCOMPARE(window->current_file_path.value_or(QString()), target);
    }

    // A read-only file in a writable folder: Save refuses with the system's message and the
    // file, its permissions and the unsaved flag stay as they were.
    void save_refuses_a_read_only_file() {
        const QString file = path(QStringLiteral("locked.png"));
        write_image(pattern_image(plume::Mode::RGB, 6, 4), file);
        // Reading stays allowed, so the file still opens normally and only the write can fail.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        const QByteArray before = file_bytes(file);
        open_file(*window, file);
        find_action(*window, QStringLiteral("Flip Vertical"))->trigger();

        ModalScript script({press(QMessageBox::Ok)});
        click_button(*window, QStringLiteral("Save"));
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].title, QStringLiteral("Error"));
        // The whole text is compared here: the message gives the bare file name, without its
        // folder, and the system's reason.
        QCOMPARE(script.seen()[0].text, QStringLiteral("Failed to save image:\ncannot write \"locked.png\": Permission denied"));
        QVERIFY(file_bytes(file) == before);
        // The owner, group and other bits (the "user" bits describe whoever runs the test).
        QCOMPARE(QFile::permissions(file) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        QVERIFY(window->has_unsaved_changes);
    }
};

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because a class with Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(OpenSaveTest)
#include "open_save_test.moc"
