// SPDX-License-Identifier: MIT
#include "io/batch_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include "io/batch_choices.h"
#include "io/batch_list.h"
#include "io/batch_settings.h"
#include "io/folder_scan.h"
#include "io/format_lists.h"
#include "io/paths.h"
#include "plume/batch/same_file.h"

namespace {

// Gathers pictures into a list, turns the rows into conversion jobs and shows how each job went in
// its row. Additions queue in waiting_ and are taken in order, with one FolderScan at a time
// holding back those behind it. start builds the jobs and run_rows_ in step, so the index in a
// BatchRun event finds its row; a run ends in _on_finished or _on_refused. Reading and converting
// exclude each other: start turns down a batch while a folder is read, and additions are ignored
// while a batch runs.
QPushButton* named_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(QString(text).remove(QStringLiteral("...")));
    return button;
}

QString data_size(quint64 bytes) {
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

// "4.2 s" below a minute, then "m:ss", and "h:mm:ss" from an hour on.
QString clock_text(double seconds) {
    // The limit is 59.95 because one decimal would round anything from there up to "60.0 s"; 59.96
    // goes on to the next lines and gives "1:00".
    if (seconds < 59.95) return BatchWindow::tr("%1 s").arg(QLocale().toString(seconds, 'f', 1));
    const qint64 whole = static_cast<qint64>(seconds + 0.5);
    // 3725 seconds give h = 1, m = 62 % 60 = 2 and s = 5, shown as "1:02:05". The leading part is
    // not padded: 125 seconds read "2:05".
    const qint64 h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace

// Builds the controls first, then loads the stored choices, and connects the signals after that,
// so that loading sets off no slot of this window. The last step but one, _set_running(false),
// touches nearly all the buttons and needs them to exist.
BatchWindow::BatchWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("batch_window"));
    setWindowTitle(tr("Convert Files"));
    // A QWidget subclass paints a style sheet's background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    resize(1100, 700);
    open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    run_ = new BatchRun(this);

    // The list and its buttons on the left, the settings on the right.
    list = new BatchList(this);
    add_files_button = named_button(tr("Add Files..."), this);
    add_folder_button = named_button(tr("Add Folder..."), this);
    subfolders_check = new QCheckBox(tr("Include subfolders"), this);
    subfolders_check->setAccessibleName(subfolders_check->text());
    remove_button = named_button(tr("Remove Selected"), this);
    clear_button = named_button(tr("Clear"), this);
    auto* list_buttons = new QHBoxLayout;
    list_buttons->addWidget(add_files_button);
    list_buttons->addWidget(add_folder_button);
    list_buttons->addWidget(subfolders_check);
    list_buttons->addStretch();
    list_buttons->addWidget(remove_button);
    list_buttons->addWidget(clear_button);
    auto* list_side = new QWidget(this);
    auto* list_layout = new QVBoxLayout(list_side);
    list_layout->setContentsMargins(0, 0, 0, 0);
    list_layout->addWidget(list, 1);
    reading_label = new QLabel(list_side);
    reading_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reading_label->hide();
    list_layout->addWidget(reading_label);
    list_layout->addLayout(list_buttons);

    settings = new BatchSettings(this);
    auto* settings_box = new QGroupBox(tr("Settings"), this);
    auto* settings_layout = new QVBoxLayout(settings_box);
    settings_layout->addWidget(settings);
    settings_layout->addStretch();

    auto* splitter = new QSplitter(this);
    splitter->addWidget(list_side);
    splitter->addWidget(settings_box);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setChildrenCollapsible(false);

    // Progress, the summary, the failures, and the window's buttons below.
    progress_bar = new QProgressBar(this);
    progress_bar->setAccessibleName(tr("Progress"));
    progress_bar->setFormat(QString());  // "%v of %m files" once a batch starts
    // A range of 0 to 0 would show a bar that moves without end, so an idle bar gets 0 to 1.
    progress_bar->setRange(0, 1);
    progress_bar->setValue(0);
    time_label = new QLabel(this);
    auto* progress_row = new QHBoxLayout;
    progress_row->addWidget(progress_bar, 1);
    progress_row->addWidget(time_label);
    summary_label = new QLabel(this);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_label->setWordWrap(true);
    failures_text = new QPlainTextEdit(this);
    failures_text->setAccessibleName(tr("Failures"));
    failures_text->setReadOnly(true);
    failures_text->setMaximumHeight(110);
    failures_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    failures_text->hide();

    show_folder_button = named_button(tr("Show Output Folder"), this);
    start_button = named_button(tr("Start"), this);
    start_button->setDefault(true);
    cancel_button = named_button(tr("Cancel"), this);
    close_button = named_button(tr("Close"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(show_folder_button);
    buttons->addStretch();
    buttons->addWidget(start_button);
    buttons->addWidget(cancel_button);
    buttons->addWidget(close_button);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(progress_row);
    layout->addWidget(summary_label);
    layout->addWidget(failures_text);
    layout->addLayout(buttons);

    QSettings stored;
    const BatchChoices choices = load_choices(stored);
    settings->set_choices(choices);
    subfolders_check->setChecked(choices.subfolders);
    last_folder_ = stored.value(QStringLiteral("ConvertFiles/last_folder"), QDir::homePath()).toString();

    connect(add_files_button, &QPushButton::clicked, this, &BatchWindow::add_files);
    connect(add_folder_button, &QPushButton::clicked, this, &BatchWindow::add_folder);
    connect(remove_button, &QPushButton::clicked, this, [this] {
        list->remove_selected();
        _update_buttons();
    });
    // Clear empties the list for good: the folders still being read bring nothing either.
    connect(clear_button, &QPushButton::clicked, this, [this] {
        _stop_reading();
        reading_label->clear();
        reading_label->hide();
        list->clear_files();
        _update_buttons();
    });
    connect(list, &BatchList::dropped, this, &BatchWindow::add_paths);
    connect(list, &QTreeWidget::itemSelectionChanged, this, &BatchWindow::_update_buttons);
    connect(start_button, &QPushButton::clicked, this, &BatchWindow::start);
    connect(cancel_button, &QPushButton::clicked, this, &BatchWindow::cancel);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    connect(show_folder_button, &QPushButton::clicked, this, &BatchWindow::show_output_folder);
    connect(run_, &BatchRun::progressed, this, &BatchWindow::_on_progress);
    connect(run_, &BatchRun::finished, this, &BatchWindow::_on_finished);
    connect(run_, &BatchRun::refused, this, &BatchWindow::_on_refused);
    connect(&ticker_, &QTimer::timeout, this, &BatchWindow::_update_time);
    ticker_.setInterval(500);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    _set_running(false);
    apply_dark_theme();
}

// run_ is a child and would be deleted anyway, but only after this class's own members are gone.
// Deleting it here joins its thread while they still exist and drops the events still queued for
// it.
BatchWindow::~BatchWindow() {
    // Stops a batch still running before the rows it reports to go. A folder still being
    // read stops with its FolderScan, a child of this window.
    delete run_;
    run_ = nullptr;
}

// Each folder is queued on its own and all loose files as one addition after them: dropping a.jpg,
// a folder and b.png queues the folder, then a.jpg with b.png. The subfolders box is read now, so
// a later click does not change what is already waiting. Loose files get no base folder.
void BatchWindow::add_paths(const QStringList& paths) {
    if (running()) return;
    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) _add({info.absoluteFilePath(), subfolders_check->isChecked(), {}});
        else files << path;
    }
    if (!files.isEmpty()) _add({{}, false, files});
}

void BatchWindow::add_files() {
    const QStringList paths = QFileDialog::getOpenFileNames(this, tr("Add Files"), last_folder_, open_dialog_filter());
    if (paths.isEmpty()) return;
    last_folder_ = QFileInfo(paths.front()).absolutePath();
    add_paths(paths);
}

void BatchWindow::add_folder() {
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Add Folder"), last_folder_);
    if (folder.isEmpty()) return;
    last_folder_ = folder;
    // Read as a folder even if it is gone by now: the walk says so.
    if (!running()) _add({QFileInfo(folder).absoluteFilePath(), subfolders_check->isChecked(), {}});
}

// Files go through the queue too, so those chosen while a folder is read are listed after its
// pictures.
void BatchWindow::_add(Addition addition) {
    waiting_.push_back(std::move(addition));
    _next_addition();
}

// Adds what waits, in order, up to the next folder, whose reading starts.
void BatchWindow::_next_addition() {
    // With files A, folder B and files C waiting, A is listed at once, B's scan starts and ends
    // the loop, and C stays until _on_folder_read calls again. An empty folder name is what marks
    // an addition as files.
    while (scan_ == nullptr && !waiting_.empty()) {
        Addition next = std::move(waiting_.front());
        waiting_.pop_front();
        if (next.folder.isEmpty()) {
            list->add_files(next.files);
            continue;
        }
        scan_ = new FolderScan(next.folder, next.subfolders, this);
        connect(scan_, &FolderScan::progressed, this, &BatchWindow::_show_reading);
        connect(scan_, &FolderScan::finished, this, &BatchWindow::_on_folder_read);
    }
    if (scan_ != nullptr) _show_reading();
    _update_buttons();
}

void BatchWindow::_on_folder_read(const FolderPictures& result) {
    // The scan is the sender of the signal being handled, so it is deleted later, from the event
    // loop, and not in the middle of its own signal. scan_ must be null before _next_addition,
    // whose loop runs only without a scan.
    scan_->deleteLater();
    scan_ = nullptr;
    const QString folder = QDir::toNativeSeparators(result.folder);
    if (result.error.isEmpty()) {
        const int added = list->add_files(result.files, result.folder);
        reading_label->setText(tr("%1 read: %Ln added", nullptr, added).arg(folder));
    } else {
        reading_label->clear();
    }
    _next_addition();
    reading_label->setVisible(!reading_label->text().isEmpty());
    // The warning comes last because its box runs an event loop: by then the queue has moved on
    // and the label is settled.
    if (!result.error.isEmpty()) {
        QMessageBox::warning(this, tr("Convert Files"),
                             tr("Nothing was added: the folder %1 cannot be read (%2).").arg(folder, result.error));
    }
}

// The folder being read stops where it is and brings nothing; those waiting are dropped.
void BatchWindow::_stop_reading() {
    waiting_.clear();
    if (scan_ == nullptr) return;
    // Disconnected before the cancel, so that a signal the scan emits while stopping does not
    // reach this window. The scan is not deleted here and is still the window's child.
    disconnect(scan_, nullptr, this, nullptr);
    scan_->cancel();
    scan_ = nullptr;
}

void BatchWindow::_show_reading() {
    if (scan_ == nullptr) return;
    QString text = tr("Reading %1... %Ln found so far", nullptr, scan_->found()).arg(QDir::toNativeSeparators(scan_->folder()));
    if (!waiting_.empty()) text += QLatin1Char(' ') + tr("(%Ln more waiting)", nullptr, static_cast<int>(waiting_.size()));
    reading_label->setText(text);
    reading_label->show();
}

BatchChoices BatchWindow::_choices() const {
    BatchChoices choices = settings->choices();
    choices.subfolders = subfolders_check->isChecked();
    return choices;
}

// The checks come before any state of the last run is touched, so a batch turned down leaves the
// earlier results on show. The choices are stored before the output folder and the clashes are
// checked, and so are kept even when one of these stops the batch.
void BatchWindow::start() {
    if (running()) return;
    // Never a batch of half a folder.
    if (reading()) {
        QMessageBox::warning(this, tr("Convert Files"),
                             tr("A folder is still being read. Start again when its pictures are in the list."));
        return;
    }
    if (list->topLevelItemCount() == 0) return;
    const BatchChoices choices = _choices();
    {
        QSettings stored;
        store_choices(stored, choices);
        stored.setValue(QStringLiteral("ConvertFiles/last_folder"), last_folder_);
    }
    if (choices.into_folder && choices.folder.isEmpty()) {
        QMessageBox::warning(this, tr("Convert Files"), tr("Choose the folder to write into."));
        return;
    }

    // Both vectors grow together: job n belongs to rows[n], and the engine reports n as the
    // event's index.
    std::vector<plume::batch::Job> jobs;
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->row(i);
        const QString input = BatchList::path_of(row);
        jobs.push_back({native_path(input), native_path(output_path(input, BatchList::base_of(row), choices))});
        rows.push_back(row);
    }
    plume::batch::Options options = engine_options(choices);
    // Nothing is ever written over an input: such a batch does not start.
    const auto refused = plume::batch::refused_clashes(
        options.existing == plume::batch::Existing::Number ? plume::batch::numbered_jobs(jobs) : jobs, false);
    if (!refused.empty()) {
        // A clash names two jobs by index, the one that writes and the one whose input is hit.
        // With photo.png and photo.jpg listed and photo.jpg as the first one's output, job 0 would
        // write over the input of job 1.
        const plume::batch::Clash& first = refused.front();
        QString text = tr("Nothing was converted: %1 would be written over the input %2.")
                           .arg(QDir::toNativeSeparators(decoded(jobs[first.job].output)),
                                QDir::toNativeSeparators(decoded(jobs[first.input].input)));
        if (refused.size() > 1) text += QLatin1Char(' ') + tr("(and %n more)", nullptr, static_cast<int>(refused.size() - 1));
        text += QStringLiteral("\n\n") +
                tr("Choose another folder, format or name, or \"Add a number\" when the file exists.");
        QMessageBox::warning(this, tr("Convert Files"), text);
        return;
    }

    // The rows belong to the list, so these pointers hold only while no row is deleted; the
    // buttons that remove rows are disabled during a run.
    run_rows_ = std::move(rows);
    // _on_finished looks for this very text to find the rows that never started.
    for (QTreeWidgetItem* row : run_rows_) BatchList::set_status(row, tr("Waiting"));
    failures_.clear();
    failures_text->clear();
    failures_text->hide();
    summary_label->clear();
    finished_ = 0;
    output_folder_ = choices.into_folder ? QDir(choices.folder).absolutePath() : QString();
    progress_bar->setFormat(tr("%v of %m files"));
    // The size is read before the jobs are moved into run_ below.
    progress_bar->setRange(0, static_cast<int>(jobs.size()));
    progress_bar->setValue(0);
    clock_.start();
    run_->start(std::move(jobs), std::move(options));
    // Comes after run_->start, because _update_buttons goes by whether a batch is running.
    _set_running(true);
    _update_time();
}

// Stops whichever of the two is under way. A folder being read is dropped at once with everything
// queued behind it. A batch is only told to stop: its rows and buttons settle when _on_finished
// arrives.
void BatchWindow::cancel() {
    if (reading()) {
        const QString folder = QDir::toNativeSeparators(scan_->folder());
        _stop_reading();
        reading_label->setText(tr("Stopped reading %1: nothing was added from it.").arg(folder));
        reading_label->show();
        _update_buttons();
        return;
    }
    if (!running()) return;
    run_->cancel();
    cancel_button->setEnabled(false);
    time_label->setText(tr("Stopping..."));
}

void BatchWindow::show_output_folder() {
    if (!output_folder_.isEmpty()) open_url(QUrl::fromLocalFile(output_folder_));
}

// Asks before stopping a batch, with No as the default, and stores the choices even if nothing was
// converted. The batch may end while the question is open; cancel checks again and then does
// nothing.
void BatchWindow::closeEvent(QCloseEvent* event) {
    if (running()) {
        const auto answer = QMessageBox::question(
            this, tr("Convert Files"),
            tr("A conversion is running. Stop it?\nThe files in progress are abandoned; the files already written stay."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        cancel();
    }
    _stop_reading();
    reading_label->clear();
    reading_label->hide();
    _update_buttons();
    QSettings stored;
    store_choices(stored, _choices());
    event->accept();
}

void BatchWindow::_on_progress(const BatchProgress& p) {
    if (p.index < 0 || static_cast<std::size_t>(p.index) >= run_rows_.size()) return;
    QTreeWidgetItem* row = run_rows_[static_cast<std::size_t>(p.index)];
    using Kind = plume::batch::Event::Kind;
    switch (p.kind) {
        case Kind::Started: BatchList::set_status(row, tr("Converting...")); break;
        case Kind::Written: {
            const QString size = data_size(p.bytes);
            QString text = p.lossless ? tr("Done, lossless (%1)").arg(size) : tr("Done, %1").arg(size);
            if (!p.message.isEmpty()) text += QStringLiteral(" (%1)").arg(p.message);
            BatchList::set_status(row, text);
            // set_status sets the tooltip as well, so the output path has to come after it.
            row->setToolTip(BatchList::Status, QDir::toNativeSeparators(p.output));
            // Only the first file written decides: with inputs from two folders, the button opens
            // the one that got a file first.
            if (output_folder_.isEmpty()) output_folder_ = QFileInfo(p.output).absolutePath();
            break;
        }
        case Kind::Skipped:
            BatchList::set_status(row, tr("Skipped: %1 exists").arg(QFileInfo(p.output).fileName()));
            break;
        case Kind::Failed:
            BatchList::set_status(row, tr("Failed: %1").arg(p.message), true);
            failures_ << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(BatchList::path_of(row)), p.message);
            break;
        case Kind::Abandoned: BatchList::set_status(row, tr("Cancelled")); break;
    }
    // The count comes from the engine with each event, so it is set and not added up. _update_time
    // uses it for the time left.
    if (p.kind != Kind::Started) {
        finished_ = p.finished;
        progress_bar->setValue(p.finished);
    }
}

// BatchRun has joined its thread before it emits this, so the window counts as idle here and
// _set_running(false) unlocks it. That happens before batch_ended, so a receiver of that signal
// finds the window ready.
void BatchWindow::_on_finished(const plume::batch::Totals& totals) {
    ticker_.stop();
    for (QTreeWidgetItem* row : run_rows_) {
        // The text is compared after translation, so this and the one set in start must stay the
        // same string.
        if (row->text(BatchList::Status) == tr("Waiting")) BatchList::set_status(row, tr("Not converted"));
    }
    QString summary = tr("%1 converted, %2 skipped, %3 failed in %4; %5 read, %6 written")
                          .arg(totals.written)
                          .arg(totals.skipped)
                          .arg(totals.failed)
                          .arg(clock_text(totals.seconds), data_size(totals.bytes_in), data_size(totals.bytes_out));
    // Two files abandoned midway and five never started are reported as 7 not converted; a sum of
    // 0 adds nothing to the summary.
    if (const std::size_t left = totals.abandoned + totals.not_started; left > 0)
        summary += QStringLiteral("; ") + tr("cancelled, %n not converted", nullptr, static_cast<int>(left));
    summary_label->setText(summary);
    time_label->setText(tr("Took %1").arg(clock_text(totals.seconds)));
    if (!failures_.isEmpty()) {
        failures_text->setPlainText(failures_.join(QLatin1Char('\n')));
        failures_text->show();
    }
    _set_running(false);
    emit batch_ended();
}

// No job ran, so every row goes back to Ready. The window is unlocked before the message box, and
// batch_ended follows only once that box is closed.
void BatchWindow::_on_refused(const QString& message) {
    ticker_.stop();
    for (QTreeWidgetItem* row : run_rows_) BatchList::set_status(row, tr("Ready"));
    time_label->clear();
    _set_running(false);
    QMessageBox::warning(this, tr("Convert Files"), tr("Nothing was converted: %1").arg(message));
    emit batch_ended();
}

// Starts the ticker but does not stop it; the two end handlers do that first. Cancel is set last,
// since _update_buttons leaves it alone during a run.
void BatchWindow::_set_running(bool running) {
    if (running) ticker_.start();
    settings->setEnabled(!running);
    _update_buttons();
    cancel_button->setEnabled(running || reading());
}

void BatchWindow::_update_buttons() {
    const bool idle = !running();
    const bool any = list->topLevelItemCount() > 0;
    add_files_button->setEnabled(idle);
    add_folder_button->setEnabled(idle);
    subfolders_check->setEnabled(idle);
    list->setAcceptDrops(idle);
    remove_button->setEnabled(idle && !list->selectedItems().isEmpty());
    // While a folder is read, Clear and Cancel stop it, and Start says why it waits.
    clear_button->setEnabled(idle && (any || reading()));
    start_button->setEnabled(idle && (any || reading()));
    // Left alone during a run: a change of selection also comes here and must not switch Cancel
    // back on after it was pressed.
    if (idle) cancel_button->setEnabled(reading());
    // The folder is looked up on disk, as an output folder that was chosen need not exist yet.
    show_folder_button->setEnabled(idle && !output_folder_.isEmpty() && QFileInfo(output_folder_).isDir());
}

void BatchWindow::_update_time() {
    const double elapsed = static_cast<double>(clock_.elapsed()) / 1000;
    const int total = progress_bar->maximum();
    QString text = tr("Elapsed %1").arg(clock_text(elapsed));
    // At least one finished file is needed for an average, and to avoid dividing by zero. With 10
    // of 40 done after 30 s, 30 / 10 * 30 gives 90 s, shown as "about 1:30 left".
    if (finished_ > 0 && finished_ < total)
        text += QStringLiteral(", ") + tr("about %1 left").arg(clock_text(elapsed / finished_ * (total - finished_)));
    time_label->setText(text);
}

// Child widgets take these rules over, and a widget's own sheet wins over them, which is how the
// background button keeps its swatch colour. The combo box arrow is drawn from three borders, two
// of them transparent, in place of an image.
void BatchWindow::apply_dark_theme() {
    setStyleSheet(QStringLiteral(
        "QWidget#batch_window { background-color: #2b2b2b; color: #ffffff; }"
        "QLabel, QCheckBox, QRadioButton, QGroupBox { color: #ffffff; }"
        "QGroupBox { border: 1px solid #3c3c3c; border-radius: 3px; margin-top: 8px; padding-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }"
        "QComboBox, QSpinBox, QLineEdit { background-color: #3c3c3c; color: #ffffff; border: 1px solid #555555; padding: 3px; }"
        "QComboBox:disabled, QSpinBox:disabled, QLineEdit:disabled { color: #808080; }"
        "QComboBox::drop-down { border: none; }"
        "QComboBox::down-arrow { image: none; border-left: 5px solid transparent;"
        " border-right: 5px solid transparent; border-top: 5px solid #ffffff; }"
        "QTreeWidget, QPlainTextEdit { background-color: #1e1e1e; alternate-background-color: #252525; color: #ffffff;"
        " border: 1px solid #3c3c3c; }"
        "QHeaderView::section { background-color: #2b2b2b; color: #ffffff; border: none;"
        " border-right: 1px solid #3c3c3c; border-bottom: 1px solid #3c3c3c; padding: 4px; }"
        "QProgressBar { background-color: #1e1e1e; color: #ffffff; border: 1px solid #3c3c3c; border-radius: 3px;"
        " text-align: center; }"
        "QProgressBar::chunk { background-color: #2f65a8; }"
        "QPushButton { background-color: #3c3c3c; color: #ffffff; border: 1px solid #555555;"
        " padding: 5px 10px; border-radius: 3px; }"
        "QPushButton:hover { background-color: #4c4c4c; }"
        "QPushButton:pressed { background-color: #2c2c2c; }"
        "QPushButton:disabled { color: #808080; }"));
}
