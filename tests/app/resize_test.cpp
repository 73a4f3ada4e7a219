// SPDX-License-Identifier: MIT
// The Resize dialog's boxes and lock, and the Resize command on a real window.
#include <cmath>
#include <limits>
#include <memory>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/quillmere.h"
#include "edit/resize.h"
#include "edit/resize_dialog.h"
#include "plume/error.h"
#include "plume/ops.h"
#include "support.h"

namespace {

// Replaces the box's text by typing, key by key, as a user does.
void type_into(QSpinBox* box, int value) {
    // Selecting everything makes the first key replace the old number. The box then passes through
    // shorter values on the way, such as 1 and 10 before 100, so checks belong after the last key.
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
}

// Takes the first button box found under the dialog, so the dialog must contain one.
QPushButton* dialog_button(QDialog* dialog, QDialogButtonBox::StandardButton which) {
    return dialog->findChild<QDialogButtonBox*>()->button(which);
}

// A step that types the given width (when > 0) into the Resize dialog and presses OK.
ModalScript::Step resize_to_width(int width) {
    // The width is captured by value because the step runs later, when the script meets the modal
    // widget and this function has long returned.
    return [width](QWidget* widget) {
        auto* dialog = qobject_cast<ResizeDialog*>(widget);
        if (dialog == nullptr) {
            // Closing the unexpected widget lets the command that is blocked on it return, so the
            // test fails on its checks instead of hanging.
            qWarning("resize_to_width: the modal widget is not the Resize dialog");
            widget->close();
            return;
        }
        // With 0 the boxes stay as the dialog built them, which is how the tests accept a size
        // without touching it.
        if (width > 0) type_into(dialog->width_spin, width);
        QTest::mouseClick(dialog_button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    };
}

}  // namespace

// Tests on two levels: some build a ResizeDialog by itself and check its boxes and lock, others
// run the Resize command on a window with a document. There is no init(), so a test that needs a
// window makes one, mostly through open_new_window, and then scripts the dialog.
class ResizeTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Stays null in the tests that only build a dialog; cleanup() may reset it all the same.
    std::unique_ptr<Quillmere> window;
    // A 4:3 picture, which the expected sizes rely on: a width of 320 gives a height of 240. It is
    // const and reaches the window through a file, so edits there cannot alter it.
    const plume::Image original = pattern_image(plume::Mode::RGB, 640, 480);

    // The same file name is overwritten on each call. The format check at the end matters to later
    // tests, which tell an untouched document from a resized one by whether "PNG" is still there.
    // A failed check returns from this helper only, not from the test.
    void open_new_window(const plume::Image& image) {
        window = shown_window();
        QVERIFY(window);
        const QString file = dir.filePath(QStringLiteral("picture.png"));
        write_image(image, file);
        QCOMPARE(open_file(*window, file).size(), std::size_t{1});
        QCOMPARE(window->current_image->format(), std::string("PNG"));
    }

private slots:
    void cleanup() { window.reset(); }

    void locked_box_value_clamps_before_truncating_data() {
        QTest::addColumn<double>("exact");
        QTest::addColumn<int>("shown");
        const double ratio = 640.0 / 480.0;
        // The locked box gets the exact quotient or product cut down to a whole number, not
        // rounded: 101 / (4/3) is 75.75 and gives 75.
        QTest::newRow("width 100 of 4:3") << 100 / ratio << 75;
        QTest::newRow("width 101 of 4:3 truncates 75.75") << 101 / ratio << 75;
        QTest::newRow("height 100 of 4:3") << 100 * ratio << 133;
        // Truncation alone gives 1 here. In the next three rows it would give 0 or -7, which the
        // clamp raises to 1.
        QTest::newRow("just below 2") << 1.999 << 1;
        QTest::newRow("below 1") << 0.4 << 1;
        QTest::newRow("zero") << 0.0 << 1;
        QTest::newRow("negative") << -7.5 << 1;
        QTest::newRow("top of range") << 10000.0 << 10000;
        QTest::newRow("just above the range") << 10000.9 << 10000;
        // Converting a double outside int's range is undefined behaviour in C++, so the limit has
        // to be applied while the value is still a double.
        QTest::newRow("beyond int") << 1e30 << 10000;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 10000;
        // NaN makes every ordered comparison false and can slip through a simple range test, so it
        // has its own row and must end at 1.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 1;
    }
    void locked_box_value_clamps_before_truncating() {
        QFETCH(double, exact);
        QFETCH(int, shown);
        QCOMPARE(locked_box_value(exact), shown);
    }

    void dialog_is_laid_out_as_asked() {
        ResizeDialog dialog(640, 480);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Resize Image"));
        QCOMPARE(dialog.minimumSize(), QSize(350, 200));
        auto* form = qobject_cast<QFormLayout*>(dialog.layout());
        QVERIFY(form != nullptr);
        auto label = [form](int row) {
            auto* item = form->itemAt(row, QFormLayout::LabelRole);
            return item != nullptr ? qobject_cast<QLabel*>(item->widget())->text() : QStringLiteral("<none>");
        };
        QCOMPARE(label(0), QStringLiteral("Width (px):"));
        QCOMPARE(form->itemAt(0, QFormLayout::FieldRole)->widget(), dialog.width_spin);
        QCOMPARE(label(1), QStringLiteral("Height (px):"));
        QCOMPARE(form->itemAt(1, QFormLayout::FieldRole)->widget(), dialog.height_spin);
        QCOMPARE(label(2), QString());
        QCOMPARE(form->itemAt(2, QFormLayout::FieldRole)->widget(), dialog.lock_check);
        // The buttons take the whole width of the last row, so they are looked up by the spanning
        // role and not as a field.
        QVERIFY(qobject_cast<QDialogButtonBox*>(form->itemAt(3, QFormLayout::SpanningRole)->widget()));

        QCOMPARE(dialog.width_spin->minimum(), 1);
        QCOMPARE(dialog.width_spin->maximum(), 10000);
        QCOMPARE(dialog.height_spin->minimum(), 1);
        QCOMPARE(dialog.height_spin->maximum(), 10000);
        // Both numbers fit the range, so the dialog must start with the image's own size.
        QCOMPARE(dialog.get_size(), QSize(640, 480));
        QVERIFY(dialog.lock_check->isCheckable());
        QVERIFY(dialog.lock_check->isChecked());
        QCOMPARE(dialog.lock_check->text(), QStringLiteral("\U0001F512 Aspect Ratio: Locked"));
        QVERIFY(dialog.styleSheet().contains(QStringLiteral("QSpinBox { background-color: #3c3c3c;")));
        // The casts give the list a single element type, which the braces need because the widgets
        // are of different classes.
        for (QWidget* widget : {static_cast<QWidget*>(dialog.width_spin), static_cast<QWidget*>(dialog.height_spin),
                                static_cast<QWidget*>(dialog.lock_check),
                                static_cast<QWidget*>(dialog_button(&dialog, QDialogButtonBox::Ok)),
                                static_cast<QWidget*>(dialog_button(&dialog, QDialogButtonBox::Cancel))}) {
            QVERIFY2(!widget->accessibleName().isEmpty(), widget->metaObject()->className());
        }
    }

    // Typing into one box sets the other to the truncated, clamped follow-up, and the
    // follow-up never runs the other box's handler (which would move the typed box back).
    void typing_into_a_locked_box_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<bool>("width_typed");
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("follow_up");
        // The ratio is width divided by height. With 640x480, a height of 767 gives 1022.67 and
        // shows 1022.
        QTest::newRow("width 100") << QSize(640, 480) << true << 100 << 75;
        QTest::newRow("width 101, 75.75") << QSize(640, 480) << true << 101 << 75;
        QTest::newRow("height 100, 133.3") << QSize(640, 480) << false << 100 << 133;
        QTest::newRow("height 767, 1022.67") << QSize(640, 480) << false << 767 << 1022;
        // The ratio is 1000, so a width of 500 asks for a height of 0.5, which is raised to 1. In
        // the next row the ratio is 100, and a height of 200 asks for 20000, which is cut to
        // 10000.
        QTest::newRow("follow-up below 1") << QSize(10000, 10) << true << 500 << 1;
        QTest::newRow("follow-up above 10000") << QSize(100, 1) << false << 200 << 10000;
    }
    void typing_into_a_locked_box() {
        QFETCH(QSize, image);
        QFETCH(bool, width_typed);
        QFETCH(int, typed);
        QFETCH(int, follow_up);
        ResizeDialog dialog(image.width(), image.height());
        dialog.show();
        QSpinBox* typed_box = width_typed ? dialog.width_spin : dialog.height_spin;
        QSpinBox* other_box = width_typed ? dialog.height_spin : dialog.width_spin;
        // Connected after the dialog is built, so the starting values are not counted. The other
        // box does change its value, yet the count must stay 0: the follow-up has to be set
        // without the box announcing it.
        QSignalSpy other_changes(other_box, &QSpinBox::valueChanged);

        type_into(typed_box, typed);
        QCOMPARE(typed_box->value(), typed);
        QCOMPARE(other_box->value(), follow_up);
        QCOMPARE(other_changes.count(), 0);
    }

    // Enter in a box sends its value again; accepting that way must apply exactly the two
    // numbers shown, not a size the lock recomputes from the re-sent value.
    void enter_accepts_the_size_shown_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<int>("typed_height");  // 0: nothing typed
        QTest::addColumn<QSize>("shown");
        // 600 / (600 / 435) need not come out as exactly 435 in doubles, and anything a hair below
        // is truncated to 434. Enter must not bring that about.
        QTest::newRow("600 x 435, Enter at once") << QSize(600, 435) << 0 << QSize(600, 435);
        // A height of 100 shows a width of 133. Recomputing from 133 would give 99.75 and so a
        // height of 99.
        QTest::newRow("640 x 480, height 100, back to width") << QSize(640, 480) << 100 << QSize(133, 100);
        // The true ratio is 200, so recomputing from the clamped width of 10000 would turn the
        // height of 60 into 50.
        QTest::newRow("12000 x 60 clamped, Enter at once") << QSize(12000, 60) << 0 << QSize(10000, 60);
    }
    void enter_accepts_the_size_shown() {
        QFETCH(QSize, image);
        QFETCH(int, typed_height);
        QFETCH(QSize, shown);
        ResizeDialog dialog(image.width(), image.height());
        QSize before_enter;
        bool width_focused = false;
        // Capturing by reference works because exec() runs the step while this function is still
        // on the stack. The step only records what it sees, and the comparisons follow once the
        // dialog has closed.
        ModalScript script({[&](QWidget* widget) {
            // Keyboard focus exists only in an active window, and the keys below go to whichever
            // widget has the focus.
            QVERIFY(QTest::qWaitForWindowActive(widget));
            if (typed_height > 0) {
                // Tab moves from the width box to the height box and Backtab returns, so that
                // Enter is pressed in the width box, the one whose re-sent value could disturb the
                // height.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                type_into(dialog.height_spin, typed_height);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            }
            width_focused = dialog.width_spin->hasFocus();
            before_enter = dialog.get_size();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        }});
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(script.done());
        // Without this check the test could pass with Enter pressed somewhere that sends no width
        // at all.
        QVERIFY(width_focused);
        QCOMPARE(before_enter, shown);
        QCOMPARE(dialog.get_size(), shown);
    }

    void relocking_keeps_the_boxes_proportion() {
        ResizeDialog dialog(640, 480);
        dialog.show();
        QTest::mouseClick(dialog.lock_check, Qt::LeftButton);
        QVERIFY(!dialog.lock_aspect);
        QCOMPARE(dialog.lock_check->text(), QStringLiteral("\U0001F513 Aspect Ratio: Unlocked"));
        type_into(dialog.width_spin, 320);  // distort: 320 x 480
        // Unlocked, the height must stay where it was while the width changes.
        QCOMPARE(dialog.height_spin->value(), 480);

        // Locking again takes the ratio from the boxes, 320 / 480, and not from the image. A width
        // of 160 then gives 240, where the image's 4:3 would give 120.
        QTest::mouseClick(dialog.lock_check, Qt::LeftButton);
        QVERIFY(dialog.lock_aspect);
        QCOMPARE(dialog.lock_check->text(), QStringLiteral("\U0001F512 Aspect Ratio: Locked"));
        QCOMPARE(dialog.aspect_ratio, 320.0 / 480.0);
        type_into(dialog.width_spin, 160);
        QCOMPARE(dialog.height_spin->value(), 240);
        type_into(dialog.height_spin, 100);
        QCOMPARE(dialog.width_spin->value(), 66);  // 66.67, not the image's 133
    }

    // A box clamped at 10000 when the dialog is built must not drag the other box along, and
    // the lock keeps the image's true ratio rather than the clamped boxes'.
    void oversized_image_starts_clamped_with_its_true_ratio() {
        ResizeDialog dialog(20000, 100);
        dialog.show();
        QCOMPARE(dialog.get_size(), QSize(10000, 100));
        QCOMPARE(dialog.aspect_ratio, 200.0);
        // 40 times the true ratio of 200 is 8000. The ratio of the clamped boxes, 10000 to 100,
        // would have given 4000.
        type_into(dialog.height_spin, 40);
        QCOMPARE(dialog.width_spin->value(), 8000);
    }

    void oversized_image_accepted_at_once_resizes_to_the_clamped_size() {
        // The ratio is 10000, so if clamping the width to 10000 moved the locked height, it would
        // fall from 2 to 1.
        open_new_window(pattern_image(plume::Mode::RGB, 20000, 2));
        ModalScript script({resize_to_width(0)});
        click_button(*window, QStringLiteral("Resize"));
        QVERIFY(script.done());
        QCOMPARE(window->current_image->width(), 10000);
        QCOMPARE(window->current_image->height(), 2);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Resized to 10000x2"));
    }

    void accepting_resizes_as_one_undoable_step() {
        open_new_window(original);
        // Only the width is typed; the height of 240 comes from the lock.
        ModalScript script({resize_to_width(320)});
        find_action(*window, QStringLiteral("Resize..."))->trigger();
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].title, QStringLiteral("Resize Image"));

        const plume::Image& image = *window->current_image;
        QCOMPARE(QSize(image.width(), image.height()), QSize(320, 240));
        // The window must give the same pixels as calling Plume's resize directly with the same
        // size and no further arguments.
        QVERIFY(image.same_pixels(plume::resize(original, 320, 240)));
        QCOMPARE(window->current_pixmap->size(), QSize(320, 240));
        QCOMPARE(window->image_label->pixmap().size(), QSize(320, 240));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Resized to 320x240"));
        // One resize makes one undo entry, holding the image as it was before, so a single Undo
        // below brings the original back.
        QCOMPARE(window->undo_stack.size(), std::size_t{1});
        QVERIFY(window->undo_stack[0].same_pixels(original));
        QVERIFY(window->has_unsaved_changes);
        // The status line was rewritten for the new size before the message replaced it.
        window->update_status();
        // The resized image carries no format name any more, which the status line shows as
        // "Unknown".
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("picture.png | 320x240 | RGB | Unknown | DPI: 72x72"));

        find_action(*window, QStringLiteral("Undo"))->trigger();
        QVERIFY(window->current_image->same_pixels(original));
    }

    void accepting_unchanged_keeps_pixels_but_drops_the_format() {
        open_new_window(original);
        ModalScript script({resize_to_width(0)});
        click_button(*window, QStringLiteral("Resize"));
        QVERIFY(script.done());
        QVERIFY(window->current_image->same_pixels(original));
        QVERIFY(window->current_image->format().empty());
        // Accepting the same size still counts as an edit: it adds an undo entry and loses the
        // format although no pixel changed.
        QCOMPARE(window->undo_stack.size(), std::size_t{1});
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Resized to 640x480"));
    }

    void cancelling_changes_nothing() {
        open_new_window(original);
        const QString status = window->statusBar()->currentMessage();
        // A width is typed before cancelling, so the test shows that changed boxes are discarded,
        // not just that an untouched dialog does nothing.
        ModalScript script({[](QWidget* widget) {
            auto* dialog = qobject_cast<ResizeDialog*>(widget);
            type_into(dialog->width_spin, 100);
            QTest::mouseClick(dialog_button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
        }});
        click_button(*window, QStringLiteral("Resize"));
        QVERIFY(script.done());
        QVERIFY(window->current_image->same_pixels(original));
        // A resize would have dropped the format, so "PNG" shows that the image was not even
        // replaced by an equal one.
        QCOMPARE(window->current_image->format(), std::string("PNG"));
        QVERIFY(window->undo_stack.empty());
        QVERIFY(!window->has_unsaved_changes);
        QCOMPARE(window->statusBar()->currentMessage(), status);
    }

    void resize_keeps_mode_and_palette_indices() {
        // A palette image is resized by nearest neighbour: every index in the result is one
        // the source had, never a blend of two.
        plume::Image palette(plume::Mode::P, 4, 4);
        plume::Palette colors;
        // Four shades of red, with values 0, 60, 120 and 180. The checkerboard below uses only
        // indices 0 and 3, so an average of neighbours would appear as index 1 or 2.
        for (int i = 0; i < 4; ++i) colors.colors.push_back({static_cast<std::uint8_t>(60 * i), 0, 0, 255});
        palette.set_palette(colors);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) palette.mutable_row(y)[x] = static_cast<std::uint8_t>((x + y) % 2 == 0 ? 0 : 3);
        open_new_window(palette);
        // The picture went through a PNG file, so this confirms that it is still a palette image
        // before the resize is tested.
        QCOMPARE(window->current_image->mode(), plume::Mode::P);
        // 7 is not a multiple of 4, so the pixels cannot simply be repeated evenly. The image is
        // square, and the lock makes the height 7 as well.
        ModalScript script({resize_to_width(7)});
        click_button(*window, QStringLiteral("Resize"));
        QVERIFY(script.done());
        const plume::Image& image = *window->current_image;
        QCOMPARE(image.mode(), plume::Mode::P);
        QCOMPARE(QSize(image.width(), image.height()), QSize(7, 7));
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) QVERIFY(image.row(y)[x] == 0 || image.row(y)[x] == 3);
    }

    // A resize that fails after its history push reports it in the error box; the entry
    // (equal to the unchanged image) stays and the image is left as it was.
    void a_failing_resize_shows_the_error_box() {
        open_new_window(original);
        // Swapped in behind the window's back, after the normal open. The dialog's boxes cannot go
        // below 1, so the requested size is valid and the refusal comes from the empty source
        // image.
        window->current_image = plume::Image(plume::Mode::RGB, 0, 0);  // Plume refuses to resize it
        ModalScript script({resize_to_width(0), press(QMessageBox::Ok)});
        click_button(*window, QStringLiteral("Resize"));
        QVERIFY(script.done());
        QCOMPARE(script.seen()[1].title, QStringLiteral("Error"));
        QCOMPARE(script.seen()[1].icon, QMessageBox::Critical);
        QVERIFY2(script.seen()[1].text.startsWith(QStringLiteral("Failed to resize image:\n")),
                 qPrintable(script.seen()[1].text));
        QVERIFY(script.seen()[1].text.size() > QStringLiteral("Failed to resize image:\n").size());
        QVERIFY(window->current_image->empty());
        // The history entry and the unsaved flag are set before the resize is tried, and a failure
        // does not take them back.
        QCOMPARE(window->undo_stack.size(), std::size_t{1});
        QVERIFY(window->has_unsaved_changes);
    }

    void a_size_without_pixels_is_refused_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("refused");
        QTest::newRow("zero width") << 0 << 480 << true;
        QTest::newRow("zero height") << 640 << 0 << true;
        QTest::newRow("negative") << -1 << 5 << true;
        QTest::newRow("one pixel") << 1 << 1 << false;
        QTest::newRow("largest boxes") << 10000 << 10000 << false;
    }
    // Only plume::Error counts as a refusal; another exception type would escape the handler. The
    // message must name the size as asked, for example "0x480" or "-1x5".
    void a_size_without_pixels_is_refused() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, refused);
        bool threw = false;
        try {
            check_resize_size(width, height);
        } catch (const plume::Error& e) {
            threw = true;
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("%1x%2").arg(width).arg(height)));
        }
        QCOMPARE(threw, refused);
    }

    void resize_without_image_warns() {
        // A window without a document, never shown. The command is called directly, so its own
        // guard has to answer with the warning, and no Resize dialog may come before it.
        window = std::make_unique<Quillmere>();
        ModalScript script({press(QMessageBox::Ok)});
        window->resize_image();
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].title, QStringLiteral("Warning"));
        QCOMPARE(script.seen()[0].text, QStringLiteral("No image loaded"));
    }
};

QTEST_MAIN(ResizeTest)
#include "resize_test.moc"
