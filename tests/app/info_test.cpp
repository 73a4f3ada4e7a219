// SPDX-License-Identifier: MIT
// The Image Information dialog: its row texts as pure functions, and the dialog itself opened
// from a real window on files written by our codecs.
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/quillmere.h"
#include "info/image_info_dialog.h"
#include "info/info_text.h"
#include "support.h"

namespace {

using Rows = std::vector<std::pair<QString, QString>>;

// The search goes through nested children too, so the form is found even when it sits inside the
// dialog's outer layout. With no form in the dialog the result is null, and the helpers below use
// it unchecked.
QFormLayout* form_of(QWidget* dialog) { return dialog->findChild<QFormLayout*>(); }

// Row numbers start at 0. The row must exist and its field must be a QLabel: a field of another
// class makes the cast give null.
QLabel* value_label(QWidget* dialog, int row) {
    return qobject_cast<QLabel*>(form_of(dialog)->itemAt(row, QFormLayout::FieldRole)->widget());
}

// Copies the texts out in display order, so the result stays usable after the dialog and its
// labels are gone. info_rows() depends on this, as it returns the rows once the dialog has been
// closed.
Rows rows_of(QWidget* dialog) {
    Rows rows;
    QFormLayout* form = form_of(dialog);
    for (int row = 0; row < form->rowCount(); ++row) {
        auto* key = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        rows.emplace_back(key->text(), value_label(dialog, row)->text());
    }
    return rows;
}

// Gives the first row with this key. The placeholder makes an absent row fail a comparison
// visibly, where an empty string could pass for a row with an empty value.
QString value_of(const Rows& rows, const QString& key) {
    for (const auto& [k, v] : rows) {
        if (k == key) return v;
    }
    return QStringLiteral("<no row>");
}

// Order and duplicates are kept, so comparing the result with a key list also proves that no extra
// row is present and that none is out of place.
QStringList keys_of(const Rows& rows) {
    QStringList keys;
    for (const auto& row : rows) keys << row.first;
    return keys;
}

// The keys must stand in the order the dialog shows them. Tests of files with an optional row
// append its key to this list, which fixes that row's place at the end.
const QStringList BASIC_KEYS{"Filename:", "Location:",  "File Size:", "Dimensions:",  "Aspect Ratio:",
                             "Format:",   "Color Mode:", "DPI:",       "Total Pixels:"};

// Joins with a multiplication sign (U+00D7), not the letter x, with a space on both sides.
QString times(const QString& x, const QString& y) { return x + QStringLiteral(" \u00D7 ") + y; }

}  // namespace

// Test data columns hold their values through Qt's meta-type system, which has to know these two
// types for addColumn and QFETCH. The macro belongs at global scope, hence its place after the
// unnamed namespace.
Q_DECLARE_METATYPE(plume::Metadata)
Q_DECLARE_METATYPE(plume::Mode)

class InfoTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Null in tests that call the text functions or build the dialog directly. Being declared
    // after dir, it is destroyed before the temporary directory is removed.
    std::unique_ptr<Quillmere> window;

    // The file must already be written. Exactly one modal may appear during the opening, so an
    // additional message box fails the check. A failed check returns from this helper alone; the
    // calling test goes on with its next line.
    void open_in_window(const QString& file) {
        window = shown_window();
        QVERIFY(window);
        QCOMPARE(open_file(*window, file).size(), std::size_t{1});
    }

    // Opens the dialog from the toolbar, reads its rows and presses OK.
    Rows info_rows() {
        // Filled by reference from inside the script. It stays empty if the dialog never appears,
        // so the caller's comparisons then fail as well.
        Rows rows;
        // The script has to be in place before the click, because the rows are returned right
        // after the click with no further waiting. Inside it, the rows are read first and OK is
        // pressed last, while the labels still exist.
        ModalScript script({[&rows](QWidget* widget) {
            rows = rows_of(widget);
            QTest::mouseClick(widget->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        }});
        click_button(*window, QStringLiteral("Info"));
        if (!script.done()) qWarning("the information dialog did not come up");
        return rows;
    }

private slots:
    // Qt Test runs this after each test function and each data row, failed ones included, so no
    // window carries over into the next.
    void cleanup() { window.reset(); }

    // ---- row texts ----

    void aspect_ratio_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1200x800") << 1200 << 800 << "3:2";
        QTest::newRow("1000x1000") << 1000 << 1000 << "1:1";
        QTest::newRow("350x200") << 350 << 200 << "7:4";
        // The greatest common divisor is 8: 1024 / 8 = 128 and 600 / 8 = 75. The result is the
        // exact reduced ratio, not a nearby familiar one.
        QTest::newRow("1024x600") << 1024 << 600 << "128:75";
        QTest::newRow("coprime") << 641 << 480 << "641:480";
        // The greatest common divisor of 0 and 0 is 0, so this row covers the case where reducing
        // the ratio would divide by zero.
        QTest::newRow("empty") << 0 << 0 << "0:0";
    }
    void aspect_ratio() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, shown);
        QCOMPARE(format_aspect_ratio(width, height), shown);
    }

    void file_size_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0") << qint64{0} << "0 bytes";
        QTest::newRow("1000") << qint64{1000} << "1000 bytes";
        QTest::newRow("1023") << qint64{1023} << "1023 bytes";
        QTest::newRow("1024") << qint64{1024} << "1.00 KB";
        QTest::newRow("1536") << qint64{1536} << "1.50 KB";
        // 1048575 / 1024 is 1023.999, which two decimals round up to 1024.00. The unit is
        // therefore chosen from the byte count before rounding, not from the rounded figure.
        QTest::newRow("1048575 stays in KB") << qint64{1048575} << "1024.00 KB";
        QTest::newRow("1048576") << qint64{1048576} << "1.00 MB";
        // MB is the largest unit, so 5 GiB shows as 5 * 1024 = 5120 MB. The qint64 operand keeps
        // the product in 64 bits; it would overflow a 32-bit int.
        QTest::newRow("5 GiB") << qint64{5} * 1024 * 1048576 << "5120.00 MB";
    }
    void file_size() {
        QFETCH(qint64, bytes);
        QFETCH(QString, shown);
        QCOMPARE(format_file_size(bytes), shown);
    }

    void pixel_count_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1") << qint64{1} << "1";
        QTest::newRow("999") << qint64{999} << "999";
        QTest::newRow("1000") << qint64{1000} << "1,000";
        QTest::newRow("800x600") << qint64{480000} << "480,000";
        // The last count written out with separators. One pixel more switches to megapixels with
        // two decimals, so this value must not be rounded up to 1.00.
        QTest::newRow("999999") << qint64{999999} << "999,999";
        QTest::newRow("1000x1000") << qint64{1000000} << "1.00 Megapixels";
        QTest::newRow("1200x1000") << qint64{1200000} << "1.20 Megapixels";
        QTest::newRow("6000x4000") << qint64{24000000} << "24.00 Megapixels";
    }
    void pixel_count() {
        QFETCH(qint64, total);
        QFETCH(QString, shown);
        QCOMPARE(format_pixel_count(total), shown);
    }

    void color_mode_data() {
        QTest::addColumn<plume::Mode>("mode");
        QTest::addColumn<QString>("shown");
        using plume::Mode;
        QTest::newRow("1") << Mode::One << "1-bit pixels, black and white";
        QTest::newRow("L") << Mode::L << "Grayscale (8-bit)";
        QTest::newRow("P") << Mode::P << "Palette mode (8-bit)";
        QTest::newRow("RGB") << Mode::RGB << "True Color (24-bit)";
        QTest::newRow("RGBA") << Mode::RGBA << "True Color with Alpha (32-bit)";
        QTest::newRow("CMYK") << Mode::CMYK << "CMYK (32-bit)";
        QTest::newRow("YCbCr") << Mode::YCbCr << "YCbCr (24-bit)";
        QTest::newRow("LAB") << Mode::LAB << "LAB (24-bit)";
        QTest::newRow("HSV") << Mode::HSV << "HSV (24-bit)";
        QTest::newRow("I") << Mode::I << "Integer pixels (32-bit)";
        QTest::newRow("F") << Mode::F << "Floating point pixels (32-bit)";
        // A mode without a description falls back to its short name instead of an empty text.
        QTest::newRow("LA has no words") << Mode::LA << "LA";
    }
    void color_mode() {
        QFETCH(plume::Mode, mode);
        QFETCH(QString, shown);
        QCOMPARE(describe_mode(mode), shown);
    }

    void resolution_data() {
        QTest::addColumn<plume::Metadata>("info");
        QTest::addColumn<QString>("shown");
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        using plume::RealPair;
        // With no "dpi" entry both directions default to 72.
        QTest::newRow("absent") << plume::Metadata{} << times("72", "72");
        QTest::newRow("pair") << plume::Metadata{{"dpi", RealPair(300, 150)}} << times("300", "150");
        QTest::newRow("near 300") << plume::Metadata{{"dpi", RealPair(299.9994, 299.9994)}} << times("300", "300");
        // Halves go to the even neighbour: 72.5 gives 72 and 73.5 gives 74. Rounding halves
        // upwards would give 73 and 74, so 72.5 is the value that tells the two rules apart.
        QTest::newRow("ties to even") << plume::Metadata{{"dpi", RealPair(72.5, 73.5)}} << times("72", "74");
        // A lone number yields one figure with no multiplication sign, rounded like the members of
        // a pair.
        QTest::newRow("single") << plume::Metadata{{"dpi", 96.4}} << "96";
        QTest::newRow("text") << plume::Metadata{{"dpi", std::string("fine")}} << "fine";
        // Infinity and NaN have no whole-number form. Each member of a pair is judged by itself,
        // so the finite one still shows its figure.
        QTest::newRow("infinite") << plume::Metadata{{"dpi", RealPair(inf, 72)}} << times("undefined", "72");
        QTest::newRow("not a number") << plume::Metadata{{"dpi", RealPair(96, nan)}} << times("96", "undefined");
        QTest::newRow("single infinite") << plume::Metadata{{"dpi", -inf}} << "undefined";
    }
    void resolution() {
        QFETCH(plume::Metadata, info);
        QFETCH(QString, shown);
        QCOMPARE(resolution_text(info), shown);
    }

    // ---- the dialog ----

    void png_shows_every_basic_row_in_order() {
        const QString file = dir.filePath(QStringLiteral("photo.png"));
        write_image(pattern_image(plume::Mode::RGB, 800, 600), file);
        open_in_window(file);
        const Rows rows = info_rows();
        QCOMPARE(keys_of(rows), BASIC_KEYS);  // neither optional row
        // The file size is computed from the file because its encoded length is not fixed here.
        // The other figures follow from 800 x 600: divided by 200 it gives 4:3, and the product
        // 480,000 is below a million, so it is written out in full.
        const Rows expected{
            {"Filename:", "photo.png"},
            {"Location:", QDir::toNativeSeparators(dir.path())},
            {"File Size:", format_file_size(QFileInfo(file).size())},
            {"Dimensions:", QStringLiteral("800 \u00D7 600 pixels")},
            {"Aspect Ratio:", "4:3"},
            {"Format:", "PNG"},
            {"Color Mode:", "True Color (24-bit)"},
            {"DPI:", times("72", "72")},
            {"Total Pixels:", "480,000"},
        };
        QCOMPARE(rows, expected);
    }

    void dialog_is_laid_out_as_asked() {
        // Nothing is written at this path: the layout must come out complete without a file behind
        // it. The dialog is not shown either, as the properties checked here are set on
        // construction.
        ImageInfoDialog dialog(pattern_image(plume::Mode::L, 3, 2), dir.filePath(QStringLiteral("x.png")));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Image Information"));
        QCOMPARE(dialog.minimumWidth(), 500);
        // The heading has to be the first item of the outer layout; the form is looked up
        // separately.
        auto* heading = qobject_cast<QLabel*>(dialog.layout()->itemAt(0)->widget());
        QCOMPARE(heading->text(), QStringLiteral("Image Details"));
        QCOMPARE(heading->styleSheet(), QStringLiteral("font-size: 16px; font-weight: bold; color: #ffffff;"));
        QCOMPARE(form_of(&dialog)->spacing(), 8);
        // Style sheets are compared as exact strings, so a change in spacing alone fails the test,
        // such as a blank added between the two rules.
        QCOMPARE(dialog.styleSheet(),
                 QStringLiteral("QDialog { background-color: #2b2b2b; color: #ffffff; }QLabel { color: #ffffff; }"));
        QFormLayout* form = form_of(&dialog);
        for (int row = 0; row < form->rowCount(); ++row) {
            auto* key = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            QCOMPARE(key->styleSheet(), QStringLiteral("color: #aaaaaa; font-weight: bold;"));
            QLabel* value = value_label(&dialog, row);
            QCOMPARE(value->styleSheet(), QStringLiteral("color: #ffffff;"));
            QVERIFY(value->wordWrap());
            QVERIFY(value->textInteractionFlags() & Qt::TextSelectableByMouse);
            QVERIFY(!value->accessibleName().isEmpty());
        }
        QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QCOMPARE(dialog.findChild<QDialogButtonBox*>()->buttons().size(), 1);
        QVERIFY(!ok->accessibleName().isEmpty());
    }

    void a_value_can_be_selected_by_dragging_the_mouse() {
        ImageInfoDialog dialog(pattern_image(plume::Mode::RGB, 2, 2), dir.filePath(QStringLiteral("select-me.png")));
        dialog.show();
        // The label needs its final geometry before the mouse positions below are worked out from
        // its width and height.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLabel* name = value_label(&dialog, 0);
        QCOMPARE(name->text(), QStringLiteral("select-me.png"));
        // The drag runs at half height from one pixel inside the left edge to one pixel inside the
        // right edge, so it passes over the whole name and must select all of it.
        const int y = name->height() / 2;
        QTest::mousePress(name, Qt::LeftButton, {}, QPoint(1, y));
        QTest::mouseMove(name, QPoint(name->width() - 1, y));
        QTest::mouseRelease(name, Qt::LeftButton, {}, QPoint(name->width() - 1, y));
        QCOMPARE(name->selectedText(), QStringLiteral("select-me.png"));
    }

    // The size row reads the file as stored now, whatever image the dialog is given.
    void file_size_row_reads_the_stored_file_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1000") << 1000 << "1000 bytes";
        QTest::newRow("1024") << 1024 << "1.00 KB";
        QTest::newRow("1048575") << 1048575 << "1024.00 KB";
        QTest::newRow("1048576") << 1048576 << "1.00 MB";
    }
    void file_size_row_reads_the_stored_file() {
        QFETCH(int, bytes);
        QFETCH(QString, shown);
        const QString file = dir.filePath(QStringLiteral("sized.bin"));
        QFile out(file);
        // The data rows share one directory and one file name, so the content left by the row
        // before is cleared first.
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(QByteArray(bytes, 'x')), qint64{bytes});
        // Closing flushes the buffered bytes. Without it the dialog could read a smaller size from
        // the disk.
        out.close();
        ImageInfoDialog dialog(pattern_image(plume::Mode::RGB, 4, 4), file);
        QCOMPARE(value_of(rows_of(&dialog), QStringLiteral("File Size:")), shown);
    }

    void jpeg_shows_its_quality() {
        const QString file = dir.filePath(QStringLiteral("photo.jpg"));
        plume::SaveOptions options;
        // The quality is given explicitly so that the row has a known value to match; the dialog
        // has to recover it from the opened file.
        options.quality = 90;
        write_image(pattern_image(plume::Mode::RGB, 64, 48), file, options);
        open_in_window(file);
        const Rows rows = info_rows();
        QCOMPARE(keys_of(rows), BASIC_KEYS + QStringList{"JPEG Quality:"});
        QCOMPARE(value_of(rows, QStringLiteral("Format:")), QStringLiteral("JPEG"));
        // An independent reader estimates the same quality from the file's tables.
        QProcess identify;
        identify.start(QStringLiteral("identify-im6.q16"), {QStringLiteral("-format"), QStringLiteral("%Q"), file});
        // waitForFinished() is false when the program cannot be started, so a machine without it
        // compares with the 90 used for saving. The program's output is trimmed before the
        // comparison.
        if (identify.waitForFinished() && identify.exitCode() == 0)
            QCOMPARE(value_of(rows, QStringLiteral("JPEG Quality:")), QString::fromUtf8(identify.readAllStandardOutput()).trimmed());
        else
            QCOMPARE(value_of(rows, QStringLiteral("JPEG Quality:")), QStringLiteral("90"));
    }

    void compressed_files_show_their_compression_data() {
        // This column selects how the fixture is made; it is not a path.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("compression");
        QTest::newRow("TIFF, deflate") << "tiff" << "deflate";
        QTest::newRow("BMP, RLE8") << "bmp" << "rle8";
    }
    void compressed_files_show_their_compression() {
        QFETCH(QString, file);
        QFETCH(QString, compression);
        QString path;
        if (file == QLatin1String("tiff")) {
            path = dir.filePath(QStringLiteral("scan.tiff"));
            // No save options are passed, so the expected "deflate" is also what the writer picks
            // by default for TIFF.
            write_image(pattern_image(plume::Mode::RGB, 30, 20), path);
        } else {
            // Our BMP writer stores no RLE; an independent encoder makes the fixture.
            path = dir.filePath(QStringLiteral("rle.bmp"));
            const int made = QProcess::execute(
                QStringLiteral("convert-im6.q16"),
                {QStringLiteral("-size"), QStringLiteral("30x20"), QStringLiteral("gradient:red-blue"),
                 QStringLiteral("-colors"), QStringLiteral("16"), QStringLiteral("-type"), QStringLiteral("Palette"),
                 QStringLiteral("-compress"), QStringLiteral("RLE"), QStringLiteral("BMP3:") + path});
            // Any non-zero result skips, whether the program could not be started or the
            // conversion failed. QSKIP ends the current data row alone, so the TIFF row still
            // counts.
            if (made != 0) QSKIP("ImageMagick is not installed");
        }
        open_in_window(path);
        const Rows rows = info_rows();
        QCOMPARE(keys_of(rows), BASIC_KEYS + QStringList{"Compression:"});
        QCOMPARE(value_of(rows, QStringLiteral("Compression:")), compression);
    }

    void an_edit_makes_the_format_unknown_but_keeps_the_file_size() {
        const QString file = dir.filePath(QStringLiteral("turn.png"));
        write_image(pattern_image(plume::Mode::RGB, 120, 80), file);
        open_in_window(file);
        // The turn changes the image in memory and not the file. That is why the dimensions swap
        // from 120 x 80 to 80 x 120 while the size row still matches the stored file.
        find_action(*window, QStringLiteral("Rotate 90° Clockwise"))->trigger();
        const Rows rows = info_rows();
        QCOMPARE(value_of(rows, QStringLiteral("Format:")), QStringLiteral("Unknown"));
        QCOMPARE(value_of(rows, QStringLiteral("Dimensions:")), QStringLiteral("80 \u00D7 120 pixels"));
        QCOMPARE(value_of(rows, QStringLiteral("File Size:")), format_file_size(QFileInfo(file).size()));
    }

    // The file is gone (moved, deleted, or a Save As whose write failed) and the image holds
    // an unroundable resolution: the dialog still opens with every other row intact.
    void missing_file_and_unroundable_resolution_still_open() {
        const QString file = dir.filePath(QStringLiteral("gone.png"));
        write_image(pattern_image(plume::Mode::RGB, 10, 10), file);
        open_in_window(file);
        // The file can go only after the opening has read it. The dialog looks up the size when it
        // is built, so by then it finds nothing there.
        QVERIFY(QFile::remove(file));
        // The value is put straight into the open image's metadata, so the test needs no file
        // format able to store an infinite resolution. The finite 300 beside it must survive.
        window->current_image->info()["dpi"] = plume::RealPair(std::numeric_limits<double>::infinity(), 300.0);
        const Rows rows = info_rows();
        QCOMPARE(keys_of(rows), BASIC_KEYS);
        QCOMPARE(value_of(rows, QStringLiteral("Filename:")), QStringLiteral("gone.png"));
        QCOMPARE(value_of(rows, QStringLiteral("File Size:")), QStringLiteral("Unavailable (file not found)"));
        QCOMPARE(value_of(rows, QStringLiteral("DPI:")), times("undefined", "300"));
        QCOMPARE(value_of(rows, QStringLiteral("Total Pixels:")), QStringLiteral("100"));
    }

    void a_file_name_is_shown_as_plain_text() {
        // The name holds both a tag and an entity, which a label would interpret if it treated the
        // text as rich text.
        ImageInfoDialog dialog(pattern_image(plume::Mode::RGB, 2, 2), dir.filePath(QStringLiteral("<i>x &amp; y.png")));
        QLabel* name = value_label(&dialog, 0);
        QCOMPARE(name->text(), QStringLiteral("<i>x &amp; y.png"));
        // text() returns the string as it was set, whatever the format, so the comparison above
        // cannot show how the name is drawn. This check is the one that rules out markup.
        QCOMPARE(name->textFormat(), Qt::PlainText);
    }

    void info_without_image_warns() {
        // A window built directly, with no file opened in it, so there is no current image.
        window = std::make_unique<Quillmere>();
        // The script must exist before the action is triggered, since the warning is a modal box
        // that needs an answer. It also records the title and text compared below.
        ModalScript script({press(QMessageBox::Ok)});
        find_action(*window, QStringLiteral("Image Information"))->trigger();
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].title, QStringLiteral("Warning"));
        QCOMPARE(script.seen()[0].text, QStringLiteral("No image loaded"));
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(InfoTest)
#include "info_test.moc"
