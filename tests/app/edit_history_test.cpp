// SPDX-License-Identifier: MIT
// Rotations and flips, the undo and redo history, and closing the image.
#include <QDialog>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "app/quillmere.h"
#include "plume/ops.h"
#include "support.h"

namespace {

// The picture also has to stay small enough to be shown at its own size, because the tests compare
// the label's pixmap with the size of the image itself.
constexpr int W = 5;  // the fixture is 5 x 3 so that quarter turns show in the size
constexpr int H = 3;

// Where pixel (x, y) of the result comes from in the W x H source.
using Source = std::function<QPoint(int x, int y)>;

}  // namespace

// Lets a data table carry a Source, since addColumn and QFETCH go through Qt's metatype system.
// The macro specialises a Qt template, so it has to stand at global scope, after the unnamed
// namespace is closed.
Q_DECLARE_METATYPE(Source)

class EditHistoryTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Made in init and destroyed in cleanup, so no history, flag or open image passes from one
    // data row to the next.
    std::unique_ptr<Quillmere> window;
    QString file;
    // The reference for the expected pixels. It is const because the tests compare with it after
    // the window has edited its own image, which was read back from the file.
    const plume::Image original = pattern_image(plume::Mode::RGB, W, H);

    // The action runs before this returns, so a ModalScript that is to answer a dialog has to
    // exist before the call. The text has to name an action the window has.
    void trigger(const QString& text) { find_action(*window, text)->trigger(); }

private slots:
    // Qt Test runs this before each test function and again before each data row, so a test starts
    // with the pattern open and no edits made.
    void init() {
        QVERIFY(dir.isValid());
        window = shown_window();
        QVERIFY(window);
        file = dir.filePath(QStringLiteral("pattern.png"));
        write_image(original, file);
        // The one modal seen is the file dialog. A second would be a message box, which means the
        // open did not go through quietly.
        QCOMPARE(open_file(*window, file).size(), std::size_t{1});
    }
    void cleanup() { window.reset(); }

    void rotations_and_flips_move_pixels_exactly_data() {
        QTest::addColumn<QString>("command");  // menu text, "button:" name or "key:" shortcut
        QTest::addColumn<QSize>("size");
        QTest::addColumn<Source>("source");
        QTest::addColumn<QString>("message");
        // The sources are written backwards, from result to origin, so that the check can walk the
        // result. After a clockwise turn the result is 3 x 5 and its pixel (0, 0) comes from (0,
        // 2), the bottom left corner of the source.
        const Source clockwise = [](int x, int y) { return QPoint(y, H - 1 - x); };
        // Here the result's (0, 0) comes from (4, 0), the top right corner. Both quarter turns
        // give the same size, so only the pixels tell them apart.
        const Source counter = [](int x, int y) { return QPoint(W - 1 - y, x); };
        const Source half = [](int x, int y) { return QPoint(W - 1 - x, H - 1 - y); };
        const Source mirror = [](int x, int y) { return QPoint(W - 1 - x, y); };
        const Source upside = [](int x, int y) { return QPoint(x, H - 1 - y); };
        QTest::newRow("90 clockwise") << "Rotate 90° Clockwise" << QSize(H, W) << clockwise << "Rotated 90°";
        // The toolbar and shortcut rows repeat the expectations of their menu command, which ties
        // the different routes to one result.
        QTest::newRow("toolbar rotate") << "button:Rotate" << QSize(H, W) << clockwise << "Rotated 90°";
        QTest::newRow("90 counter-clockwise") << "Rotate 90° Counter-Clockwise" << QSize(H, W) << counter
                                              << "Rotated -90°";
        QTest::newRow("Ctrl+Shift+R") << "key:Ctrl+Shift+R" << QSize(H, W) << counter << "Rotated -90°";
        QTest::newRow("180") << "Rotate 180°" << QSize(W, H) << half << "Rotated 180°";
        QTest::newRow("flip horizontal") << "Flip Horizontal" << QSize(W, H) << mirror << "Flipped horizontally";
        QTest::newRow("toolbar flip") << "button:Flip H" << QSize(W, H) << mirror << "Flipped horizontally";
        QTest::newRow("Ctrl+H") << "key:Ctrl+H" << QSize(W, H) << mirror << "Flipped horizontally";
        QTest::newRow("flip vertical") << "Flip Vertical" << QSize(W, H) << upside << "Flipped vertically";
    }
    void rotations_and_flips_move_pixels_exactly() {
        QFETCH(QString, command);
        QFETCH(QSize, size);
        QFETCH(Source, source);
        QFETCH(QString, message);
        // The prefix selects the route and is cut off by its length: 7 characters for "button:", 4
        // for "key:". Text without a prefix is taken as a menu command.
        if (command.startsWith(QLatin1String("button:"))) {
            click_button(*window, command.mid(7));
        } else if (command.startsWith(QLatin1String("key:"))) {
            // Qt delivers shortcuts to the active window only, so the key sequence would go
            // unheard if it were sent before the activation has arrived.
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            QTest::keySequence(window.get(), QKeySequence(command.mid(4)));
        } else {
            trigger(command);
        }

        // Bound only after the command has run, because an edit may put a new image in place of
        // the one that was open.
        const plume::Image& image = *window->current_image;
        QCOMPARE(QSize(image.width(), image.height()), size);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QPoint from = source(x, y);
                // For the clockwise turn, result pixel (2, 4) maps to (4, 0) in the original. The
                // loops run over the expected size, so the size comparison above has to pass
                // first.
                QCOMPARE(pixel(image, x, y), pixel(original, from.x(), from.y()));
            }
        }
        QCOMPARE(window->image_label->pixmap().size(), size);
        QCOMPARE(window->statusBar()->currentMessage(), message);
        QCOMPARE(window->undo_stack.size(), std::size_t{1});
        // The entry holds the state before the edit, not the result of it.
        QVERIFY(window->undo_stack[0].same_pixels(original));
        QVERIFY(window->has_unsaved_changes);

        // The edited image has no format; the refresh wrote that before the message came.
        window->update_status();
        // The size in the text is that of the result: a quarter turn gives "pattern.png | 3x5 |
        // RGB | Unknown | DPI: 72x72", a flip gives 5x3.
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("pattern.png | %1x%2 | RGB | Unknown | DPI: 72x72").arg(size.width()).arg(size.height()));
        QCOMPARE(window->windowTitle(), QStringLiteral("pattern.png - Quillmere - Brackenholt"));
    }

    // A status line that cannot be written (a resolution that is not a number) after the
    // edit: the commands that go through the refresh routine still report success, the ones
    // that refresh inside their own guard report it as their failure. Either way the edit
    // itself is done and recorded.
    void failing_status_line_after_an_edit_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("outcome");  // the status message, or the error box's first line
        QTest::newRow("rotate") << "Rotate 90° Clockwise" << "Rotated 90°";
        QTest::newRow("flip") << "Flip Vertical" << "Flipped vertically";
        QTest::newRow("resize") << "Resize..." << "Failed to resize image:";
        QTest::newRow("crop") << "Crop..." << "Failed to crop image:";
    }
    void failing_status_line_after_an_edit() {
        QFETCH(QString, command);
        QFETCH(QString, outcome);
        // Set after the open, so that the first status line was still written normally and only
        // the refresh after the edit meets the NaN.
        window->current_image->info()["dpi"] = plume::RealPair{std::numeric_limits<double>::quiet_NaN(), 72.0};
        const QString title = window->windowTitle();
        // The expected text also selects the case: one that starts with "Failed" is looked for in
        // an error box, any other in the status bar.
        const bool boxed = outcome.startsWith(QLatin1String("Failed"));
        std::vector<ModalScript::Step> steps;
        if (boxed) {
            // The resize or crop dialog is accepted with the values it opens with. The error box
            // comes second, so its step has to be added after this one.
            steps.emplace_back([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->accept(); });
            steps.push_back(press(QMessageBox::Ok));
        }
        // Without steps the script expects no box, which is how the rotate and flip rows show that
        // nothing was reported.
        ModalScript script(std::move(steps));
        trigger(command);
        QVERIFY(script.done());
        if (boxed) {
            QCOMPARE(script.seen()[1].title, QStringLiteral("Error"));
            // Only the text before the first line break is compared; what follows is the detail of
            // the error.
            QCOMPARE(script.seen()[1].text.section(QLatin1Char('\n'), 0, 0), outcome);
        } else {
            QCOMPARE(window->statusBar()->currentMessage(), outcome);
        }
        QVERIFY(window->current_image->format().empty());  // the edit was made: "PNG" is gone
        // The state was recorded although the command reported a failure, so the edit can still be
        // undone.
        QCOMPARE(window->undo_stack.size(), std::size_t{1});
        QCOMPARE(window->windowTitle(), title);  // the status step failed before the title
    }

    void four_quarter_turns_come_back_with_four_entries() {
        for (int i = 0; i < 4; ++i) trigger(QStringLiteral("Rotate 90° Clockwise"));
        QVERIFY(window->current_image->same_pixels(original));
        // The history counts edits, not differences: the picture equals the original again, and
        // the four states are still there.
        QCOMPARE(window->undo_stack.size(), std::size_t{4});
    }

    // After 21 edits the state before the first one is gone: 20 undos lead back to the state
    // after the first edit, and the 21st has nothing left.
    void history_keeps_twenty_states() {
        // 21 quarter turns leave the picture one turn from the original, as 21 = 5 x 4 + 1. The
        // stack then holds the states after edits 1 to 20.
        for (int i = 0; i < 21; ++i) trigger(QStringLiteral("Rotate 90° Clockwise"));
        QCOMPARE(window->undo_stack.size(), std::size_t{20});
        for (int i = 0; i < 20; ++i) trigger(QStringLiteral("Undo"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Undo"));
        // A width of 3 is the state after the first edit. Had the original still been in the
        // history, 20 undos could not have ended here.
        QCOMPARE(window->current_image->width(), H);  // one quarter turn from the original
        trigger(QStringLiteral("Undo"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Nothing to undo"));
        // The undo that found nothing must not add a redoable state, so the count stays at the 20
        // that succeeded.
        QCOMPARE(window->redo_stack.size(), std::size_t{20});
    }

    void undo_and_redo_step_through_states() {
        trigger(QStringLiteral("Flip Horizontal"));
        // A copy, because the next command changes the window's image.
        const plume::Image flipped = *window->current_image;
        trigger(QStringLiteral("Rotate 180°"));

        click_button(*window, QStringLiteral("Undo"));
        QVERIFY(window->current_image->same_pixels(flipped));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Undo"));
        trigger(QStringLiteral("Undo"));
        QVERIFY(window->current_image->same_pixels(original));
        // Undo restores a copy: no format, while the path and the flag stay.
        window->update_status();
        QVERIFY(window->statusBar()->currentMessage().contains(QStringLiteral("| Unknown |")));
        QCOMPARE(window->current_file_path.value_or(QString()), file);
        QVERIFY(window->has_unsaved_changes);
        // Two undos have moved two states across: the flipped picture and the one turned after it.
        QCOMPARE(window->redo_stack.size(), std::size_t{2});

        click_button(*window, QStringLiteral("Redo"));
        QVERIFY(window->current_image->same_pixels(flipped));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Redo"));
        // Pixel (0, 0) of the flipped picture is pixel (4, 0) of the original, so the colour
        // expected is (4, 0, 4).
        QCOMPARE(window->image_label->pixmap().toImage().pixelColor(0, 0),
                 QColor(W - 1, 0, W - 1));  // the picture follows the restored image

        // An edit discards every redoable state.
        trigger(QStringLiteral("Flip Vertical"));
        // One state was still redoable here, the half turn, as only one of the two undos had been
        // redone.
        QVERIFY(window->redo_stack.empty());
        trigger(QStringLiteral("Redo"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Nothing to redo"));
    }

    // States wait as turns of the image or compressed (each command shares, the idle moment
    // after it compresses), and every undo and redo still gives back the exact state.
    void states_come_back_exactly_after_idle_moments() {
        const std::pair<const char*, plume::Transpose> steps[] = {
            {"Rotate 90° Clockwise", plume::Transpose::Rotate90Clockwise},
            {"Flip Horizontal", plume::Transpose::FlipLeftRight},
            {"Rotate 180°", plume::Transpose::Rotate180},
            {"Flip Vertical", plume::Transpose::FlipTopBottom},
            {"Rotate 90° Counter-Clockwise", plume::Transpose::Rotate90CounterClockwise},
        };
        // states[i] is the picture after i commands, worked out by Plume apart from the window, so
        // a wrong restore cannot also change the expectation.
        std::vector<plume::Image> states{original};
        for (const auto& [text, op] : steps) {
            trigger(QString::fromUtf8(text));
            // Gives the idle work its turn between commands. Without it the states would still be
            // waiting uncompressed when the undos begin.
            QCoreApplication::processEvents();
            states.push_back(plume::transpose(states.back(), op));
        }
        // The last of the six states is the current one, so the first undo has to give states[4].
        // The index is signed because the loop ends by going below zero.
        for (int i = static_cast<int>(states.size()) - 2; i >= 0; --i) {
            trigger(QStringLiteral("Undo"));
            QCoreApplication::processEvents();
            QVERIFY(window->current_image->same_pixels(states[static_cast<std::size_t>(i)]));
        }
        for (std::size_t i = 1; i < states.size(); ++i) {
            trigger(QStringLiteral("Redo"));
            QCoreApplication::processEvents();
            QVERIFY(window->current_image->same_pixels(states[i]));
            // A redo puts the state it leaves back on the undo stack, so the top is the picture
            // one step earlier.
            QVERIFY(window->undo_stack.back().same_pixels(states[i - 1]));
        }
    }

    // Undo after a save leaves the flag clear, so closing then asks nothing.
    void undo_after_save_keeps_the_flag_clear() {
        trigger(QStringLiteral("Rotate 180°"));
        trigger(QStringLiteral("Save"));
        QVERIFY(!window->has_unsaved_changes);
        trigger(QStringLiteral("Undo"));
        QVERIFY(!window->has_unsaved_changes);
        // An empty script: the close below has no answer prepared, and a question would show up in
        // seen().
        ModalScript script({});
        trigger(QStringLiteral("Close Image"));
        QVERIFY(script.seen().empty());
        QVERIFY(!window->current_image);
    }

    void close_asks_only_about_unsaved_changes_data() {
        QTest::addColumn<bool>("edited");
        // The sign selects the script: a positive value is the button to press, -1 dismisses the
        // box without a button.
        QTest::addColumn<int>("answer");  // 0: no question expected
        QTest::addColumn<bool>("closed");
        QTest::newRow("fresh image closes at once") << false << 0 << true;
        QTest::newRow("edited, answered No") << true << int(QMessageBox::No) << false;
        QTest::newRow("edited, dismissed") << true << -1 << false;
        QTest::newRow("edited, answered Yes") << true << int(QMessageBox::Yes) << true;
    }
    void close_asks_only_about_unsaved_changes() {
        QFETCH(bool, edited);
        QFETCH(int, answer);
        QFETCH(bool, closed);
        if (edited) trigger(QStringLiteral("Flip Vertical"));
        // Read before the close, which clears the file path but has to keep the folder.
        const QString directory = window->last_directory;

        std::vector<ModalScript::Step> steps;
        if (answer > 0) steps.push_back(press(QMessageBox::StandardButton(answer)));
        if (answer < 0) steps.push_back(cancel());
        ModalScript script(std::move(steps));
        click_button(*window, QStringLiteral("Close"));
        QVERIFY(script.done());
        if (answer != 0) {
            QCOMPARE(script.seen()[0].title, QStringLiteral("Close Image"));
            QCOMPARE(script.seen()[0].text,
                     QStringLiteral("Close the current image? Any unsaved changes will be lost."));
            QCOMPARE(script.seen()[0].icon, QMessageBox::Question);
        }

        if (!closed) {
            // A refused close leaves the document whole: image, pixmap, path, history, flag and
            // the picture on the label.
            QVERIFY(window->current_image && window->current_pixmap && window->current_file_path);
            QCOMPARE(window->undo_stack.size(), std::size_t{1});
            QVERIFY(window->has_unsaved_changes);
            QCOMPARE(window->image_label->pixmap().size(), QSize(W, H));
            return;
        }
        QVERIFY(!window->current_image && !window->current_pixmap && !window->current_file_path);
        QVERIFY(window->undo_stack.empty() && window->redo_stack.empty());
        QVERIFY(!window->has_unsaved_changes);
        QVERIFY(window->image_label->pixmap().isNull());
        QCOMPARE(window->image_label->text(), QStringLiteral("No image loaded"));
        QCOMPARE(window->image_label->styleSheet(), QStringLiteral("QLabel { color: #888888; font-size: 16px; }"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillmere - Brackenholt"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Ready"));
        QCOMPARE(window->last_directory, directory);

        // Commands that need an image warn again.
        ModalScript warning({press(QMessageBox::Ok)});
        // The text below is "No image loaded" and not "Nothing to undo", so the missing image is
        // noticed before the empty history.
        trigger(QStringLiteral("Undo"));
        QVERIFY(warning.done());
        QCOMPARE(warning.seen()[0].text, QStringLiteral("No image loaded"));
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests. The .moc include
// after it is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(EditHistoryTest)
#include "edit_history_test.moc"
