// SPDX-License-Identifier: MIT
#pragma once
// The Convert Files window's list of pictures: each file once, with its name, folder, size on
// disk, and its pixel size and format read from the headers alone on a pool thread (an
// unreadable file is flagged as soon as its header has been tried), and a status column the
// window writes. Folders and files dropped on it are handed to the window.
#include <atomic>
#include <memory>

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QTreeWidget>

class BatchList : public QTreeWidget {
    Q_OBJECT

public:
    enum Column { Name, Folder, Size, Pixels, Format, Status };

    explicit BatchList(QWidget* parent = nullptr);
    ~BatchList() override;

    // Adds the files (each once; one already listed is left where it is). base is the folder
    // they were found in, for keeping their subfolders (empty for files chosen one by one).
    // Returns how many were new.
    int add_files(const QStringList& paths, const QString& base = {});
    // The same for files already looked at (a folder's walk has read their sizes), so that
    // adding them asks nothing of the disk.
    int add_files(const QList<QFileInfo>& files, const QString& base = {});

    // The row of the nth file in list order.
    QTreeWidgetItem* row(int n) const { return topLevelItem(n); }
    static QString path_of(const QTreeWidgetItem* row);
    static QString base_of(const QTreeWidgetItem* row);
    // The status column: text and tooltip, drawn in the failure colour when failed.
    static void set_status(QTreeWidgetItem* row, const QString& text, bool failed = false);

    void remove_selected();
    void clear_files();
    // The number of headers still being read.
    int pending_headers() const { return pending_; }

signals:
    // Local files and folders dropped on the list.
    void dropped(const QStringList& paths);
    // Every header asked for so far has been read.
    void headers_read();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _read_headers(const QStringList& paths);
    void _show_header(const QString& path, const QString& pixels, const QString& format, const QString& error);

    QHash<QString, QTreeWidgetItem*> rows_;  // by absolute path
    int pending_ = 0;
    // Set when the list goes: a header reader still running stops early.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};
