// SPDX-License-Identifier: MIT
// Convert Files, driven as a user drives it: files added through the file dialog and by
// dropping folders, settings chosen in the window, Start, Cancel and Escape; the outputs
// checked with independent readers (ImageMagick, exiftool) and the inputs left as they were.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "app/commands.h"
#include "app/quillmere.h"
#include "io/batch_list.h"
#include "io/batch_settings.h"
#include "io/batch_window.h"
#include "io/folder_scan.h"
#include "plume/ops.h"
#include "support.h"

namespace {

using plume::Mode;

// What a tool prints on standard output (empty when it could not run).
QString tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool have(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// Every file below folder, by its path relative to it, with a hash of its bytes.
std::map<QString, QByteArray> files_below(const QString& folder) {
    std::map<QString, QByteArray> found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        found[QDir(folder).relativeFilePath(path)] = QCryptographicHash::hash(file_bytes(path), QCryptographicHash::Sha1);
    }
    return found;
}

QString status_of(BatchWindow& w, const QString& name) {
    for (int i = 0; i < w.list->topLevelItemCount(); ++i) {
        if (w.list->row(i)->text(BatchList::Name) == name) return w.list->row(i)->text(BatchList::Status);
    }
    return QStringLiteral("(no row %1)").arg(name);
}

void select(QComboBox* combo, const QString& text) {
    const int at = combo->findText(text);
    QVERIFY2(at >= 0, qPrintable(text));
    combo->setCurrentIndex(at);
}

void type_into(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Drops these paths on the list, as a file manager does.
void drop_on(BatchList* list, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint at = list->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    QVERIFY(drop.isAccepted());
}

// Waits until every folder added has been read and its pictures listed.
bool wait_for_folders(BatchWindow& w) {
    return QTest::qWaitFor([&w] { return !w.reading(); }, 60000);
}

// Waits until the walks stopped meanwhile have returned, too.
bool wait_for_walks_gone(BatchWindow& w) {
    return QTest::qWaitFor([&w] { return w.findChildren<FolderScan*>().isEmpty(); }, 60000);
}

// Adds a folder with Add Folder..., answering the folder dialog; then may do more to the
// folder while the dialog closes (before the window reads it).
void add_folder(BatchWindow& w, const QString& folder, const std::function<void()>& then = {}) {
    const ModalScript::Step choose = choose_file(folder);
    ModalScript script({[&](QWidget* dialog) {
        choose(dialog);
        if (then) then();
    }});
    QTest::mouseClick(w.add_folder_button, Qt::LeftButton);
    QVERIFY(script.done());
    QCOMPARE(script.seen()[0].class_name, QStringLiteral("QFileDialog"));
}

// An empty file: only names matter to a folder's walk.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
}

// The list's files, by their path relative to folder, in list order.
QStringList listed(const BatchWindow& w, const QString& folder) {
    QStringList names;
    for (int i = 0; i < w.list->topLevelItemCount(); ++i) names << QDir(folder).relativeFilePath(BatchList::path_of(w.list->row(i)));
    return names;
}

bool wait_for_headers(BatchList* list) {
    return QTest::qWaitFor([list] { return list->pending_headers() == 0; }, 20000);
}

// Clicks Start and waits for the batch to end.
bool run_batch(BatchWindow& w) {
    QSignalSpy ended(&w, &BatchWindow::batch_ended);
    QTest::mouseClick(w.start_button, Qt::LeftButton);
    return ended.count() > 0 || ended.wait(120000);
}

}  // namespace

class BatchWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Quillmere> window;
    QTemporaryDir dir;
    BatchWindow* batch = nullptr;

    QString file(const QString& name) const { return dir.filePath(name); }

    // Opens the window through its command.
    BatchWindow* open_batch() {
        command_action(*window, "convert_files")->trigger();
        return window->batch_window;
    }

private slots:
    void init() {
        QSettings().clear();
        window = shown_window();
        QVERIFY(window);
        batch = open_batch();
        QVERIFY(batch != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(batch));
    }
    void cleanup() {
        window.reset();
        batch = nullptr;
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    // A window of its own beside the main one, needing no image; the command shows the same
    // window again. Every control is named for screen readers.
    void opens_one_window_beside_the_main_one() {
        QVERIFY(batch->isWindow());
        QCOMPARE(batch->parentWidget(), window.get());
        QCOMPARE(batch->windowTitle(), QStringLiteral("Convert Files"));
        QCOMPARE(command_action(*window, "convert_files")->shortcut(), QKeySequence(QStringLiteral("Ctrl+B")));
        batch->hide();
        QCOMPARE(open_batch(), batch);
        QVERIFY(batch->isVisible());
        QVERIFY(!batch->start_button->isEnabled());  // nothing listed yet

        for (QWidget* control : batch->findChildren<QWidget*>()) {
            const bool reachable = qobject_cast<QAbstractButton*>(control) != nullptr ||
                                   qobject_cast<QAbstractSpinBox*>(control) != nullptr ||
                                   qobject_cast<QComboBox*>(control) != nullptr ||
                                   qobject_cast<QLineEdit*>(control) != nullptr;
            // The list's own editors, and the line inside a spin box.
            if (reachable && (control->parentWidget()->inherits("QAbstractScrollArea") ||
                              control->parentWidget()->inherits("QAbstractSpinBox")))
                continue;
            if (reachable && control->accessibleName().isEmpty())
                QFAIL(qPrintable(QString::fromLatin1(control->metaObject()->className()) + QLatin1Char(' ') +
                                 control->property("text").toString()));
        }
        // Every format offered is one Plume writes here; quality only where the format takes one.
        const QStringList formats = [&] {
            QStringList names;
            for (int i = 0; i < batch->settings->format_combo->count(); ++i) names << batch->settings->format_combo->itemText(i);
            return names;
        }();
        QVERIFY(formats.contains(QStringLiteral("WEBP")) && formats.contains(QStringLiteral("JPEG")));
        select(batch->settings->format_combo, QStringLiteral("PNG"));
        QVERIFY(batch->settings->quality_spin->isHidden());
        QVERIFY(batch->settings->background_button->isHidden());
        select(batch->settings->format_combo, QStringLiteral("JPEG"));
        QVERIFY(!batch->settings->quality_spin->isHidden());
        QCOMPARE(batch->settings->background_button->text(), QStringLiteral("#ffffff"));
    }

    // Thirty files through the file dialog, one damaged and one whose target exists, to WebP
    // 1920 wide into a folder: the outputs read back by ImageMagick, the damaged file failed
    // with its message, the existing target skipped, the inputs unchanged; then the existing
    // target replaced or numbered as chosen.
    void converts_thirty_files_into_a_folder() {
        QDir().mkpath(file(QStringLiteral("in")));
        QStringList inputs;
        for (int i = 0; i < 30; ++i) {
            const bool big = i < 3;
            const QString name = QStringLiteral("in/photo%1.%2").arg(i, 2, 10, QLatin1Char('0')).arg(i % 2 ? "png" : "jpg");
            write_image(pattern_image(Mode::RGB, big ? 2400 : 160 + i, big ? 1600 : 120), file(name));
            inputs << file(name);
        }
        // photo05: cut in half; photo06: its WebP is there already.
        const QByteArray whole = file_bytes(inputs[5]);
        {
            QFile cut(inputs[5]);
            QVERIFY(cut.open(QIODevice::WriteOnly));
            cut.write(whole.left(whole.size() / 2));
        }
        QDir().mkpath(file(QStringLiteral("out")));
        const QByteArray old = "not a picture yet";
        {
            QFile existing(file(QStringLiteral("out/photo06.webp")));
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write(old);
        }
        const auto inputs_before = files_below(file(QStringLiteral("in")));

        QStringList quoted;
        for (const QString& input : inputs) quoted << QLatin1Char('"') + input + QLatin1Char('"');
        {
            ModalScript script({choose_file(quoted.join(QLatin1Char(' ')))});
            QTest::mouseClick(batch->add_files_button, Qt::LeftButton);
            QVERIFY(script.done());
            QCOMPARE(script.seen()[0].class_name, QStringLiteral("QFileDialog"));
        }
        QCOMPARE(batch->list->topLevelItemCount(), 30);
        QVERIFY(wait_for_headers(batch->list));
        QCOMPARE(batch->list->row(0)->text(BatchList::Pixels), QStringLiteral("2400 x 1600"));
        QCOMPARE(batch->list->row(0)->text(BatchList::Format), QStringLiteral("JPEG"));
        QCOMPARE(batch->list->row(1)->text(BatchList::Folder), QDir::toNativeSeparators(file(QStringLiteral("in"))));

        BatchSettings* s = batch->settings;
        select(s->format_combo, QStringLiteral("WEBP"));
        select(s->resize_combo, QStringLiteral("Width"));
        s->width_spin->setValue(1920);
        QTest::mouseClick(s->folder_radio, Qt::LeftButton);
        type_into(s->folder_edit, file(QStringLiteral("out")));
        QVERIFY(run_batch(*batch));

        // The damaged file failed with the decoder's message, the existing target was kept.
        QVERIFY2(status_of(*batch, QStringLiteral("photo05.png")).startsWith(QStringLiteral("Failed: ")),
                 qPrintable(status_of(*batch, QStringLiteral("photo05.png"))));
        QVERIFY(status_of(*batch, QStringLiteral("photo05.png")).contains(QStringLiteral("PNG")));
        QCOMPARE(status_of(*batch, QStringLiteral("photo06.jpg")), QStringLiteral("Skipped: photo06.webp exists"));
        QVERIFY(status_of(*batch, QStringLiteral("photo00.jpg")).startsWith(QStringLiteral("Done, ")));
        QCOMPARE(file_bytes(file(QStringLiteral("out/photo06.webp"))), old);
        QVERIFY(batch->summary_label->text().startsWith(QStringLiteral("28 converted, 1 skipped, 1 failed in ")));
        QVERIFY(batch->failures_text->isVisible());
        QVERIFY(batch->failures_text->isReadOnly());
        QVERIFY(batch->failures_text->toPlainText().startsWith(QDir::toNativeSeparators(inputs[5]) + QStringLiteral(": ")));
        QCOMPARE(batch->progress_bar->value(), 30);
        QCOMPARE(files_below(file(QStringLiteral("in"))), inputs_before);

        // Exactly the 28 new files besides the old one, each a WebP of the right size.
        const auto outputs = files_below(file(QStringLiteral("out")));
        QCOMPARE(outputs.size(), std::size_t{29});
        QStringList written;
        for (const auto& [name, hash] : outputs) {
            if (name != QStringLiteral("photo06.webp")) written << file(QStringLiteral("out/") + name);
        }
        const QStringList lines = tool(QStringLiteral("identify-im6.q16"), QStringList{QStringLiteral("-format"), QStringLiteral("%f %m %w %h\n")} + written)
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 28);
        for (const QString& line : lines) {
            const QStringList f = line.split(QLatin1Char(' '));
            const int i = f[0].mid(5, 2).toInt();
            QCOMPARE(f[1], QStringLiteral("WEBP"));
            QCOMPARE(f[2] + QLatin1Char('x') + f[3], i < 3 ? QStringLiteral("1920x1280")
                                                            : QStringLiteral("%1x120").arg(160 + i));  // never enlarged
        }

        // Show Output Folder opens the chosen folder (through the window's opener, here a test's).
        QUrl opened;
        batch->open_url = [&opened](const QUrl& url) {
            opened = url;
            return true;
        };
        QVERIFY(batch->show_folder_button->isEnabled());
        QTest::mouseClick(batch->show_folder_button, Qt::LeftButton);
        QCOMPARE(opened, QUrl::fromLocalFile(file(QStringLiteral("out"))));

        // Only photo06 again: replaced, then numbered.
        QTest::mouseClick(batch->clear_button, Qt::LeftButton);
        QCOMPARE(batch->list->topLevelItemCount(), 0);
        batch->add_paths({inputs[6]});
        select(s->existing_combo, QStringLiteral("Replace"));
        QVERIFY(run_batch(*batch));
        QVERIFY(status_of(*batch, QStringLiteral("photo06.jpg")).startsWith(QStringLiteral("Done, ")));
        QCOMPARE(tool(QStringLiteral("identify-im6.q16"), {QStringLiteral("-format"), QStringLiteral("%m %w"), file(QStringLiteral("out/photo06.webp"))}),
                 QStringLiteral("WEBP 166"));
        select(s->existing_combo, QStringLiteral("Add a number"));
        QVERIFY(run_batch(*batch));
        QVERIFY(QFileInfo::exists(file(QStringLiteral("out/photo06-1.webp"))));
        QCOMPARE(files_below(file(QStringLiteral("in"))), inputs_before);
    }

    // Remove location only keeps the camera and the date and drops every GPS tag; remove all
    // drops the camera too (exiftool reads the outputs).
    void camera_data_choices() {
        if (!have(QStringLiteral("exiftool"))) QSKIP("exiftool is not installed");
        const QString photo = file(QStringLiteral("gps.jpg"));
        write_image(pattern_image(Mode::RGB, 64, 48), photo);
        QCOMPARE(QProcess::execute(QStringLiteral("exiftool"),
                                   {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Make=Corvid"),
                                    QStringLiteral("-Model=CX-7"), QStringLiteral("-GPSLatitude=48.8566"),
                                    QStringLiteral("-GPSLatitudeRef=N"), QStringLiteral("-GPSLongitude=2.3522"),
                                    QStringLiteral("-GPSLongitudeRef=E"), photo}),
                 0);
        QVERIFY(tool(QStringLiteral("exiftool"), {QStringLiteral("-GPSLatitude"), photo}).contains(QStringLiteral("48")));
        const QByteArray before = file_bytes(photo);
        batch->add_paths({photo});
        BatchSettings* s = batch->settings;
        select(s->format_combo, QStringLiteral("JPEG"));
        QTest::mouseClick(s->folder_radio, Qt::LeftButton);
        type_into(s->folder_edit, file(QStringLiteral("out")));
        select(s->existing_combo, QStringLiteral("Replace"));

        select(s->camera_combo, QStringLiteral("Remove location only"));
        QVERIFY(run_batch(*batch));
        QString tags = tool(QStringLiteral("exiftool"), {QStringLiteral("-a"), QStringLiteral("-s"), file(QStringLiteral("out/gps.jpg"))});
        QVERIFY2(tags.contains(QStringLiteral("Make                            : Corvid")), qPrintable(tags));
        QVERIFY(tags.contains(QStringLiteral("CX-7")));
        QVERIFY2(!tags.contains(QStringLiteral("GPS")), qPrintable(tags));

        select(s->camera_combo, QStringLiteral("Remove all"));
        QVERIFY(run_batch(*batch));
        tags = tool(QStringLiteral("exiftool"), {QStringLiteral("-a"), QStringLiteral("-s"), file(QStringLiteral("out/gps.jpg"))});
        QVERIFY2(!tags.contains(QStringLiteral("Corvid")) && !tags.contains(QStringLiteral("GPS")), qPrintable(tags));
        QCOMPARE(file_bytes(photo), before);
    }

    // JPEGs into JPEGs with only the upright turn to do: a picture whose block grid fits the
    // turn is written without loss (its quantisation kept, whatever quality is chosen) and the
    // row says so; one off the grid, and a PNG, are encoded at the chosen quality.
    void turns_jpegs_upright_without_loss() {
        if (!have(QStringLiteral("exiftool"))) QSKIP("exiftool is not installed");
        const QString on_grid = file(QStringLiteral("grid.jpg")), off_grid = file(QStringLiteral("ragged.jpg"));
        const QString flat = file(QStringLiteral("flat.png"));
        write_image(pattern_image(Mode::RGB, 64, 48), on_grid);
        write_image(pattern_image(Mode::RGB, 60, 44), off_grid);
        write_image(pattern_image(Mode::RGB, 64, 48), flat);
        QCOMPARE(QProcess::execute(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                                QStringLiteral("-n"), QStringLiteral("-Orientation=6"),
                                                                on_grid, off_grid}),
                 0);
        batch->add_paths({on_grid, off_grid, flat});
        BatchSettings* s = batch->settings;
        select(s->format_combo, QStringLiteral("JPEG"));
        s->quality_spin->setValue(40);
        QTest::mouseClick(s->folder_radio, Qt::LeftButton);
        type_into(s->folder_edit, file(QStringLiteral("out")));
        QVERIFY(run_batch(*batch));

        const QString lossless = status_of(*batch, QStringLiteral("grid.jpg"));
        QVERIFY2(lossless.startsWith(QStringLiteral("Done, lossless (")) && lossless.endsWith(QLatin1Char(')')),
                 qPrintable(lossless));
        for (const QString& name : {QStringLiteral("ragged.jpg"), QStringLiteral("flat.png")}) {
            const QString status = status_of(*batch, name);
            QVERIFY2(status.startsWith(QStringLiteral("Done, ")) && !status.contains(QStringLiteral("lossless")),
                     qPrintable(status));
        }
        // ImageMagick estimates the quality from the quantisation tables.
        const auto facts = [](const QString& path) {
            return tool(QStringLiteral("identify-im6.q16"), {QStringLiteral("-format"), QStringLiteral("%w %h %Q"), path});
        };
        const QString source_quality = facts(on_grid).section(QLatin1Char(' '), 2);
        QVERIFY(source_quality != QStringLiteral("40"));
        QCOMPARE(facts(file(QStringLiteral("out/grid.jpg"))), QStringLiteral("48 64 ") + source_quality);
        QCOMPARE(facts(file(QStringLiteral("out/ragged.jpg"))), QStringLiteral("44 60 40"));
        QCOMPARE(facts(file(QStringLiteral("out/flat.jpg"))), QStringLiteral("64 48 40"));
        QCOMPARE(tool(QStringLiteral("exiftool"), {QStringLiteral("-n"), QStringLiteral("-s3"), QStringLiteral("-Orientation"),
                                                   file(QStringLiteral("out/grid.jpg"))})
                     .trimmed(),
                 QStringLiteral("1"));
    }

    // Cancel in the middle: no new file starts, the files in progress are abandoned, and the
    // folder holds only whole files, each reported done; the inputs are as they were.
    void cancel_leaves_only_whole_files() {
        const QStringList inputs = many_inputs(120);
        batch->add_paths(inputs);
        BatchSettings* s = batch->settings;
        select(s->format_combo, QStringLiteral("PNG"));
        select(s->resize_combo, QStringLiteral("Percent"));
        s->percent_spin->setValue(60);
        QTest::mouseClick(s->folder_radio, Qt::LeftButton);
        type_into(s->folder_edit, file(QStringLiteral("out")));
        const QByteArray source = file_bytes(inputs[0]);

        QSignalSpy ended(batch, &BatchWindow::batch_ended);
        connect(batch->progress_bar, &QProgressBar::valueChanged, batch, [this](int done) {
            if (done >= 2 && batch->cancel_button->isEnabled()) QTest::mouseClick(batch->cancel_button, Qt::LeftButton);
        });
        QTest::mouseClick(batch->start_button, Qt::LeftButton);
        QVERIFY(batch->running());
        QVERIFY(!batch->settings->isEnabled() && !batch->add_files_button->isEnabled());
        QVERIFY(ended.wait(120000));

        QVERIFY2(batch->summary_label->text().contains(QStringLiteral("cancelled")), qPrintable(batch->summary_label->text()));
        int done = 0;
        for (int i = 0; i < batch->list->topLevelItemCount(); ++i) {
            const QString status = batch->list->row(i)->text(BatchList::Status);
            const QString output = file(QStringLiteral("out/") + QFileInfo(BatchList::path_of(batch->list->row(i))).completeBaseName() + QStringLiteral(".png"));
            if (status.startsWith(QStringLiteral("Done, "))) {
                ++done;
                QCOMPARE(read_image(output).width(), 1440);
            } else {
                QVERIFY2(status == QStringLiteral("Cancelled") || status == QStringLiteral("Not converted"), qPrintable(status));
                QVERIFY(!QFileInfo::exists(output));
            }
        }
        QVERIFY(done >= 2 && done < 120);
        QCOMPARE(files_below(file(QStringLiteral("out"))).size(), std::size_t(done));  // no temporary file
        QCOMPARE(file_bytes(inputs[0]), source);
        QVERIFY(batch->start_button->isEnabled());
    }

    // Escape closes the idle window at once; while a batch runs it asks, No goes on, Yes
    // stops the batch.
    void escape_closes_and_asks_while_running() {
        batch->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(batch));
        QTest::keyClick(batch, Qt::Key_Escape);
        QVERIFY(!batch->isVisible());

        open_batch();
        batch->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(batch));
        batch->add_paths(many_inputs(150));
        select(batch->settings->format_combo, QStringLiteral("PNG"));
        QTest::mouseClick(batch->settings->folder_radio, Qt::LeftButton);
        type_into(batch->settings->folder_edit, file(QStringLiteral("out")));
        QSignalSpy ended(batch, &BatchWindow::batch_ended);
        QTest::mouseClick(batch->start_button, Qt::LeftButton);
        {
            ModalScript script({press(QMessageBox::No)});
            QTest::keyClick(batch, Qt::Key_Escape);
            QVERIFY(script.done());
            QCOMPARE(script.seen()[0].title, QStringLiteral("Convert Files"));
            QVERIFY(script.seen()[0].text.startsWith(QStringLiteral("A conversion is running. Stop it?")));
        }
        QVERIFY(batch->isVisible());
        QVERIFY(ended.isEmpty());
        batch->activateWindow();  // back from the box
        QVERIFY(QTest::qWaitForWindowActive(batch));
        {
            ModalScript script({press(QMessageBox::Yes)});
            QTest::keyClick(batch, Qt::Key_Escape);
            QVERIFY(script.done());
        }
        QVERIFY(!batch->isVisible());
        QVERIFY(ended.count() > 0 || ended.wait(60000));
        QVERIFY(batch->summary_label->text().contains(QStringLiteral("cancelled")));
    }

    // A folder dropped on the list brings its pictures and its subfolders' (not other files);
    // an unreadable one is flagged at once; into a folder, the subfolders are kept. Without
    // "Include subfolders" only the folder's own pictures come.
    void dropped_folder_keeps_its_subfolders() {
        const QString root = file(QStringLiteral("shoot"));
        QDir().mkpath(root + QStringLiteral("/day1/raw"));
        write_image(pattern_image(Mode::RGB, 30, 20), root + QStringLiteral("/a.png"));
        write_image(pattern_image(Mode::RGB, 31, 20), root + QStringLiteral("/day1/b.jpg"));
        write_image(plume::convert(pattern_image(Mode::RGB, 32, 20), Mode::P), root + QStringLiteral("/day1/raw/c.gif"));
        QFile broken(root + QStringLiteral("/day1/broken.jpg"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("this is no picture");
        broken.close();
        QFile notes(root + QStringLiteral("/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("n");
        notes.close();

        QVERIFY(batch->subfolders_check->isChecked());
        drop_on(batch->list, {root});
        QVERIFY(wait_for_folders(*batch));
        QCOMPARE(batch->list->topLevelItemCount(), 4);
        QVERIFY(wait_for_headers(batch->list));
        QVERIFY2(status_of(*batch, QStringLiteral("broken.jpg")).startsWith(QStringLiteral("Unreadable: ")),
                 qPrintable(status_of(*batch, QStringLiteral("broken.jpg"))));
        QCOMPARE(status_of(*batch, QStringLiteral("c.gif")), QStringLiteral("Ready"));
        drop_on(batch->list, {root + QStringLiteral("/a.png")});  // listed once only
        QCOMPARE(batch->list->topLevelItemCount(), 4);

        select(batch->settings->format_combo, QStringLiteral("WEBP"));
        QTest::mouseClick(batch->settings->folder_radio, Qt::LeftButton);
        type_into(batch->settings->folder_edit, file(QStringLiteral("out")));
        QVERIFY(run_batch(*batch));
        QVERIFY(status_of(*batch, QStringLiteral("broken.jpg")).startsWith(QStringLiteral("Failed: ")));
        QCOMPARE(files_below(file(QStringLiteral("out"))).size(), std::size_t{3});
        for (const char* name : {"out/a.webp", "out/day1/b.webp", "out/day1/raw/c.webp"})
            QVERIFY2(tool(QStringLiteral("identify-im6.q16"), {QStringLiteral("-format"), QStringLiteral("%m"), file(QString::fromLatin1(name))}) ==
                         QStringLiteral("WEBP"),
                     name);

        // Remove the selected rows, then a drop without subfolders.
        batch->list->selectAll();
        QTest::mouseClick(batch->remove_button, Qt::LeftButton);
        QCOMPARE(batch->list->topLevelItemCount(), 0);
        QTest::mouseClick(batch->subfolders_check, Qt::LeftButton);
        drop_on(batch->list, {root});
        QVERIFY(wait_for_folders(*batch));
        QCOMPARE(batch->list->topLevelItemCount(), 1);
        QCOMPARE(batch->list->row(0)->text(BatchList::Name), QStringLiteral("a.png"));
    }

    // Add Folder reads the folder in the background: the window says so at once, the list
    // fills when the walk ends, with the pictures by name (any letter case, no hidden files,
    // no other files) sorted by path, each keeping the folder as its base.
    void add_folder_reads_in_the_background_data() {
        QTest::addColumn<bool>("subfolders");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("with subfolders") << true
                                         << QStringList{QStringLiteral("A.JPG"), QStringLiteral("b.png"),
                                                        QStringLiteral("sub/c.gif"), QStringLiteral("sub/deeper/d.Jpeg"),
                                                        QStringLiteral("z.webp")};
        QTest::newRow("this folder only") << false
                                          << QStringList{QStringLiteral("A.JPG"), QStringLiteral("b.png"), QStringLiteral("z.webp")};
    }
    void add_folder_reads_in_the_background() {
        QFETCH(bool, subfolders);
        QFETCH(QStringList, expected);
        const QString root = file(QStringLiteral("tree"));
        for (const char* name : {"z.webp", "b.png", "A.JPG", "notes.txt", ".hidden.png", "png", "sub/c.gif",
                                 "sub/readme.md", "sub/deeper/d.Jpeg", "sub/deeper/e.png.bak"})
            touch(root + QLatin1Char('/') + QLatin1String(name));
        if (batch->subfolders_check->isChecked() != subfolders) QTest::mouseClick(batch->subfolders_check, Qt::LeftButton);

        add_folder(*batch, root);
        QVERIFY(batch->reading());
        QVERIFY2(batch->reading_label->isVisibleTo(batch) &&
                     batch->reading_label->text().startsWith(QStringLiteral("Reading %1... ").arg(QDir::toNativeSeparators(root))),
                 qPrintable(batch->reading_label->text()));
        QVERIFY(batch->cancel_button->isEnabled());
        QVERIFY(wait_for_folders(*batch));

        QCOMPARE(listed(*batch, root), expected);
        for (int i = 0; i < batch->list->topLevelItemCount(); ++i) QCOMPARE(BatchList::base_of(batch->list->row(i)), root);
        QCOMPARE(batch->reading_label->text(),
                 QStringLiteral("%1 read: %2 added").arg(QDir::toNativeSeparators(root)).arg(expected.size()));
        QVERIFY(batch->start_button->isEnabled() && !batch->cancel_button->isEnabled());
        // The same folder again adds nothing twice.
        add_folder(*batch, root);
        QVERIFY(wait_for_folders(*batch));
        QCOMPARE(listed(*batch, root), expected);
        QCOMPARE(batch->reading_label->text(), QStringLiteral("%1 read: 0 added").arg(QDir::toNativeSeparators(root)));
    }

    // What is added while a folder is read waits behind it and comes in the order it was
    // added; Start meanwhile says why it waits and starts nothing, and afterwards converts
    // the whole list.
    void start_and_more_folders_while_reading() {
        const QString first = file(QStringLiteral("first")), second = file(QStringLiteral("second"));
        QDir().mkpath(first + QStringLiteral("/a"));
        QDir().mkpath(second);
        write_image(pattern_image(Mode::RGB, 20, 10), first + QStringLiteral("/b.png"));
        write_image(pattern_image(Mode::RGB, 21, 10), first + QStringLiteral("/a/c.png"));
        write_image(pattern_image(Mode::RGB, 22, 10), second + QStringLiteral("/d.png"));
        const QString single = file(QStringLiteral("single.png"));
        write_image(pattern_image(Mode::RGB, 23, 10), single);
        select(batch->settings->format_combo, QStringLiteral("PNG"));
        QTest::mouseClick(batch->settings->folder_radio, Qt::LeftButton);
        type_into(batch->settings->folder_edit, file(QStringLiteral("out")));

        add_folder(*batch, first);
        batch->add_paths({second, single});
        QVERIFY(batch->reading());
        QVERIFY2(batch->reading_label->text().endsWith(QStringLiteral("(2 more waiting)")), qPrintable(batch->reading_label->text()));
        QSignalSpy ended(batch, &BatchWindow::batch_ended);
        {
            ModalScript script({press(QMessageBox::Ok)});
            QTest::mouseClick(batch->start_button, Qt::LeftButton);
            QVERIFY(script.done());
            QCOMPARE(script.seen()[0].title, QStringLiteral("Convert Files"));
            QCOMPARE(script.seen()[0].text,
                     QStringLiteral("A folder is still being read. Start again when its pictures are in the list."));
        }
        QVERIFY(!batch->running());
        QVERIFY(wait_for_folders(*batch));
        QVERIFY(ended.isEmpty());
        QVERIFY(!QFileInfo::exists(file(QStringLiteral("out"))));
        QCOMPARE(listed(*batch, dir.path()), (QStringList{QStringLiteral("first/a/c.png"), QStringLiteral("first/b.png"),
                                                          QStringLiteral("second/d.png"), QStringLiteral("single.png")}));

        QVERIFY(run_batch(*batch));
        // Each folder's subfolders kept under the output folder; the single file at its top.
        for (const char* name : {"out/a/c.png", "out/b.png", "out/d.png", "out/single.png"})
            QVERIFY2(QFileInfo::exists(file(QString::fromLatin1(name))), name);
    }

    // Cancel and Clear stop a folder being read: nothing of it comes, and Clear drops the
    // folders waiting too. Remove Selected leaves the reading going.
    void cancel_clear_and_remove_while_reading() {
        const QString root = file(QStringLiteral("tree"));
        for (int i = 0; i < 50; ++i) touch(root + QStringLiteral("/s%1/p%1.png").arg(i));
        const QString single = file(QStringLiteral("single.png"));
        touch(single);
        const QString native_root = QDir::toNativeSeparators(root);

        add_folder(*batch, root);
        QTest::mouseClick(batch->cancel_button, Qt::LeftButton);
        QVERIFY(!batch->reading());
        QCOMPARE(batch->reading_label->text(), QStringLiteral("Stopped reading %1: nothing was added from it.").arg(native_root));
        QVERIFY(!batch->cancel_button->isEnabled() && !batch->start_button->isEnabled());
        QVERIFY(wait_for_walks_gone(*batch));
        QCOMPARE(batch->list->topLevelItemCount(), 0);

        add_folder(*batch, root);
        batch->add_paths({single});
        QVERIFY(batch->clear_button->isEnabled());
        QTest::mouseClick(batch->clear_button, Qt::LeftButton);
        QVERIFY(!batch->reading() && batch->reading_label->isHidden());
        QVERIFY(wait_for_walks_gone(*batch));
        QCOMPARE(batch->list->topLevelItemCount(), 0);

        batch->add_paths({single});
        batch->list->selectAll();
        add_folder(*batch, root);
        QTest::mouseClick(batch->remove_button, Qt::LeftButton);
        QCOMPARE(batch->list->topLevelItemCount(), 0);
        QVERIFY(batch->reading());
        QVERIFY(wait_for_folders(*batch));
        QCOMPARE(batch->list->topLevelItemCount(), 50);
    }

    // A folder gone, made a file, or unreadable by the time it is read: a warning naming it
    // and the reason, and nothing added.
    void unreadable_folder_is_reported_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("gone") << QStringLiteral("gone") << QString::fromLocal8Bit(std::strerror(ENOENT));
        QTest::newRow("a file now") << QStringLiteral("file") << QString::fromLocal8Bit(std::strerror(ENOTDIR));
        QTest::newRow("no permission") << QStringLiteral("locked") << QString::fromLocal8Bit(std::strerror(EACCES));
    }
    void unreadable_folder_is_reported() {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        if (how == QStringLiteral("locked") && ::geteuid() == 0) QSKIP("root reads every folder");
        const QString root = file(QStringLiteral("tree"));
        touch(root + QStringLiteral("/a.png"));
        const auto spoil = [&] {
            if (how == QStringLiteral("locked")) {
                QFile::setPermissions(root, QFileDevice::Permissions());
                return;
            }
            QDir(root).removeRecursively();
            if (how == QStringLiteral("file")) touch(root);
        };
        ModalScript box({press(QMessageBox::Ok)});
        add_folder(*batch, root, spoil);
        QVERIFY(QTest::qWaitFor([&] { return box.done(); }, 60000));
        if (how == QStringLiteral("locked")) QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(box.seen()[0].title, QStringLiteral("Convert Files"));
        QCOMPARE(box.seen()[0].icon, QMessageBox::Warning);
        QCOMPARE(box.seen()[0].text, QStringLiteral("Nothing was added: the folder %1 cannot be read (%2).")
                                         .arg(QDir::toNativeSeparators(root), reason));
        QVERIFY(!batch->reading());
        QCOMPARE(batch->list->topLevelItemCount(), 0);
        QVERIFY(!batch->start_button->isEnabled());
    }

    // Closing the window in the middle of a big folder's walk stops the walk, which returns
    // at once and adds nothing; so does closing the program.
    void closing_stops_a_big_walk() {
        const QString root = file(QStringLiteral("big"));
        for (int d = 0; d < 40; ++d) {
            const QString folder = root + QStringLiteral("/d%1").arg(d);
            QDir().mkpath(folder);
            for (int i = 0; i < 1000; ++i) {
                QFile f(folder + QStringLiteral("/p%1.png").arg(i));
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
        }
        // The walk sees a stop before its next entry.
        std::atomic<bool> stop{false};
        const FolderPictures part = pictures_in(root, true, stop, [&stop](int found) { stop = found == 10; });
        QCOMPARE(part.files.size(), qsizetype(10));
        QVERIFY(part.error.isEmpty());

        // The walk has reported a count: Close is pressed right then, before the walk's end
        // can reach the window.
        add_folder(*batch, root);
        auto* scan = batch->findChild<FolderScan*>();
        QVERIFY(scan != nullptr);
        QString shown;
        connect(scan, &FolderScan::progressed, batch, [&] {
            if (!shown.isEmpty()) return;
            shown = batch->reading_label->text();
            QTest::mouseClick(batch->close_button, Qt::LeftButton);
        });
        QVERIFY(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 60000));
        QVERIFY2(QRegularExpression(QStringLiteral("^Reading .*\\.\\.\\. [1-9][0-9,.]* found so far$")).match(shown).hasMatch(),
                 qPrintable(shown));
        QVERIFY(!batch->isVisible());
        QVERIFY(!batch->reading());
        QVERIFY(wait_for_walks_gone(*batch));
        QCOMPARE(batch->list->topLevelItemCount(), 0);

        // The program goes while the walk has only begun.
        open_batch();
        add_folder(*batch, root);
        QVERIFY(batch->reading());
        window->close();
        window.reset();
        batch = nullptr;
    }

    // An output that would land on an input stops the batch before anything is written, with
    // a message naming both; "Add a number" writes beside it instead.
    void never_writes_over_an_input() {
        const QString input = file(QStringLiteral("same.png"));
        write_image(pattern_image(Mode::RGB, 40, 30), input);
        const QByteArray before = file_bytes(input);
        batch->add_paths({input});
        select(batch->settings->format_combo, QStringLiteral("PNG"));
        select(batch->settings->resize_combo, QStringLiteral("Percent"));
        QTest::mouseClick(batch->settings->beside_radio, Qt::LeftButton);
        for (const QString& existing : {QStringLiteral("Skip"), QStringLiteral("Replace")}) {
            select(batch->settings->existing_combo, existing);
            ModalScript script({press(QMessageBox::Ok)});
            QTest::mouseClick(batch->start_button, Qt::LeftButton);
            QVERIFY(script.done());
            QCOMPARE(script.seen()[0].text,
                     QStringLiteral("Nothing was converted: %1 would be written over the input %1.\n\nChoose another folder, "
                                    "format or name, or \"Add a number\" when the file exists.")
                         .arg(QDir::toNativeSeparators(input)));
            QVERIFY(!batch->running());
            QCOMPARE(file_bytes(input), before);
        }
        select(batch->settings->existing_combo, QStringLiteral("Add a number"));
        QVERIFY(run_batch(*batch));
        QCOMPARE(file_bytes(input), before);
        QCOMPARE(read_image(file(QStringLiteral("same-1.png"))).width(), 20);
    }

    // The settings come back in the next window, and in the next run of the program.
    void remembers_the_settings() {
        BatchSettings* s = batch->settings;
        select(s->format_combo, QStringLiteral("WEBP"));
        s->quality_spin->setValue(77);
        select(s->resize_combo, QStringLiteral("Long edge"));
        s->width_spin->setValue(1234);
        select(s->camera_combo, QStringLiteral("Remove location only"));
        QTest::mouseClick(s->srgb_check, Qt::LeftButton);
        QTest::mouseClick(s->upright_check, Qt::LeftButton);
        QTest::mouseClick(s->folder_radio, Qt::LeftButton);
        type_into(s->folder_edit, file(QStringLiteral("somewhere")));
        type_into(s->pattern_edit, QStringLiteral("{name}-small.{ext}"));
        select(s->existing_combo, QStringLiteral("Add a number"));
        QTest::mouseClick(batch->subfolders_check, Qt::LeftButton);
        batch->close();

        BatchWindow again(nullptr);
        const BatchChoices c = again.settings->choices();
        QCOMPARE(c.format, QStringLiteral("WEBP"));
        QCOMPARE(c.quality, 77);
        QCOMPARE(c.resize, BatchChoices::Resize::LongEdge);
        QCOMPARE(c.width, 1234);
        QCOMPARE(c.camera, BatchChoices::CameraData::RemoveLocation);
        QVERIFY(c.srgb && !c.upright && c.into_folder);
        QCOMPARE(c.folder, file(QStringLiteral("somewhere")));
        QCOMPARE(c.pattern, QStringLiteral("{name}-small.{ext}"));
        QCOMPARE(c.existing, BatchChoices::Existing::Number);
        QVERIFY(!again.subfolders_check->isChecked());
        QCOMPARE(output_path(QStringLiteral("/p/q/r.jpg"), QString(), c), file(QStringLiteral("somewhere/r-small.webp")));
    }

private:
    // count inputs, each a name of one 2400x1600 PNG (hard links: cheap to make, each a file
    // of its own to the batch).
    QStringList many_inputs(int count) {
        QDir().mkpath(file(QStringLiteral("many")));
        const QString first = file(QStringLiteral("many/p000.png"));
        write_image(pattern_image(Mode::RGB, 2400, 1600), first);
        QStringList inputs{first};
        for (int i = 1; i < count; ++i) {
            const QString name = file(QStringLiteral("many/p%1.png").arg(i, 3, 10, QLatin1Char('0')));
            if (::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData()) != 0) return {};
            inputs << name;
        }
        return inputs;
    }
};

// The settings go to a folder of the test's own, never the user's.
int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(ORG_NAME);
    BatchWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "batch_window_test.moc"
