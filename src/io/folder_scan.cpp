// SPDX-License-Identifier: MIT
#include "io/folder_scan.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <QDirIterator>
#include <QRegularExpression>

#include "plume/formats.h"

namespace {

// The names of the pictures: every extension Plume reads, as a wildcard in any letter case,
// the way QDir's name filters match.
std::vector<QRegularExpression> picture_names() {
    std::vector<QRegularExpression> names;
    for (const plume::Format& format : plume::formats()) {
        if (!format.reads) continue;
        for (const std::string& extension : format.extensions) {
            names.push_back(QRegularExpression::fromWildcard(QStringLiteral("*") + QString::fromStdString(extension),
                                                             Qt::CaseInsensitive));
        }
    }
    return names;
}

bool is_picture_name(const QString& name, const std::vector<QRegularExpression>& names) {
    return std::any_of(names.begin(), names.end(), [&](const QRegularExpression& re) { return re.match(name).hasMatch(); });
}

// Why the folder cannot be opened, in the system's words; empty when it can.
QString unopenable(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr) return QString::fromLocal8Bit(std::strerror(errno));
    ::closedir(dir);
    return {};
}

}  // namespace

FolderPictures pictures_in(const QString& folder, bool subfolders, const std::atomic<bool>& stop,
                           const std::function<void(int)>& found) {
    FolderPictures result{QFileInfo(folder).absoluteFilePath(), {}, {}};
    result.error = unopenable(result.folder);
    if (!result.error.isEmpty()) return result;

    const std::vector<QRegularExpression> names = picture_names();
    // Every file comes out of the iterator, not only the pictures, so that a stop is seen
    // between any two entries, however few of them are pictures.
    QDirIterator it(result.folder, QDir::Files,
                    subfolders ? QDirIterator::Subdirectories | QDirIterator::FollowSymlinks : QDirIterator::NoIteratorFlags);
    while (!stop.load(std::memory_order_relaxed) && it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (!is_picture_name(info.fileName(), names) || !info.isReadable()) continue;
        (void)info.size();  // read here, so that the list need not ask the disk again
        result.files << info;
        if (found) found(static_cast<int>(result.files.size()));
    }
    if (stop.load()) return result;
    result.error = unopenable(result.folder);
    if (!result.error.isEmpty()) {
        result.files.clear();
        return result;
    }
    std::sort(result.files.begin(), result.files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.filePath() < b.filePath(); });
    return result;
}

FolderScan::FolderScan(const QString& folder, bool subfolders, QObject* parent)
    : QObject(parent), folder_(QFileInfo(folder).absoluteFilePath()) {
    thread_ = std::thread([this, subfolders] {
        // The count reaches the window a few times a second or every thousand pictures, not
        // once per file.
        using Clock = std::chrono::steady_clock;
        auto last = Clock::now();
        int reported = 0;
        const auto found = [&](int count) {
            const auto now = Clock::now();
            if (count - reported < 1000 && now - last < std::chrono::milliseconds(100)) return;
            reported = count;
            last = now;
            QMetaObject::invokeMethod(
                this,
                [this, count] {
                    if (stop_) return;
                    found_ = count;
                    emit progressed(count);
                },
                Qt::QueuedConnection);
        };
        const FolderPictures result = pictures_in(folder_, subfolders, stop_, found);
        QMetaObject::invokeMethod(this, [this, result] { _ended(result); }, Qt::QueuedConnection);
    });
}

FolderScan::~FolderScan() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // What the walk posted last is dropped with this object.
}

void FolderScan::cancel() {
    stop_ = true;
}

// The thread has posted its last event and is returning.
void FolderScan::_ended(const FolderPictures& result) {
    if (thread_.joinable()) thread_.join();
    if (stop_) {
        deleteLater();
        return;
    }
    found_ = static_cast<int>(result.files.size());
    emit finished(result);
}
