// SPDX-License-Identifier: MIT
#include "io/batch_list.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include "io/paths.h"
#include "plume/file.h"

namespace {

// Shows the files to convert, one row each, and fills in their pixel size and format in the
// background. rows_ maps each absolute path to its row and has to change together with the rows,
// because results from the thread pool find their row through it. Added files pass from add_files
// through _read_headers to a pool task, which posts each result back to _show_header. pending_
// counts the results still to come, and headers_read is emitted when it reaches zero. Dropped
// paths are only announced by a signal; the handler here adds no rows.
constexpr int PATH_ROLE = Qt::UserRole;
constexpr int BASE_ROLE = Qt::UserRole + 1;

const QColor FAILED_COLOUR(0xff, 0x6b, 0x6b);

// Web links and other non-local URLs are left out. An empty result, also for missing data, is what
// the drag handlers take as a refusal.
QStringList local_paths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

}  // namespace

BatchList::BatchList(QWidget* parent) : QTreeWidget(parent) {
    setAccessibleName(tr("Files to convert"));
    setHeaderLabels({tr("Name"), tr("Folder"), tr("Size"), tr("Pixels"), tr("Format"), tr("Status")});
    setRootIsDecorated(false);
    // Lets the view measure one row instead of all of them, which matters with very long lists.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAlternatingRowColors(true);
    // The folder gives way first, so that the status stays in sight.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(Folder, QHeaderView::Stretch);
    header()->resizeSection(Name, 150);
    header()->resizeSection(Size, 70);
    header()->resizeSection(Pixels, 95);
    header()->resizeSection(Format, 55);
    header()->resizeSection(Status, 190);
}

// Tells running tasks to open no more files. They share ownership of the flag, so it outlives the
// list and can still be read.
BatchList::~BatchList() { gone_->store(true); }

int BatchList::add_files(const QStringList& paths, const QString& base) {
    QList<QFileInfo> files;
    files.reserve(paths.size());
    for (const QString& path : paths) files << QFileInfo(path);
    return add_files(files, base);
}

int BatchList::add_files(const QList<QFileInfo>& files, const QString& base) {
    QStringList fresh;
    QList<QTreeWidgetItem*> items;
    const QLocale locale;
    // _show_header compares the status with this same text to see whether it is still untouched,
    // so the two must change together.
    const QString reading = tr("Reading...");
    for (const QFileInfo& info : files) {
        const QString path = info.absoluteFilePath();
        // Skips files already listed and repeats within this call, since each new row is entered
        // in rows_ before the next file is looked at.
        if (rows_.contains(path)) continue;
        // Made without a parent; the tree takes ownership in addTopLevelItems.
        auto* item = new QTreeWidgetItem;
        item->setText(Name, info.fileName());
        item->setText(Folder, QDir::toNativeSeparators(info.absolutePath()));
        item->setText(Size, locale.formattedDataSize(info.size(), 1, QLocale::DataSizeSIFormat));
        item->setTextAlignment(Size, Qt::AlignRight | Qt::AlignVCenter);
        item->setToolTip(Name, QDir::toNativeSeparators(path));
        item->setData(Name, PATH_ROLE, path);
        item->setData(Name, BASE_ROLE, base);
        set_status(item, reading);
        rows_.insert(path, item);
        items << item;
        fresh << path;
    }
    // In one step: a folder's hundred thousand rows go in without a redraw each.
    addTopLevelItems(items);
    // When no file is new, no task starts and this call leads to no headers_read.
    if (!fresh.isEmpty()) _read_headers(fresh);
    return static_cast<int>(fresh.size());
}

QString BatchList::path_of(const QTreeWidgetItem* row) { return row->data(Name, PATH_ROLE).toString(); }
QString BatchList::base_of(const QTreeWidgetItem* row) { return row->data(Name, BASE_ROLE).toString(); }

void BatchList::set_status(QTreeWidgetItem* row, const QString& text, bool failed) {
    row->setText(Status, text);
    row->setToolTip(Status, text);
    // The empty QVariant in the other branch removes the colour of an earlier failure, so the row
    // returns to the view's normal one.
    if (failed) row->setForeground(Status, FAILED_COLOUR);
    else row->setData(Status, Qt::ForegroundRole, QVariant());
}

void BatchList::remove_selected() {
    // selectedItems returns a list of its own, so deleting rows inside the loop does not disturb
    // it.
    for (QTreeWidgetItem* item : selectedItems()) {
        // Must come before the delete: the path is read from the item, and a header result
        // arriving later must not find a pointer to a deleted row.
        rows_.remove(path_of(item));
        delete item;
    }
}

// pending_ is left alone, because files already handed to a task still report back and are counted
// down then.
void BatchList::clear_files() {
    rows_.clear();
    clear();
}

// One task on the pool reads the headers of a batch of added files, in order; each result
// reaches the list on its own thread, and only while the list and the row still exist.
void BatchList::_read_headers(const QStringList& paths) {
    // Added up before the task starts, so batches that overlap share one count and headers_read
    // waits for the last of them.
    pending_ += static_cast<int>(paths.size());
    // The worker only carries this pointer along; it is tested and used on the application's
    // thread. The worker itself looks at the atomic flag instead.
    QPointer<BatchList> list(this);
    std::shared_ptr<std::atomic<bool>> gone = gone_;
    QThreadPool::globalInstance()->start([paths, list, gone] {
        for (const QString& path : paths) {
            QString pixels, format, error;
            if (!gone->load()) {
                // Caught for each file, so one that cannot be read becomes an error text in its
                // row and the loop goes on to the next.
                try {
                    const plume::ImageFile file = plume::ImageFile::open(native_path(path));
                    pixels = QStringLiteral("%1 x %2").arg(file.width()).arg(file.height());
                    format = QString::fromStdString(file.format());
                } catch (const std::exception& e) {
                    error = QString::fromUtf8(e.what());
                }
            }
            // Posted to qApp rather than to the list, which may be destroyed while the task still
            // runs. The queued call then finds the QPointer null and does nothing.
            QMetaObject::invokeMethod(
                qApp, [list, path, pixels, format, error] {
                    if (list) list->_show_header(path, pixels, format, error);
                },
                Qt::QueuedConnection);
        }
    });
}

void BatchList::_show_header(const QString& path, const QString& pixels, const QString& format, const QString& error) {
    // A row removed in the meantime gives a null pointer here, and its result is dropped.
    if (QTreeWidgetItem* item = rows_.value(path)) {
        item->setText(Pixels, pixels);
        item->setText(Format, format);
        // A batch started meanwhile has written the status already.
        if (item->text(Status) == tr("Reading...")) {
            if (error.isEmpty()) set_status(item, tr("Ready"));
            else set_status(item, tr("Unreadable: %1").arg(error), true);
        }
    }
    // Outside the test above, so removed rows are counted too; otherwise the count would never
    // reach zero after a removal.
    if (--pending_ == 0) emit headers_read();
}

void BatchList::dragEnterEvent(QDragEnterEvent* event) {
    if (local_paths(event->mimeData()).isEmpty()) return event->ignore();
    event->acceptProposedAction();
}

// Repeats the test of dragEnterEvent without calling the base class, so acceptance does not depend
// on the row under the pointer.
void BatchList::dragMoveEvent(QDragMoveEvent* event) {
    if (local_paths(event->mimeData()).isEmpty()) return event->ignore();
    event->acceptProposedAction();
}

void BatchList::dropEvent(QDropEvent* event) {
    const QStringList paths = local_paths(event->mimeData());
    if (paths.isEmpty()) return event->ignore();
    event->acceptProposedAction();
    // The paths may be folders as well as files; whoever receives the signal decides what to add
    // and with which base.
    emit dropped(paths);
}

// Copy puts the selected rows on the clipboard as text, one line each: path and status.
void BatchList::keyPressEvent(QKeyEvent* event) {
    // Handled completely here, so the base class does not see the copy key; other keys go on to it
    // and keep their usual effect.
    if (event->matches(QKeySequence::Copy)) {
        QStringList lines;
        for (QTreeWidgetItem* item : selectedItems())
            lines << QDir::toNativeSeparators(path_of(item)) + QLatin1Char('\t') + item->text(Status);
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
        return;
    }
    QTreeWidget::keyPressEvent(event);
}
