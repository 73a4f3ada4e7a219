// SPDX-License-Identifier: MIT
// File > Open Recent: the files last opened or saved under a new name, newest first.
#include <QAction>
#include <QDir>
#include <QMenu>

#include "app/quillmere.h"
#include "io/recent_files.h"

namespace {

// "&1 /pictures/a.png": the digit is the entry's key (the tenth is "1&0"); an ampersand in
// the path is doubled so that it shows instead of marking a key.
QString entry_text(int number, const QString& path) {
    QString shown = QDir::toNativeSeparators(path);
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    QString key = QString::number(number);
    key.insert(key.size() - 1, QLatin1Char('&'));
    return key + QLatin1Char(' ') + shown;
}

}  // namespace

void Quillmere::fill_recent_menu(QMenu& menu) {
    const QStringList files = recent_files();
    for (qsizetype i = 0; i < files.size(); ++i) {
        QAction* entry = menu.addAction(entry_text(static_cast<int>(i) + 1, files[i]));
        entry->setData(files[i]);
        connect(entry, &QAction::triggered, this, [this, path = files[i]] { open_path(path); });
    }
    if (!files.isEmpty()) menu.addSeparator();
    QAction* clear = menu.addAction(tr("Clear List"));
    clear->setObjectName(QStringLiteral("action_clear_recent"));
    clear->setEnabled(!files.isEmpty());
    connect(clear, &QAction::triggered, this, [] { clear_recent_files(); });
}
