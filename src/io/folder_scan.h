// SPDX-License-Identifier: MIT
#pragma once
// Reading a folder for the pictures in it, off the window's thread: a slow or network disk,
// or a folder of a hundred thousand files, never holds the window up. One FolderScan reads
// one folder; it reports how many pictures it has found as it goes and hands over the whole
// sorted list at the end. It can be stopped at any entry.
#include <atomic>
#include <functional>
#include <thread>

#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>

struct FolderPictures {
    QString folder;          // absolute
    QList<QFileInfo> files;  // sorted by path; each file's size already read
    QString error;           // why the folder could not be read (the system's words); else empty
};

// The walk itself, on the calling thread: the readable files whose names end in an extension
// Plume reads (in any letter case), in the subfolders too if asked, sorted by path. found is
// called with the count so far after each picture; stop is looked at before every entry, and
// a stopped walk returns what it had. A folder that cannot be opened, at the start or any
// more at the end (it went away meanwhile), gives no files and the reason.
FolderPictures pictures_in(const QString& folder, bool subfolders, const std::atomic<bool>& stop,
                           const std::function<void(int)>& found = {});

class FolderScan : public QObject {
    Q_OBJECT

public:
    // Starts reading folder at once.
    FolderScan(const QString& folder, bool subfolders, QObject* parent = nullptr);
    // Stops the walk and waits for it: it stops at its next entry.
    ~FolderScan() override;

    QString folder() const { return folder_; }
    // The pictures found so far, as last reported.
    int found() const { return found_; }
    // Nothing more is reported; the object deletes itself once the walk has returned.
    void cancel();

signals:
    void progressed(int found);
    void finished(const FolderPictures& result);

private:
    void _ended(const FolderPictures& result);

    QString folder_;
    int found_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
