// SPDX-License-Identifier: MIT
// Convert Format: the dialog, the proposed name, flattening, ICNS preparation, the write
// settings and the document afterwards, checked on the files written.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/quillmere.h"
#include "io/convert_dialog.h"
#include "io/convert_rules.h"
#include "plume/metadata.h"
#include "plume/ops.h"
#include "support.h"

namespace {

using plume::Mode;

// Searches all descendants, not just direct children, and returns the first widget of type T whose
// accessible name matches, or a null pointer if there is none. The tests reach the dialog's
// controls by these names, so renaming one in the dialog makes the lookup fail.
template <typename T>
T* named(QWidget* parent, const QString& accessible_name) {
    for (T* child : parent->findChildren<T*>()) {
        if (child->accessibleName() == accessible_name) return child;
    }
    return nullptr;
}

// Picks a format in the Convert dialog, types a quality when one is given, and presses OK.
ModalScript::Step convert_to(const QString& format, int quality = 0) {
    // The format and quality are captured by value because the step runs later, inside the
    // dialog's modal loop, when the arguments of convert_to are long gone.
    return [format, quality](QWidget* widget) {
        auto* dialog = qobject_cast<ConvertDialog*>(widget);
        auto* combo = dialog != nullptr ? named<QComboBox>(dialog, QStringLiteral("Convert to")) : nullptr;
        auto* spin = dialog != nullptr ? named<QSpinBox>(dialog, QStringLiteral("Quality")) : nullptr;
        auto* ok = dialog != nullptr ? named<QPushButton>(dialog, QStringLiteral("OK")) : nullptr;
        // If the widget is not a ConvertDialog, the three lookups above are null as well, so this
        // test stops before it touches combo. The dialog found instead is rejected so that its
        // modal loop ends; left open, it would keep the triggered command from returning and the
        // test would hang instead of failing.
        if (combo == nullptr || spin == nullptr || ok == nullptr || combo->findText(format) < 0) {
            qWarning("convert_to: not the Convert dialog, or no such format");
            if (auto* other = qobject_cast<QDialog*>(widget)) other->reject();
            return;
        }
        combo->setCurrentIndex(combo->findText(format));
        // Zero means that the dialog's own quality is left alone, which is 95 when it opens. The
        // old text has to be selected first so that the typed digits replace it; otherwise "40"
        // would be typed into the "95" already there.
        if (quality > 0) {
            spin->selectAll();
            QTest::keyClicks(spin, QString::number(quality));
        }
        QTest::mouseClick(ok, Qt::LeftButton);
    };
}

// Everything a failed or refused conversion must leave as it was.
struct DocumentState {
    plume::Image image;
    QString path;
    QString directory;
    // QPixmap gives a new cache key when its contents are replaced or changed, so an equal key
    // shows that the picture was not redrawn, even with identical pixels.
    qint64 pixmap_key = 0;
    std::size_t undo = 0;
    std::size_t redo = 0;
    bool unsaved = false;
    QString title;

    // Needs a window with an open image, since the image, path and pixmap are dereferenced without
    // a check. Take the snapshot after any edit that sets up the history and before the conversion
    // is triggered.
    explicit DocumentState(const Quillmere& w)
        : image(*w.current_image),
          path(*w.current_file_path),
          directory(w.last_directory),
          pixmap_key(w.current_pixmap->cacheKey()),
          undo(w.undo_stack.size()),
          redo(w.redo_stack.size()),
          unsaved(w.has_unsaved_changes),
          title(w.windowTitle()) {}

    // The history is compared by its depth alone, not by the images it holds. The pixels, format
    // name and metadata are compared separately, because a conversion can replace the image by one
    // that looks the same but has lost its format name or metadata.
    bool same_as(const Quillmere& w) const {
        return w.current_image->same_pixels(image) && w.current_image->format() == image.format() &&
               w.current_image->info() == image.info() && *w.current_file_path == path &&
               w.last_directory == directory && w.current_pixmap->cacheKey() == pixmap_key &&
               w.undo_stack.size() == undo && w.redo_stack.size() == redo && w.has_unsaved_changes == unsaved &&
               w.windowTitle() == title;
    }
};

// 48 x 16, three 16-pixel blocks of the colours given (one value per band).
plume::Image blocks(Mode mode, const std::vector<std::vector<std::uint8_t>>& colours) {
    // Assumes one byte per band, so it suits modes such as P, LA and RGBA but not the four-byte
    // mode I. The colour list needs three entries, each with at least as many values as the mode
    // has bands. For P the single value is a palette index.
    plume::Image image(mode, 48, 16);
    const int bands = plume::band_count(mode);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 48; ++x) {
            // The bands of a pixel lie next to each other in the row. For RGBA at x = 20, 20 / 16
            // picks colour 1 and its four values go to bytes 80 to 83.
            for (int b = 0; b < bands; ++b) image.mutable_row(y)[x * bands + b] = colours[x / 16][b];
        }
    }
    return image;
}

// A palette image: transparent red, opaque blue, opaque green.
plume::Image palette_blocks() {
    plume::Image image = blocks(Mode::P, {{0}, {1}, {2}});
    // The pixels written above are indices into this table, whose entries are red, green, blue and
    // alpha. Index 0 is red with alpha 0, so a conversion that dropped the alpha would show red
    // where white is expected.
    image.set_palette(plume::Palette{{{255, 0, 0, 0}, {0, 0, 255, 255}, {0, 255, 0, 255}}});
    return image;
}

// RGB of pixel (x, y) of an "RGB" or "L" image.
QColor rgb_at(const plume::Image& image, int x, int y) {
    // A single-band pixel is repeated into all three channels so that grey and colour files can be
    // checked against the same expected values. A two-band pixel must not be passed, because the
    // other branch reads three values.
    const std::vector<std::uint8_t> p = pixel(image, x, y);
    return p.size() == 1 ? QColor(p[0], p[0], p[0]) : QColor(p[0], p[1], p[2]);
}

// The tolerance is inclusive and applies to each channel on its own: with a tolerance of 1, 127
// matches 126 to 128. Alpha is not compared.
bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Asks ImageMagick about a written file, so that the result does not rest on Plume reading back
// its own output. A tool that is missing, takes longer than 30 seconds or exits with an error
// gives an empty string, which then shows up as a failed comparison in the calling test.
QString identify(const QString& format, const QString& file) {
    QProcess process;
    process.start(QStringLiteral("identify-im6.q16"), {QStringLiteral("-format"), format, file});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The two values differ from each other so that swapped axes are noticed, and from 72, which the
// status bar shows for an image without a resolution.
const plume::RealPair DPI{200.0, 100.0};

}  // namespace

// Qt Test stores the data columns as QVariant values, so these types must be declared to the
// meta-type system before the first addColumn or QFETCH that uses them. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(plume::Image)
Q_DECLARE_METATYPE(std::optional<plume::RealPair>)
Q_DECLARE_METATYPE(std::optional<int>)

class ConvertTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;  // fresh for each test, so no name is taken already
    // Declared after dir, so the window is destroyed before the folder even if cleanup does not
    // get to run.
    std::unique_ptr<Quillmere> window;

    // Creates the folder that will hold the file, so a name such as "out/a.icns" can be written
    // straight away. A test that needs the folder to be missing must call dir->filePath itself.
    QString path(const QString& name) const {
        const QString full = dir->filePath(name);
        QDir().mkpath(QFileInfo(full).absolutePath());
        return full;
    }
    // Writes image to name (as PNG unless the name says otherwise) and opens it.
    QString open_fixture(const plume::Image& image, const QString& name) {
        const QString file = path(name);
        write_image(image, file);
        open_file(*window, file);
        return file;
    }
    // The script has to exist before the action is triggered, because trigger() returns only once
    // the dialogs have been answered. The returned list records the modal windows met, and callers
    // compare its size with the number of steps to notice an unexpected or absent question.
    std::vector<SeenModal> run_convert(std::vector<ModalScript::Step> steps) {
        ModalScript script(std::move(steps));
        find_action(*window, QStringLiteral("Convert Format..."))->trigger();
        return script.seen();
    }

private slots:
    // Qt Test runs this before each data row as well as before each plain test, so no row sees
    // files, history or an open image left by another. If a check here fails, the test function
    // itself is not run.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        window = shown_window();
        QVERIFY(window);
    }
    // The window goes first, while the folder holding its open file still exists.
    void cleanup() {
        window.reset();
        dir.reset();
    }

    // ---- the pure steps ----

    void proposed_target_replaces_the_last_extension_data() {
        // The rows settle which dot counts: the last one in the file name, if it is not the first
        // character of that name. So "a.b.png" keeps "a.b", while "/d.x/notes" and "/d/.hidden"
        // count as having no extension and get the new one appended.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("expected");
        QTest::newRow("last extension only") << "/d/a.b.png" << ".jpg" << "/d/a.b.jpg";
        QTest::newRow("no extension: appended") << "/d/notes" << ".jpg" << "/d/notes.jpg";
        QTest::newRow("a dot in the folder is not an extension") << "/d.x/notes" << ".tiff" << "/d.x/notes.tiff";
        QTest::newRow("a leading dot starts the name") << "/d/.hidden" << ".png" << "/d/.hidden.png";
        QTest::newRow("upper-case extension") << "/d/a.TIF" << ".icns" << "/d/a.icns";
    }
    void proposed_target_replaces_the_last_extension() {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QFETCH(QString, expected);
        QCOMPARE(proposed_target(path, extension), expected);
    }

    // Both conditions matter. 256 x 128 fails although both sides are listed sizes, because it is
    // not square, and 300 x 300 fails although it is square. The seven accepted sizes are the ones
    // named in the text of the size question.
    void standard_icns_sizes() {
        for (int side : {16, 32, 48, 128, 256, 512, 1024}) QVERIFY(is_standard_icns_size(side, side));
        // 64 has a slot in the file but is not among the sizes that pass without a question.
        for (QSize size : {QSize(64, 64), QSize(300, 300), QSize(256, 128), QSize(0, 0)})
            QVERIFY(!is_standard_icns_size(size.width(), size.height()));
    }

    void write_settings_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("has_dpi");
        QTest::addColumn<std::optional<plume::RealPair>>("dpi");
        QTest::addColumn<std::optional<int>>("quality");
        // The empty values need their exact optional types, because Qt Test checks each value
        // streamed into a row against the type of its column; a bare std::nullopt would not match.
        const std::optional<plume::RealPair> none;
        const std::optional<int> no_quality;
        QTest::newRow("JPEG: quality and dpi") << "JPEG" << true << std::optional(DPI) << std::optional(40);
        QTest::newRow("WEBP: quality") << "WEBP" << false << none << std::optional(40);
        QTest::newRow("PNG: dpi, no quality") << "PNG" << true << std::optional(DPI) << no_quality;
        QTest::newRow("TIFF without dpi") << "TIFF" << false << none << no_quality;
        QTest::newRow("ICNS never takes dpi") << "ICNS" << true << none << no_quality;
    }
    void write_settings() {
        QFETCH(QString, format);
        QFETCH(bool, has_dpi);
        QFETCH(std::optional<plume::RealPair>, dpi);
        QFETCH(std::optional<int>, quality);
        plume::Image image = pattern_image(Mode::RGB, 4, 4);
        if (has_dpi) image.info()[plume::key::dpi] = DPI;
        // Quality 40 is passed for all formats, yet only the JPEG and WEBP rows expect it back;
        // for the others the option must stay unset. The resolution comes from the image's
        // metadata and is likewise left unset when the image has none.
        const plume::SaveOptions options = conversion_settings(format, image, 40);
        QCOMPARE(options.format.value_or(""), format.toStdString());
        QVERIFY(options.dpi == dpi);
        QVERIFY(options.quality == quality);
    }

    // ---- the dialog ----

    void dialog_preselects_and_shows_quality_for_lossy_formats() {
        // The lower-case name is deliberate: the list holds "WEBP", so the preselection must
        // ignore case.
        ConvertDialog dialog(QStringLiteral("webp"), window.get());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Convert Image Format"));
        QCOMPARE(dialog.minimumSize(), QSize(350, 200));
        QStringList offered;
        for (int i = 0; i < dialog.format_combo->count(); ++i) offered << dialog.format_combo->itemText(i);
        QCOMPARE(offered, (QStringList{"JPEG", "PNG", "GIF", "BMP", "TIFF", "ICO", "ICNS", "WEBP"}));
        QCOMPARE(dialog.get_format(), QStringLiteral("WEBP"));
        QCOMPARE(dialog.quality_spin->minimum(), 1);
        QCOMPARE(dialog.quality_spin->maximum(), 100);
        QCOMPARE(dialog.get_quality(), 95);
        QCOMPARE(dialog.quality_group->title(), QStringLiteral("Quality Settings"));
        QVERIFY(!dialog.styleSheet().isEmpty());

        // A child of a hidden window reports isVisible() as false whatever its own setting, so
        // without show() the check below would fail for JPEG and WEBP.
        dialog.show();
        for (const QString& format : offered) {
            dialog.format_combo->setCurrentText(format);
            const bool lossy = format == QLatin1String("JPEG") || format == QLatin1String("WEBP");
            QVERIFY2(dialog.quality_group->isVisible() == lossy, qPrintable(format));
        }
        // A name that is not in the list ends on JPEG, the first entry, so get_format still
        // returns a usable format.
        QCOMPARE(ConvertDialog(QStringLiteral("XYZ")).get_format(), QStringLiteral("JPEG"));
    }

    // The command opens the dialog on the image's own format, or PNG for an image without one.
    void command_preselects_the_images_format() {
        const QString jpeg = path(QStringLiteral("photo.jpg"));
        write_image(pattern_image(Mode::RGB, 32, 24), jpeg);
        open_file(*window, jpeg);

        QString selected;
        bool quality_shown = false;
        QWidget* parent = nullptr;
        // Used for two runs, writing to the same variables each time. A dialog of another kind is
        // cancelled, which leaves the variables unset or stale and makes the comparisons after the
        // run fail.
        const auto look = [&](QWidget* widget) {
            auto* dialog = qobject_cast<ConvertDialog*>(widget);
            if (dialog == nullptr) return cancel()(widget);
            selected = dialog->get_format();
            quality_shown = dialog->quality_group->isVisible();
            parent = dialog->parentWidget();
            named<QPushButton>(dialog, QStringLiteral("Cancel"))->click();
        };
        run_convert({look});
        QCOMPARE(selected, QStringLiteral("JPEG"));
        QVERIFY(quality_shown);
        QCOMPARE(parent, window.get());

        // The edit yields an image without a format name, so the dialog falls back to PNG although
        // the open file is still photo.jpg. Since the first run left JPEG and true in the
        // variables, the new values also prove that the second dialog was really seen.
        find_action(*window, QStringLiteral("Flip Horizontal"))->trigger();
        ModalScript script({look});  // this time through the toolbar button
        click_button(*window, QStringLiteral("Convert"));
        QCOMPARE(selected, QStringLiteral("PNG"));
        QVERIFY(!quality_shown);
    }

    // The window comes fresh from init with nothing open. The script allows for one message box
    // and no Convert dialog, so the command has to stop before asking for a format.
    void no_image_is_a_warning() {
        ModalScript script({press(QMessageBox::Ok)});
        click_button(*window, QStringLiteral("Convert"));
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].title, QStringLiteral("Warning"));
        QCOMPARE(script.seen()[0].text, QStringLiteral("No image loaded"));
    }

    // ---- the save dialog ----

    void save_dialog_proposes_name_and_filter_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("filter");
        QTest::newRow("a.b.png as JPEG") << "a.b.png" << "JPEG" << "a.b.jpg" << "JPEG (*.jpg *.jpeg)";
        QTest::newRow("no extension as TIFF") << "scan" << "TIFF" << "scan.tiff" << "TIFF (*.tiff *.tif)";
        QTest::newRow("ICNS") << "icon.png" << "ICNS" << "icon.icns" << "ICNS (*.icns)";
    }
    void save_dialog_proposes_name_and_filter() {
        QFETCH(QString, source);
        QFETCH(QString, format);
        QFETCH(QString, proposed);
        QFETCH(QString, filter);
        const QString file = path(QStringLiteral("in/") + source);
        // The format is named outright so that "scan", which has no extension to go by, is written
        // as a PNG like the other sources.
        write_image(pattern_image(Mode::RGB, 16, 16), file, plume::SaveOptions{std::string("PNG"), {}, {}});
        open_file(*window, file);

        const auto seen = run_convert({convert_to(format), cancel()});
        QCOMPARE(seen.size(), std::size_t{2});
        QCOMPARE(seen[1].class_name, QStringLiteral("QFileDialog"));
        QCOMPARE(seen[1].title, QStringLiteral("Save as ") + format);
        QCOMPARE(seen[1].directory, QFileInfo(file).absolutePath());
        QCOMPARE(seen[1].proposed_name, proposed);
        QCOMPARE(seen[1].filters, (QStringList{filter, QStringLiteral("All Files (*.*)")}));
    }

    // ---- flattening ----

    void transparency_is_flattened_onto_white_data() {
        // Expected values follow c * a / 255 + 255 * (255 - a) / 255 for each channel. Green at
        // alpha 128 gives 0 + 127 = 127 for red and blue and 128 + 127 = 255 for green; black at
        // the same alpha gives 127. At alpha 0 the stored colour vanishes and white is left.
        QTest::addColumn<plume::Image>("source");
        QTest::addColumn<QString>("source_name");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("target_name");
        QTest::addColumn<QList<QColor>>("expected");  // the three blocks of the flattened image
        const plume::Image rgba = blocks(Mode::RGBA, {{255, 0, 0, 0}, {0, 0, 255, 255}, {0, 255, 0, 128}});
        const QList<QColor> rgba_white{QColor(255, 255, 255), QColor(0, 0, 255), QColor(127, 255, 127)};
        QTest::newRow("RGBA PNG to JPEG") << rgba << "alpha.png" << "JPEG" << "alpha.jpg" << rgba_white;
        QTest::newRow("RGBA PNG to BMP") << rgba << "alpha.png" << "BMP" << "alpha.bmp" << rgba_white;
        QTest::newRow("LA PNG to JPEG") << blocks(Mode::LA, {{200, 0}, {60, 255}, {0, 128}}) << "grey.png" << "JPEG"
                                        << "grey.jpg"
                                        << QList<QColor>{QColor(255, 255, 255), QColor(60, 60, 60), QColor(127, 127, 127)};
        QTest::newRow("P GIF to BMP") << palette_blocks() << "palette.gif" << "BMP" << "palette.bmp"
                                      << QList<QColor>{QColor(255, 255, 255), QColor(0, 0, 255), QColor(0, 255, 0)};
    }
    void transparency_is_flattened_onto_white() {
        QFETCH(plume::Image, source);
        QFETCH(QString, source_name);
        QFETCH(QString, format);
        QFETCH(QString, target_name);
        QFETCH(QList<QColor>, expected);
        open_fixture(source, source_name);
        // Set on the open document instead of in the fixture, so that each row starts with the
        // same resolution whatever its source format can store.
        window->current_image->info()[plume::key::dpi] = DPI;
        const qint64 pixmap_key = window->current_pixmap->cacheKey();

        const QString target = path(QStringLiteral("out/") + target_name);
        // Created after the image is opened, so that the two messages counted below belong to the
        // conversion alone: first the picture's summary, then the "Converted to" line. The summary
        // says Unknown and 72x72 because it describes the flattened image, which has neither
        // format name nor metadata.
        QSignalSpy messages(window->statusBar(), &QStatusBar::messageChanged);
        const auto seen = run_convert({convert_to(format), choose_file(target)});
        QCOMPARE(seen.size(), std::size_t{2});

        // The document holds the flattened image: a new image, so no format name and no metadata.
        const plume::Image& flat = *window->current_image;
        QCOMPARE(flat.mode(), Mode::RGB);
        QVERIFY(flat.format().empty());
        QVERIFY(flat.info().empty());
        for (int block = 0; block < 3; ++block)
            QVERIFY2(near(rgb_at(flat, block * 16 + 8, 8), expected[block], 1), qPrintable(QString::number(block)));
        QCOMPARE(window->current_file_path.value_or(QString()), target);
        QCOMPARE(window->last_directory, QFileInfo(target).absolutePath());
        QCOMPARE(window->windowTitle(), target_name + QStringLiteral(" - Quillmere - Brackenholt"));
        QCOMPARE(window->current_pixmap->cacheKey(), pixmap_key);  // not redrawn
        QVERIFY(window->undo_stack.empty());
        QVERIFY(!window->has_unsaved_changes);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0][0].toString(), target_name + QStringLiteral(" | 48x16 | RGB | Unknown | DPI: 72x72"));
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("Converted to %1: %2").arg(format, target_name));

        // The file: the flattened pixels, and the resolution the image had before flattening.
        const plume::Image written = read_image(target);
        QCOMPARE(QString::fromStdString(written.format()), format);
        QVERIFY(identify(QStringLiteral("%m"), target).startsWith(format));  // "BMP3" for BMP
        // BMP stores the pixels without loss, so they must match exactly. The other target in the
        // table is JPEG, where each block is sampled at its centre, x = 8, 24 and 40, away from
        // the colour edges, with some room for compression error.
        if (format == QLatin1String("BMP")) {
            QVERIFY(written.same_pixels(flat));
        } else {
            for (int block = 0; block < 3; ++block)
                QVERIFY(near(rgb_at(written, block * 16 + 8, 8), expected[block], 8));
        }
        // BMP keeps the resolution in whole pixels per metre, so it cannot return exactly: 200 dpi
        // is 7874.02 per metre, stored as 7874 and read back as 199.9996.
        const auto dpi = plume::get_dpi(written.info());
        QVERIFY(dpi && std::abs(dpi->first - DPI.first) < 0.01 && std::abs(dpi->second - DPI.second) < 0.01);
    }

    // A palette GIF written as PNG stays a palette image: nothing is prepared, and the document
    // keeps its image, format name and all.
    void palette_to_png_is_written_unchanged() {
        const plume::Image source = palette_blocks();
        open_fixture(source, QStringLiteral("palette.gif"));
        const QString target = path(QStringLiteral("palette.png"));
        run_convert({convert_to(QStringLiteral("PNG")), choose_file(target)});

        QCOMPARE(window->current_image->mode(), Mode::P);
        QCOMPARE(window->current_image->format(), std::string("GIF"));
        QCOMPARE(window->current_file_path.value_or(QString()), target);
        const plume::Image written = read_image(target);
        QCOMPARE(written.mode(), Mode::P);
        QVERIFY(written.same_pixels(*window->current_image));  // palette included
        // Colour type 3 in a PNG header means palette colour. Reading it with another program
        // shows that the file itself holds a palette, not just the image Plume makes of it.
        QCOMPARE(identify(QStringLiteral("%[png:IHDR.color-type-orig]"), target), QStringLiteral("3"));
    }

    // ---- write settings seen in the file ----

    // An RGB image needs no flattening for JPEG, so the document keeps the PNG-decoded image and
    // its format name while the path moves to the .jpg.
    void jpeg_receives_the_chosen_quality_and_the_resolution() {
        open_fixture(pattern_image(Mode::RGB, 64, 48), QStringLiteral("photo.png"));
        window->current_image->info()[plume::key::dpi] = DPI;
        const QString target = path(QStringLiteral("photo.jpg"));
        QSignalSpy messages(window->statusBar(), &QStatusBar::messageChanged);
        run_convert({convert_to(QStringLiteral("JPEG"), 40), choose_file(target)});

        const plume::Image written = read_image(target);
        QVERIFY(written.info().at(plume::key::quality) == plume::MetaValue(std::int64_t{40}));
        QVERIFY(plume::get_dpi(written.info()) == DPI);
        // The second reader must find both the quality and the resolution, in the order horizontal
        // then vertical; 100 200 would mean swapped axes.
        QCOMPARE(identify(QStringLiteral("%Q %x %y"), target), QStringLiteral("40 200 100"));

        QCOMPARE(window->current_image->format(), std::string("PNG"));
        QCOMPARE(messages[0][0].toString(), QStringLiteral("photo.jpg | 64x48 | RGB | PNG | DPI: 200x100"));
    }

    // ---- ICNS ----

    void icns_size_question_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("No writes nothing") << int(QMessageBox::No);
        QTest::newRow("Yes writes the file") << int(QMessageBox::Yes);
    }
    void icns_size_question() {
        QFETCH(int, answer);
        open_fixture(pattern_image(Mode::RGB, 300, 300), QStringLiteral("big.png"));
        const DocumentState before(*window);
        const QString target = path(QStringLiteral("big.icns"));

        bool no_is_default = false;
        // The default button is noted before the answer is pressed, because pressing closes the
        // box. With No as the default, a stray Enter key does not start the write.
        const auto answer_step = [&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            no_is_default = box != nullptr && box->defaultButton() == box->button(QMessageBox::No);
            press(QMessageBox::StandardButton(answer))(widget);
        };
        // The size question comes after the target has been chosen and before anything is written.
        // That order is what lets the No row find neither a new file nor a changed document.
        const auto seen = run_convert({convert_to(QStringLiteral("ICNS")), choose_file(target), answer_step});
        QCOMPARE(seen.size(), std::size_t{3});
        QCOMPARE(seen[2].title, QStringLiteral("ICNS Size Warning"));
        QCOMPARE(seen[2].icon, QMessageBox::Question);
        QCOMPARE(seen[2].text, QStringLiteral("Current image size is 300x300.\n\n"
                                              "ICNS files work best with square images at these sizes:\n"
                                              "16x16, 32x32, 48x48, 128x128, 256x256, 512x512, 1024x1024\n\n"
                                              "Plume's ICNS encoder may have issues with other sizes.\n\n"
                                              "Continue anyway?"));
        QVERIFY(no_is_default);

        if (answer == QMessageBox::No) {
            QVERIFY(!QFile::exists(target));
            QVERIFY(before.same_as(*window));
            return;
        }
        QCOMPARE(read_image(target).format(), std::string("ICNS"));
        QCOMPARE(window->current_file_path.value_or(QString()), target);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Converted to ICNS: big.icns"));
    }

    // A standard size passes without a question; a grey image becomes RGBA and keeps its
    // metadata, which the ICNS write is not given.
    void square_grey_image_becomes_rgba_for_icns() {
        open_fixture(pattern_image(Mode::L, 256, 256), QStringLiteral("grey.png"));
        window->current_image->info()[plume::key::dpi] = DPI;
        const QString target = path(QStringLiteral("grey.icns"));
        const auto seen = run_convert({convert_to(QStringLiteral("ICNS")), choose_file(target)});
        // Two windows, the Convert dialog and the save dialog, mean that the size question was not
        // asked.
        QCOMPARE(seen.size(), std::size_t{2});

        const plume::Image& converted = *window->current_image;
        QCOMPARE(converted.mode(), Mode::RGBA);
        QVERIFY(converted.format().empty());
        QVERIFY(plume::get_dpi(converted.info()) == DPI);
        QVERIFY(converted.same_pixels(plume::convert(pattern_image(Mode::L, 256, 256), Mode::RGBA)));

        plume::ImageFile file = plume::ImageFile::open(QFile::encodeName(target).toStdString());
        QCOMPARE(file.format(), std::string("ICNS"));
        int largest = 0;
        // An ICNS file can hold several sizes. seek returns false past the last one, which ends
        // the loop; the largest must be 256, so nothing was enlarged beyond the source.
        for (int n = 0; file.seek(n); ++n) largest = std::max(largest, file.width());
        QCOMPARE(largest, 256);
    }

    // 16-bit grey ("I") converted to each format: where the file holds 8 bits it holds the grey
    // the screen shows (the 16-bit range scaled, never clipped to white); formats that store
    // "I" keep it exactly; the rest refuse with a message and write nothing.
    void sixteen_bit_grey_is_written_as_shown_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("outcome");
        for (const char* format : {"ICO", "ICNS"}) QTest::newRow(format) << format << "scaled";
        for (const char* format : {"PNG", "TIFF"}) QTest::newRow(format) << format << "exact";
        for (const char* format : {"JPEG", "GIF", "BMP", "WEBP"}) QTest::newRow(format) << format << "refused";
    }
    void sixteen_bit_grey_is_written_as_shown() {
        QFETCH(QString, format);
        QFETCH(QString, outcome);
        plume::Image deep(Mode::I, 32, 32);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // The value equals 2048 * y + 65 * x. A row spans 31 * 65 = 2015, less than the
                // 2048 between rows, so no two pixels share a value and a shifted or swapped pixel
                // is noticed. The last one is 1023 * 64 + 31 = 65503, just inside the 16-bit
                // range.
                const std::int32_t v = (x + 32 * y) * 64 + x;  // 0 .. 65503
                // Rows are plain bytes with four to a pixel in this mode, so values are copied in
                // and out with memcpy instead of through a cast pointer.
                std::memcpy(deep.mutable_row(y) + 4 * x, &v, 4);
            }
        }
        auto value = [&deep](int x, int y) {
            std::int32_t v;
            std::memcpy(&v, deep.row(y) + 4 * x, 4);
            return v;
        };
        open_fixture(deep, QStringLiteral("deep.png"));
        QCOMPARE(window->current_image->mode(), Mode::I);
        const QString target = path(QStringLiteral("converted.") + format.toLower());

        if (outcome == QLatin1String("refused")) {
            // The refusal comes after both dialogs have been accepted, as a third window. Its text
            // has to name mode "I" so that the user can tell which property of the image the
            // format does not take.
            const auto seen = run_convert({convert_to(format), choose_file(target), press(QMessageBox::Ok)});
            QCOMPARE(seen.size(), std::size_t{3});
            QVERIFY2(seen[2].text.startsWith(QStringLiteral("Failed to convert image:\n")) &&
                         seen[2].text.contains(QStringLiteral("\"I\"")),
                     qPrintable(seen[2].text));
            QVERIFY(!QFileInfo::exists(target));
            return;
        }
        const auto seen = run_convert({convert_to(format), choose_file(target)});
        QCOMPARE(seen.size(), std::size_t{2});
        plume::ImageFile file = plume::ImageFile::open(QFile::encodeName(target).toStdString());
        int largest = 0;
        for (int n = 0; file.seek(n); ++n) largest = std::max(largest, file.width());
        // The first pass leaves the file at its end, so a second one walks forward again and stops
        // on the largest image, which image() then reads. A file with a single image stops at n =
        // 0.
        for (int n = 0; file.seek(n); ++n) {
            if (file.width() == largest) break;
        }
        const plume::Image back = file.image();
        QCOMPARE(QSize(back.width(), back.height()), QSize(32, 32));
        if (outcome == QLatin1String("exact")) {
            QCOMPARE(back.mode(), Mode::I);
            QVERIFY(back.same_pixels(deep));
            return;
        }
        QCOMPARE(back.mode(), Mode::RGBA);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // Scaling by 255 / 65535 is the same as dividing by 257, rounded to nearest: 2048
                // at (0, 1) becomes 8 and 65503 at (31, 31) becomes 255. Clipping would already
                // turn 260 at (4, 0) into 255, where 1 is expected.
                const auto grey = static_cast<std::uint8_t>(std::lround(value(x, y) * 255.0 / 65535.0));
                const std::vector<std::uint8_t> want{grey, grey, grey, 255};
                if (pixel(back, x, y) != want) {
                    QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 -> %4").arg(x).arg(y).arg(value(x, y)).arg(pixel(back, x, y)[0])));
                }
            }
        }
    }

    // ---- failures ----

    // A failed write leaves an existing target byte for byte and the document as it was.
    void failed_conversion_changes_nothing_data() {
        // The rows fail at different points: BMP does not take CMYK pixels, while the other two
        // have nowhere to write. ICNS stands apart because its failures have their own title and
        // opening text, and end with advice that the other formats do not show.
        QTest::addColumn<plume::Image>("source");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text_start");
        const QString failed = QStringLiteral("Failed to convert image:\n");
        QTest::newRow("CMYK to BMP over an existing file")
            << solid_image(Mode::CMYK, 20, 20, {10, 20, 30, 40}) << "BMP" << "out/existing.bmp" << true << "Error" << failed;
        QTest::newRow("JPEG into a missing folder")
            << pattern_image(Mode::RGB, 20, 20) << "JPEG" << "missing/x.jpg" << false << "Error" << failed;
        QTest::newRow("ICNS into a missing folder")
            << pattern_image(Mode::RGB, 32, 32) << "ICNS" << "missing/x.icns" << false << "ICNS Save Error"
            << "Failed to save ICNS file: ";
    }
    void failed_conversion_changes_nothing() {
        QFETCH(plume::Image, source);
        QFETCH(QString, format);
        QFETCH(QString, target);
        QFETCH(bool, existing);
        QFETCH(QString, title);
        QFETCH(QString, text_start);
        // TIFF can hold the CMYK source as well as the RGB ones, so one file name serves all rows.
        open_fixture(source, QStringLiteral("source.tif"));
        // Gives the document an undo step and unsaved changes, so that the snapshot would show a
        // failed conversion clearing either of them.
        find_action(*window, QStringLiteral("Flip Vertical"))->trigger();
        const DocumentState before(*window);

        // path() would create the parent folder, so the rows that need it missing build the name
        // directly.
        const QString file = existing ? path(target) : dir->filePath(target);
        if (existing) write_image(pattern_image(Mode::RGB, 5, 5), file);
        const QByteArray old_bytes = file_bytes(file);

        std::vector<ModalScript::Step> steps{convert_to(format), choose_file(file)};
        if (existing) steps.push_back(press(QMessageBox::Yes));  // the file dialog's replace question
        steps.push_back(press(QMessageBox::Ok));
        const auto seen = run_convert(steps);
        QCOMPARE(seen.size(), steps.size());
        const SeenModal& box = seen.back();
        QCOMPARE(box.title, title);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.startsWith(text_start), qPrintable(box.text));
        if (format == QLatin1String("ICNS")) {
            QVERIFY(box.text.endsWith(QStringLiteral(
                "\n\nPlume's ICNS encoder has limitations. Try:\n"
                "1. Resize image to a standard ICNS size (256x256, 512x512, or 1024x1024)\n"
                "2. Ensure image is square (width = height)\n"
                "3. Save as PNG and use a dedicated ICNS converter\n\n"
                "Alternative: On macOS, use 'iconutil' or 'sips' command-line tools\n"
                "On Windows, use a dedicated icon converter tool")));
        }

        QVERIFY(file_bytes(file) == old_bytes);
        // Hidden files are counted too, so a temporary file left behind by the failed write would
        // be noticed. A missing folder lists nothing, which gives the 0.
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), existing ? 1 : 0);
        QVERIFY(before.same_as(*window));
    }

    // Every way of backing out leaves the document exactly as it was, flag and history included.
    void every_cancel_changes_nothing_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("Convert dialog cancelled") << 0;
        QTest::newRow("save dialog cancelled") << 1;
        QTest::newRow("ICNS question closed with Escape") << 2;
    }
    void every_cancel_changes_nothing() {
        QFETCH(int, way);
        open_fixture(blocks(Mode::RGBA, {{1, 2, 3, 0}, {4, 5, 6, 7}, {8, 9, 10, 255}}), QStringLiteral("a.png"));
        find_action(*window, QStringLiteral("Rotate 180°"))->trigger();
        const DocumentState before(*window);
        // path() creates the "out" folder, so the target's absence at the end is due to the
        // cancelling and not to a folder that could not be written to.
        const QString target = path(QStringLiteral("out/a.icns"));

        const auto escape = [](QWidget* widget) { QTest::keyClick(widget, Qt::Key_Escape); };
        std::vector<ModalScript::Step> steps;
        // Each way gets one window further than the one before. In the last, format and target are
        // both accepted, and Escape on the size question must count as No.
        if (way == 0) steps = {cancel()};
        if (way == 1) steps = {convert_to(QStringLiteral("ICNS")), cancel()};
        if (way == 2) steps = {convert_to(QStringLiteral("ICNS")), choose_file(target), escape};
        const auto seen = run_convert(steps);
        QCOMPARE(seen.size(), steps.size());
        QVERIFY(before.same_as(*window));
        QVERIFY(!QFile::exists(target));
    }

    // ---- history ----

    // The conversion is no history step: undo goes back past it to the state before the last
    // edit, redo brings the converted image back, and the path stays the converted file's.
    void undo_and_redo_around_a_conversion() {
        const plume::Image original = blocks(Mode::RGBA, {{255, 0, 0, 0}, {0, 0, 255, 255}, {0, 255, 0, 255}});
        open_fixture(original, QStringLiteral("a.png"));
        find_action(*window, QStringLiteral("Flip Horizontal"))->trigger();
        const QString target = path(QStringLiteral("a.jpg"));
        run_convert({convert_to(QStringLiteral("JPEG")), choose_file(target)});
        // The single entry is the flip; the conversion has added none. The unsaved flag set by the
        // flip also survives the write, whereas a conversion without an edit before it leaves the
        // flag clear.
        QCOMPARE(window->undo_stack.size(), std::size_t{1});
        QVERIFY(window->has_unsaved_changes);
        const plume::Image converted = *window->current_image;

        // Undo brings back the RGBA original, transparency included, although the file written is
        // a flattened JPEG. The converted image was copied above because the document's own image
        // is replaced at this point, and redo has to return those same pixels.
        find_action(*window, QStringLiteral("Undo"))->trigger();
        QVERIFY(window->current_image->same_pixels(original));
        QCOMPARE(window->current_file_path.value_or(QString()), target);
        find_action(*window, QStringLiteral("Redo"))->trigger();
        QVERIFY(window->current_image->same_pixels(converted));
        QCOMPARE(window->current_image->mode(), Mode::RGB);

        // Straight after opening there is nothing before the conversion.
        open_fixture(original, QStringLiteral("b.png"));
        run_convert({convert_to(QStringLiteral("BMP")), choose_file(path(QStringLiteral("b.bmp")))});
        // With an empty history undo only reports that there is nothing to undo, so the document
        // keeps the flattened RGB image and its transparency does not come back.
        find_action(*window, QStringLiteral("Undo"))->trigger();
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Nothing to undo"));
        QCOMPARE(window->current_image->mode(), Mode::RGB);
    }
};

// Supplies a main that creates the QApplication the widgets need and runs the private slots. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(ConvertTest)
#include "convert_test.moc"
