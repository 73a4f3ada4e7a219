// SPDX-License-Identifier: MIT
// The resolution change: its arithmetic, the dialog driven through its widgets, and the
// command in both modes, with history, cursor and failures.
#include <limits>
#include <memory>
#include <optional>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/quillmere.h"
#include "edit/dpi_dialog.h"
#include "edit/dpi_math.h"
#include "support.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// The box sign is part of the button's text, so comparing with these two strings also checks the
// state the user sees.
const QString UNCHECKED = QStringLiteral("☐ Resample Image (change pixel dimensions)");
const QString CHECKED = QStringLiteral("☑ Resample Image (change pixel dimensions)");

// The stored "dpi" value of a fixture, or none: an empty map.
using Stored = plume::Metadata;

// Takes any value the metadata can hold, so the tables can store a pair, a single number or a text
// under the same key.
Stored stored(plume::MetaValue value) { return Stored{{plume::key::dpi, std::move(value)}}; }

// Selects the box's text and types over it, as a user does.
void type_into(QSpinBox* spin, const QString& text) {
    // Without the selection the digits would be added to those already there: 300 typed into a box
    // at 72 would make a number beyond its limit of 5000.
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, text);
}

// Matches the whole text, so "300" finds the preset and no longer caption that contains it.
// Returns null if there is no such button.
QPushButton* button_with_text(const QWidget& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// The stored "dpi" as text, so that NaN compares equal to itself.
QString dpi_text(const plume::Metadata& info) {
    const auto found = info.find(plume::key::dpi);
    if (found == info.end()) return QStringLiteral("none");
    // A text is returned as it is, before get_dpi() is asked, so two different texts do not both
    // end up as "other".
    if (const auto* text = std::get_if<std::string>(&found->second)) return QString::fromStdString(*text);
    const auto pair = plume::get_dpi(info);
    return pair ? QString::number(pair->first) + "," + QString::number(pair->second) : QStringLiteral("other");
}

QPushButton* ok_button(const DPIDialog& dialog) { return dialog.button_box->button(QDialogButtonBox::Ok); }

// What a step saw of the dialog before it answered.
struct Seen {
    // Copied out before the closing click, because the dialog may no longer exist when the test
    // makes its checks.
    QString preview;
    bool ok_enabled = false;
};

// A step that drives the DPI dialog with the mouse and keyboard and then clicks OK (or
// Cancel): x and y are typed into the boxes unless empty; resample clicks the button.
ModalScript::Step drive(Seen& seen, const QString& x, const QString& y, bool resample, bool ok = true) {
    // The step runs later, inside the dialog's modal loop, when drive() has long returned. The
    // inputs are therefore captured by value, and seen, held by reference, must outlive the
    // script.
    return [&seen, x, y, resample, ok](QWidget* widget) {
        auto* dialog = qobject_cast<DPIDialog*>(widget);
        if (dialog == nullptr) {
            qWarning("drive: the modal widget is not the DPI dialog");
            // Closing a stranger ends its modal loop, so the test goes on to a failed check
            // instead of hanging.
            widget->close();
            return;
        }
        if (!x.isEmpty()) type_into(dialog->dpi_x_spin, x);
        if (!y.isEmpty()) type_into(dialog->dpi_y_spin, y);
        // The button is a toggle that starts off, so one click asks for resampling. Where it is
        // disabled the click has no effect, and the tables for unusable resolutions rely on that.
        if (resample) QTest::mouseClick(dialog->resample_check, Qt::LeftButton);
        seen.preview = dialog->preview_label->text();
        seen.ok_enabled = ok_button(*dialog)->isEnabled();
        QTest::mouseClick(ok ? ok_button(*dialog) : dialog->button_box->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
    };
}

}  // namespace

// Lets QTest carry these two types in table columns. The declarations have to stand at global
// scope and before the class, whose addColumn() and QFETCH lines use them.
Q_DECLARE_METATYPE(Stored)
Q_DECLARE_METATYPE(DpiPair)

class DpiTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Quillmere> window;

    // Opens a W x H TIFF in the window and gives the image the stored resolution.
    void open_fixture(int width, int height, const Stored& stored) {
        const QString file = dir.filePath(QStringLiteral("photo.tif"));
        write_image(pattern_image(plume::Mode::RGB, width, height), file);
        QCOMPARE(open_file(*window, file).size(), std::size_t{1});
        plume::Metadata& info = window->current_image->info();
        // insert() leaves a key that is already present alone, so a resolution read from the file
        // would win over the one asked for. Erasing first also makes an empty map mean no
        // resolution at all. The metadata is changed behind the window's back and adds nothing to
        // the undo history.
        info.erase(plume::key::dpi);
        info.insert(stored.begin(), stored.end());
    }

    void change_dpi_with(std::vector<ModalScript::Step> steps) {
        // The script must exist before the action is triggered: trigger() returns only when the
        // dialog has closed, and the steps run during that time. done() then shows that each of
        // them had its turn.
        ModalScript script(std::move(steps));
        find_action(*window, QStringLiteral("Change DPI..."))->trigger();
        QVERIFY(script.done());
    }

    std::optional<plume::RealPair> dpi_of(const plume::Image& image) { return plume::get_dpi(image.info()); }

private slots:
    void init() {
        QVERIFY(dir.isValid());
        window = shown_window();
        QVERIFY(window);
    }
    void cleanup() {
        window.reset();
        // An override cursor belongs to the application and not to the window, so one left behind
        // would outlive the window and reach the next test.
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // ---- arithmetic ----

    void new_pixel_size_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<double>("current_x");
        QTest::addColumn<double>("current_y");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("resample");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        // The new side is side * new / current: 720 * 300 / 72 = 3000 and 480 * 300 / 72 = 2000.
        QTest::newRow("72 to 300") << QSize(720, 480) << 72.0 << 72.0 << 300 << 300 << true << 3000.0 << 2000.0;
        QTest::newRow("without resampling") << QSize(720, 480) << 72.0 << 72.0 << 300 << 300 << false << 720.0 << 480.0;
        // Each axis has its own ratio: 720 * 36 / 72 = 360 and 480 * 288 / 144 = 960.
        QTest::newRow("axes apart") << QSize(720, 480) << 72.0 << 144.0 << 36 << 288 << true << 360.0 << 960.0;
        // From the stored 72.5, not the 72 the box shows: 1000 / 72.5 * 72 = 993.1.
        QTest::newRow("stored 72.5") << QSize(1000, 1000) << 72.5 << 72.5 << 72 << 72 << true << 993.0 << 993.0;
        // 5 / 2 = 2.5 goes down to the even 2, while 7 / 2 = 3.5 in the next row goes up to the
        // even 4.
        QTest::newRow("half to even below") << QSize(5, 5) << 2.0 << 2.0 << 1 << 1 << true << 2.0 << 2.0;
        QTest::newRow("half to even above") << QSize(7, 7) << 2.0 << 2.0 << 1 << 1 << true << 4.0 << 4.0;
        QTest::newRow("rounds to zero") << QSize(16, 16) << 72.0 << 72.0 << 1 << 1 << true << 0.0 << 0.0;
        // 1000 * 5000 / 1e-6 is 5e12, far beyond an int. The size is kept in doubles so that it
        // can be compared with the limit before any narrowing.
        QTest::newRow("tiny stored value") << QSize(1000, 1000) << 1e-6 << 1e-6 << 5000 << 5000 << true << 5e12 << 5e12;
        // One bad axis is enough to keep both sides: the height stays at 480 although its stored
        // 72 is usable.
        QTest::newRow("zero stored") << QSize(720, 480) << 0.0 << 72.0 << 300 << 300 << true << 720.0 << 480.0;
        QTest::newRow("NaN stored") << QSize(720, 480) << NaN << NaN << 300 << 300 << true << 720.0 << 480.0;
        QTest::newRow("infinite stored") << QSize(720, 480) << INF << 72.0 << 300 << 300 << true << 720.0 << 480.0;
    }
    void new_pixel_size() {
        QFETCH(QSize, image);
        QFETCH(double, current_x);
        QFETCH(double, current_y);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(bool, resample);
        QFETCH(double, width);
        QFETCH(double, height);
        // The leading colons are needed because this slot has the same name as the free function
        // and would hide it.
        const PixelSize size = ::new_pixel_size(image, {current_x, current_y}, {x, y}, resample);
        QCOMPARE(size.width, width);
        QCOMPARE(size.height, height);
    }

    void resample_problems() {
        // An empty text means the size can be made. The limit counts the product of the sides and
        // includes the limit itself: one more column at 16385 x 16384 is 268,451,840 pixels and is
        // refused.
        QCOMPARE(resample_problem({3000, 2000}), QString());
        QCOMPARE(resample_problem({16384, 16384}), QString());  // exactly 2^28
        QCOMPARE(resample_problem({0, 5}), QStringLiteral("the new size rounds to 0 pixels"));
        QCOMPARE(resample_problem({5, 0}), QStringLiteral("the new size rounds to 0 pixels"));
        QCOMPARE(resample_problem({16385, 16384}), QStringLiteral("the new size is over the limit of 268,435,456 pixels"));
        QCOMPARE(resample_problem({5e12, 5e12}), QStringLiteral("the new size is over the limit of 268,435,456 pixels"));
        // Sides beyond the int range are held to it rather than wrapped.
        QCOMPARE(to_qsize({5e12, 3.0}), QSize(std::numeric_limits<int>::max(), 3));
    }

    void preview_texts_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<double>("current");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<bool>("resample");
        QTest::addColumn<QString>("text");
        // With resampling the print size comes from the old values, 720 / 72 = 10.00 and 480 / 72
        // = 6.67 inches. Without it the same pixels are spread at the new resolution, 720 / 300 =
        // 2.40 and 480 / 300 = 1.60.
        QTest::newRow("with resampling")
            << QSize(720, 480) << 72.0 << 300 << true
            << "<b>With Resampling:</b><br>New dimensions: 3000×2000 pixels<br>Physical print size: 10.00×6.67 "
               "inches (unchanged)<br>DPI: 300×300<br><i>Note: Pixel count will change, similar to Photoshop's "
               "'Resample'</i>";
        QTest::newRow("without resampling")
            << QSize(720, 480) << 72.0 << 300 << false
            << "<b>Without Resampling:</b><br>Dimensions: 720×480 pixels (unchanged)<br>Physical print size: "
               "2.40×1.60 inches<br>DPI: 300×300<br><i>Note: Only metadata changes, pixels stay the same</i>";
        // The reason takes the place of the closing note, and the print size is still that of the
        // original, 16 / 72 = 0.22 inches.
        QTest::newRow("rounds to zero")
            << QSize(16, 16) << 72.0 << 1 << true
            << "<b>With Resampling:</b><br>New dimensions: 0×0 pixels<br>Physical print size: 0.22×0.22 inches "
               "(unchanged)<br>DPI: 1×1<br><b>Cannot resample:</b> the new size rounds to 0 pixels";
        // An unusable stored value never reaches a division: the preview stays the metadata one.
        QTest::newRow("zero stored, resample asked")
            << QSize(720, 480) << 0.0 << 300 << true
            << "<b>Without Resampling:</b><br>Dimensions: 720×480 pixels (unchanged)<br>Physical print size: "
               "2.40×1.60 inches<br>DPI: 300×300<br><i>Note: Only metadata changes, pixels stay the same</i>";
    }
    void preview_texts() {
        QFETCH(QSize, image);
        QFETCH(double, current);
        QFETCH(int, dpi);
        QFETCH(bool, resample);
        QFETCH(QString, text);
        QCOMPARE(preview_text(image, {current, current}, {dpi, dpi}, resample), text);
    }

    // ---- the dialog ----

    void dialog_starts_from_the_stored_resolution_data() {
        QTest::addColumn<double>("stored_x");
        QTest::addColumn<double>("stored_y");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("can_resample");
        const QString current = QStringLiteral("Current: 720×480 pixels at ");
        QTest::newRow("72") << 72.0 << 72.0 << current + "72×72 DPI" << 72 << 72 << true;
        QTest::newRow("299.9994") << 299.9994 << 299.9994 << current + "300×300 DPI" << 300 << 300 << true;
        QTest::newRow("72.5 to even") << 72.5 << 73.5 << current + "72×74 DPI" << 72 << 74 << true;
        // The label tells the rounded stored value as it is, while the boxes hold 1 to 5000. The
        // two may therefore differ, here and in the next row.
        QTest::newRow("10000 held to 5000") << 10000.0 << 1e9 << current + "10000×1000000000 DPI" << 5000 << 5000 << true;
        QTest::newRow("0.4 held to 1") << 0.4 << 0.4 << current + "0×0 DPI" << 1 << 1 << true;
        // An axis that cannot be used starts its box at 72 and the other keeps its own value, yet
        // a single bad axis turns resampling off for both.
        QTest::newRow("zero") << 0.0 << 72.0 << current + "0×72 DPI (unusable: resampling is off)" << 72 << 72 << false;
        QTest::newRow("negative") << -300.0 << 300.0 << current + "-300×300 DPI (unusable: resampling is off)" << 72
                                  << 300 << false;
        // A value that is not finite has no digits to show, so the label puts a question mark in
        // its place.
        QTest::newRow("NaN") << NaN << NaN << current + "?×? DPI (unusable: resampling is off)" << 72 << 72 << false;
        QTest::newRow("infinite") << INF << 96.0 << current + "?×96 DPI (unusable: resampling is off)" << 72 << 96
                                  << false;
    }
    void dialog_starts_from_the_stored_resolution() {
        QFETCH(double, stored_x);
        QFETCH(double, stored_y);
        QFETCH(QString, label);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(bool, can_resample);
        DPIDialog dialog({stored_x, stored_y}, 720, 480);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Change DPI"));
        bool found = false;
        // The label is not reached through a member of the dialog, so all labels are searched for
        // the exact text.
        for (QLabel* each : dialog.findChildren<QLabel*>()) found = found || each->text() == label;
        QVERIFY2(found, qPrintable(label));
        QCOMPARE(dialog.get_dpi(), DpiPair(x, y));
        QCOMPARE(dialog.resample_check->isEnabled(), can_resample);
        // Resampling is off at the start, so the size is the image's own whatever the boxes show.
        QCOMPARE(dialog.get_new_dimensions(), QSize(720, 480));
        // OK stays available for unusable stored values too, since changing the metadata needs no
        // division by them.
        QVERIFY(ok_button(dialog)->isEnabled());
    }

    void presets_and_typing_rerender_the_preview_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("inches");
        QTest::newRow("72") << "72" << "10.00×6.67";
        // The inches are 720 and 480 divided by the preset: 7.50 and 5.00 at 96.
        QTest::newRow("96") << "96" << "7.50×5.00";
        QTest::newRow("150") << "150" << "4.80×3.20";
        QTest::newRow("300") << "300" << "2.40×1.60";
        QTest::newRow("600") << "600" << "1.20×0.80";
    }
    void presets_and_typing_rerender_the_preview() {
        QFETCH(QString, preset);
        QFETCH(QString, inches);
        DPIDialog dialog({72, 72}, 720, 480);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The two boxes get different values, neither of them a preset, so the click further down
        // has to change both to pass. The preview follows the typing at once: 720 / 144 = 5.00 and
        // 480 / 48 = 10.00 inches.
        type_into(dialog.dpi_x_spin, QStringLiteral("144"));
        type_into(dialog.dpi_y_spin, QStringLiteral("48"));
        QCOMPARE(dialog.get_dpi(), DpiPair(144, 48));
        QVERIFY(dialog.preview_label->text().contains(QStringLiteral("5.00×10.00 inches<br>DPI: 144×48")));

        QTest::mouseClick(button_with_text(dialog, preset), Qt::LeftButton);
        QCOMPARE(dialog.get_dpi(), DpiPair(preset.toInt(), preset.toInt()));
        QVERIFY2(dialog.preview_label->text().contains(inches + " inches<br>DPI: " + preset + "×" + preset),
                 qPrintable(dialog.preview_label->text()));
    }

    void resample_button_switches_text_preview_and_size() {
        DPIDialog dialog({72, 72}, 720, 480);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(button_with_text(dialog, QStringLiteral("300")), Qt::LeftButton);
        // A preset sets the numbers and leaves the resampling choice as it was.
        QCOMPARE(dialog.resample_check->text(), UNCHECKED);

        QTest::mouseClick(dialog.resample_check, Qt::LeftButton);
        QVERIFY(dialog.should_resample());
        QCOMPARE(dialog.resample_check->text(), CHECKED);
        QVERIFY(dialog.preview_label->text().startsWith(QStringLiteral("<b>With Resampling:</b>")));
        QCOMPARE(dialog.get_new_dimensions(), QSize(3000, 2000));

        QTest::mouseClick(dialog.resample_check, Qt::LeftButton);
        QVERIFY(!dialog.should_resample());
        QCOMPARE(dialog.resample_check->text(), UNCHECKED);
        QVERIFY(dialog.preview_label->text().startsWith(QStringLiteral("<b>Without Resampling:</b>")));
        // The boxes still hold 300 here; switching the button off is enough to bring back the
        // original size.
        QCOMPARE(dialog.get_new_dimensions(), QSize(720, 480));
    }

    // ---- the command ----

    void change_applies_and_undoes_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<QString>("x");  // typed; empty leaves the box as it started
        QTest::addColumn<QString>("y");
        QTest::addColumn<bool>("resample");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<DpiPair>("dpi");
        QTest::addColumn<QString>("preview");  // a piece of it
        QTest::addColumn<QString>("message");
        const Stored at72 = stored(plume::RealPair{72, 72});
        QTest::newRow("resample 72 to 300") << QSize(720, 480) << at72 << "300" << "300" << true << QSize(3000, 2000)
                                            << DpiPair(300, 300) << "10.00×6.67 inches (unchanged)"
                                            << "Resampled to 3000×2000 at 300×300 DPI";
        QTest::newRow("metadata 72 to 300") << QSize(720, 480) << at72 << "300" << "300" << false << QSize(720, 480)
                                            << DpiPair(300, 300) << "2.40×1.60 inches" << "DPI metadata changed to 300×300 (save file to persist)";
        QTest::newRow("no dpi is 72") << QSize(720, 480) << Stored() << "300" << "300" << true << QSize(3000, 2000)
                                      << DpiPair(300, 300) << "10.00×6.67 inches (unchanged)" << "Resampled to 3000×2000 at 300×300 DPI";
        // The stored 144 serves both axes. Leaving x alone keeps 720, and y at 72 halves 480 to
        // 240, with the print size 720 / 144 by 480 / 144 = 5.00 by 3.33 inches.
        QTest::newRow("single number for both") << QSize(720, 480) << stored(144.0) << "" << "72"
                                                << true << QSize(720, 240) << DpiPair(144, 72) << "5.00×3.33 inches (unchanged)"
                                                << "Resampled to 720×240 at 144×72 DPI";
        // The boxes start at 72 while the image holds 72.5, so accepting them untouched still
        // shrinks it: 1000 * 72 / 72.5 = 993.1 and 100 * 72 / 72.5 = 99.3.
        QTest::newRow("stored 72.5 untouched") << QSize(1000, 100) << stored(plume::RealPair{72.5, 72.5})
                                               << "" << "" << true << QSize(993, 99) << DpiPair(72, 72) << "993×99 pixels"
                                               << "Resampled to 993×99 at 72×72 DPI";
        // Accepting equal values still counts as an edit, with an undo entry and the unsaved mark;
        // the same goes for the metadata row below.
        QTest::newRow("unchanged, resampling") << QSize(720, 480) << at72 << "" << "" << true << QSize(720, 480)
                                               << DpiPair(72, 72) << "720×480 pixels" << "Resampled to 720×480 at 72×72 DPI";
        QTest::newRow("unchanged, metadata") << QSize(720, 480) << at72 << "" << "" << false << QSize(720, 480)
                                             << DpiPair(72, 72) << "720×480 pixels (unchanged)"
                                             << "DPI metadata changed to 72×72 (save file to persist)";
        // Unusable stored values: resampling is not offered, so the click does nothing and the
        // change is to the metadata.
        QTest::newRow("zero stored") << QSize(720, 480) << stored(plume::RealPair{0, 72}) << "300"
                                     << "300" << true << QSize(720, 480) << DpiPair(300, 300) << "2.40×1.60 inches"
                                     << "DPI metadata changed to 300×300 (save file to persist)";
        QTest::newRow("NaN stored") << QSize(720, 480) << stored(plume::RealPair{NaN, NaN}) << "300"
                                    << "300" << true << QSize(720, 480) << DpiPair(300, 300) << "2.40×1.60 inches"
                                    << "DPI metadata changed to 300×300 (save file to persist)";
        QTest::newRow("text stored") << QSize(720, 480) << stored(std::string("high")) << "300"
                                     << "300" << true << QSize(720, 480) << DpiPair(300, 300) << "2.40×1.60 inches"
                                     << "DPI metadata changed to 300×300 (save file to persist)";
    }
    void change_applies_and_undoes() {
        QFETCH(QSize, image);
        QFETCH(Stored, stored);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(bool, resample);
        QFETCH(QSize, size);
        QFETCH(DpiPair, dpi);
        QFETCH(QString, preview);
        QFETCH(QString, message);
        open_fixture(image.width(), image.height(), stored);
        // A copy of its own, so the pixels can be compared after the command has changed or
        // replaced the image.
        const plume::Image before = window->current_image->copy();
        const plume::Metadata info_before = before.info();
        // Taken from the expected message and not from the resample column: rows with an unusable
        // resolution ask for resampling and do not get it.
        const bool resampled = message.startsWith(QLatin1String("Resampled"));

        // The wait cursor is up while the resample runs, and its status message comes first.
        QStringList messages;
        std::optional<Qt::CursorShape> cursor_during;
        // The messages are gathered as they pass, because after the command only the last one can
        // still be read. cursor_during stays empty unless an override cursor is up at the moment
        // the resampling message appears.
        connect(window->status_bar, &QStatusBar::messageChanged, window.get(), [&](const QString& text) {
            messages << text;
            if (text.startsWith(QLatin1String("Resampling")) && QApplication::overrideCursor() != nullptr)
                cursor_during = QApplication::overrideCursor()->shape();
        });
        Seen seen;
        change_dpi_with({drive(seen, x, y, resample)});
        QVERIFY2(seen.preview.contains(preview), qPrintable(seen.preview));

        // Bound after the command, which may have put a new image in place, and not used again
        // after Undo for the same reason.
        const plume::Image& now = *window->current_image;
        QCOMPARE(QSize(now.width(), now.height()), size);
        QCOMPARE(dpi_of(now), std::optional(plume::RealPair(dpi.first, dpi.second)));
        // Must be read before format_of_status() is called, as that refreshes the status line and
        // writes over the command's message.
        QCOMPARE(window->statusBar()->currentMessage(), message);
        QCOMPARE(window->current_pixmap->size(), size);
        QCOMPARE(window->undo_stack.size(), std::size_t{1});
        QVERIFY(window->has_unsaved_changes);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        if (resampled) {
            QVERIFY(messages.contains(QStringLiteral("Resampling to %1×%2...").arg(size.width()).arg(size.height())));
            QCOMPARE(cursor_during, std::optional(Qt::WaitCursor));
            // A resampled image was not read from a file, so it carries no format name to show.
            QCOMPARE(format_of_status(), QStringLiteral("Unknown"));
        } else {
            // In place: same pixels, and the format name read from the file stays.
            QVERIFY(now.same_pixels(before));
            QCOMPARE(now.format(), std::string("TIFF"));
            QCOMPARE(format_of_status(), QStringLiteral("TIFF"));
            QVERIFY(messages.filter(QStringLiteral("Resampling")).isEmpty());
        }

        // Undo brings back the size and the resolution exactly as stored, or none.
        find_action(*window, QStringLiteral("Undo"))->trigger();
        QCOMPARE(QSize(window->current_image->width(), window->current_image->height()), image);
        QVERIFY(window->current_image->same_pixels(before));
        QCOMPARE(dpi_text(window->current_image->info()), dpi_text(info_before));
    }

    void cancel_changes_nothing() {
        open_fixture(720, 480, stored(plume::RealPair{72, 72}));
        const QString status = window->statusBar()->currentMessage();
        Seen seen;
        change_dpi_with({drive(seen, QStringLiteral("300"), QStringLiteral("150"), true, false)});
        // 720 * 300 / 72 = 3000 and 480 * 150 / 72 = 1000: the dialog did hold a pending change,
        // so finding the image untouched afterwards says something.
        QVERIFY(seen.preview.contains(QStringLiteral("3000×1000 pixels")));
        QCOMPARE(QSize(window->current_image->width(), window->current_image->height()), QSize(720, 480));
        QCOMPARE(dpi_of(*window->current_image), std::optional(plume::RealPair(72, 72)));
        QVERIFY(window->undo_stack.empty());
        QVERIFY(!window->has_unsaved_changes);
        QCOMPARE(window->statusBar()->currentMessage(), status);
    }

    // OK is off for a size that cannot be made. Should the dialog be accepted all the same,
    // the command refuses an empty result before touching the history, and Plume refuses an
    // oversized one; either way the box comes with the cursor already restored.
    void impossible_sizes_are_refused_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<double>("stored_dpi");
        QTest::addColumn<QString>("dpi");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("error");
        QTest::addColumn<std::size_t>("history");
        // 16 / 72 = 0.2 rounds to 0 on both sides. The refusal comes before the undo entry is
        // made, so the history stays empty.
        QTest::newRow("rounds to zero") << QSize(16, 16) << 72.0 << "1" << "0×0 pixels"
                                        << "Failed to change DPI:\nCannot resample: the new size rounds to 0 pixels"
                                        << std::size_t{0};
        // At a stored 1 DPI the sides grow 5000 times, to 3,600,000 by 2,400,000. The undo entry
        // exists by the time Plume refuses, hence a history of 1.
        QTest::newRow("over the limit") << QSize(720, 480) << 1.0 << "5000" << "3600000×2400000 pixels"
                                        << "Failed to change DPI:\nimage size 3600000x2400000 exceeds the limit" << std::size_t{1};
    }
    void impossible_sizes_are_refused() {
        QFETCH(QSize, image);
        QFETCH(double, stored_dpi);
        QFETCH(QString, dpi);
        QFETCH(QString, preview);
        QFETCH(QString, error);
        QFETCH(std::size_t, history);
        open_fixture(image.width(), image.height(), ::stored(plume::RealPair{stored_dpi, stored_dpi}));
        const plume::Image before = window->current_image->copy();

        QString seen_preview;
        // These flags start at the values that fail the checks, so a step that did not run cannot
        // pass for a good result.
        bool ok_enabled = true;
        bool still_open = false;
        bool cursor_at_box = true;
        auto insist = [&](QWidget* widget) {
            auto* dialog = qobject_cast<DPIDialog*>(widget);
            type_into(dialog->dpi_x_spin, dpi);
            type_into(dialog->dpi_y_spin, dpi);
            QTest::mouseClick(dialog->resample_check, Qt::LeftButton);
            seen_preview = dialog->preview_label->text();
            ok_enabled = ok_button(*dialog)->isEnabled();
            // The click on the disabled OK must leave the dialog open, which still_open records.
            // accept() then goes past the button, so the command's own refusal is tested too.
            QTest::mouseClick(ok_button(*dialog), Qt::LeftButton);
            still_open = dialog->isVisible();
            dialog->accept();
        };
        auto answer = [&](QWidget* widget) {
            // Looked up while the error box is still open, before it is answered; after the
            // command returns it would be too late to tell when the cursor was restored.
            cursor_at_box = QApplication::overrideCursor() != nullptr;
            press(QMessageBox::Ok)(widget);
        };
        ModalScript script({insist, answer});
        find_action(*window, QStringLiteral("Change DPI..."))->trigger();
        QVERIFY(script.done());

        QVERIFY2(seen_preview.contains(preview) && seen_preview.contains(QStringLiteral("Cannot resample:")),
                 qPrintable(seen_preview));
        QVERIFY(!ok_enabled);
        QVERIFY(still_open);
        // Entry 0 is the dialog and entry 1 the error box, in the order in which they appeared.
        QCOMPARE(script.seen()[1].title, QStringLiteral("Error"));
        QVERIFY2(script.seen()[1].text.startsWith(error), qPrintable(script.seen()[1].text));
        QVERIFY(!cursor_at_box);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(window->undo_stack.size(), history);
        // The unsaved mark goes with the undo entry: set for the oversized case, clear for the
        // empty one.
        QCOMPARE(window->has_unsaved_changes, history > 0);
        // Whichever side refused, pixels and metadata are as before, so the new resolution must
        // not be stored ahead of a resample that fails.
        QVERIFY(window->current_image->same_pixels(before));
        QVERIFY(window->current_image->info() == before.info());
    }

    void no_image_warns() {
        ModalScript script({press(QMessageBox::Ok)});
        // The window is fresh from init() and holds no image. The single step answers the warning,
        // so done() would not hold if the DPI dialog came up after it and waited.
        click_button(*window, QStringLiteral("DPI"));
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].text, QStringLiteral("No image loaded"));
    }

private:
    // The format field of the status line, as the last refresh wrote it.
    QString format_of_status() {
        window->update_status();
        // The fields are name, size, mode and format, so the format has index 3, as in "photo.tif
        // | 720x480 | RGB | TIFF | DPI: 72x72". value() gives an empty text if the line has fewer
        // fields.
        return window->statusBar()->currentMessage().split(QStringLiteral(" | ")).value(3);
    }
};

QTEST_MAIN(DpiTest)
#include "dpi_test.moc"
