// SPDX-License-Identifier: MIT
// File > Open Recent: the list's rules on real files, and the submenu driven as a user drives
// it. The settings live in a temporary folder, never in the user's own.
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/commands.h"
#include "app/quillmere.h"
#include "io/recent_files.h"
#include "support.h"

namespace {

QMenu* recent_menu(const Quillmere& window) {
    QAction* action = command_action(window, "open_recent");
    return action != nullptr ? action->menu() : nullptr;
}

// Opens the submenu as a user does, so that it fills, and reads its entries: the paths of
// the file entries, then "-" for a separator and "Clear List" (with "(off)" when disabled).
QStringList shown_entries(const Quillmere& window) {
    QMenu* menu = recent_menu(window);
    if (menu == nullptr) return {QStringLiteral("no Open Recent menu")};
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    QStringList entries;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) entries << QStringLiteral("-");
        else if (action->data().isValid()) entries << action->data().toString();
        else entries << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    }
    menu->hide();
    return entries;
}

QStringList with_clear(QStringList files) {
    if (files.isEmpty()) return {QStringLiteral("Clear List (off)")};
    files << QStringLiteral("-") << QStringLiteral("Clear List");
    return files;
}

// Chooses the entry of the submenu with that text (as shown) or path.
void choose_entry(const Quillmere& window, const QString& entry) {
    QMenu* menu = recent_menu(window);
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == entry || action->data().toString() == entry) chosen = action;
    }
    menu->hide();
    if (chosen == nullptr) {
        QTest::qFail(qPrintable(QStringLiteral("no recent entry ") + entry), __FILE__, __LINE__);
        return;
    }
    chosen->trigger();
}

}  // namespace

class RecentTest : public QObject {
    Q_OBJECT

    QTemporaryDir settings_dir;
    QTemporaryDir dir;
    std::unique_ptr<Quillmere> window;

    QString path(const QString& name) const { return dir.filePath(name); }
    QString picture(const QString& name) const {
        const QString file = path(name);
        if (!QFile::exists(file)) write_image(pattern_image(plume::Mode::RGB, 6, 4), file);
        return file;
    }
    static QStringList names(int first, int last) {
        QStringList list;
        for (int i = first; i <= last; ++i) list << QStringLiteral("f%1.png").arg(i);
        return list;
    }
    QStringList paths(const QStringList& list) const {
        QStringList full;
        for (const QString& name : list) full << path(name);
        return full;
    }

private slots:
    void initTestCase() {
        QVERIFY(settings_dir.isValid() && dir.isValid());
        // Before any QSettings object exists: the program's names, settings in the temporary folder.
        QCoreApplication::setOrganizationName(ORG_NAME);
        QCoreApplication::setApplicationName(APP_NAME);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
        QVERIFY(QSettings().fileName().startsWith(settings_dir.path()));
        for (const QString& name : names(0, 11)) picture(name);
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
        QVERIFY(QFile::link(path(QStringLiteral("f1.png")), path(QStringLiteral("link.png"))));
    }
    void init() {
        clear_recent_files();
        window = shown_window();
        QVERIFY(window);
    }
    void cleanup() { window.reset(); }

    // The list's own rules, on names in the temporary folder ("gone" names no file).
    void list_rules_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first") << QStringList{} << "f0.png" << QStringList{"f0.png"};
        QTest::newRow("newest first") << QStringList{"f1.png", "f2.png"} << "f0.png"
                                      << QStringList{"f0.png", "f1.png", "f2.png"};
        QTest::newRow("again moves to the front") << QStringList{"f1.png", "f2.png", "f3.png"} << "f3.png"
                                                  << QStringList{"f3.png", "f1.png", "f2.png"};
        QTest::newRow("a link names the same file") << QStringList{"f2.png", "f1.png"} << "link.png"
                                                    << QStringList{"link.png", "f2.png"};
        QTest::newRow("another spelling of the same path") << QStringList{"f1.png", "f2.png"} << "sub/../f2.png"
                                                           << QStringList{"f2.png", "f1.png"};
        QTest::newRow("a double of an older list") << QStringList{"f1.png", "link.png", "f2.png"} << "f3.png"
                                                   << QStringList{"f3.png", "f1.png", "f2.png"};
        QTest::newRow("cap of ten") << names(1, 10) << "f0.png" << names(0, 9);
        QTest::newRow("cap of ten, re-added") << names(1, 10) << "f5.png"
                                              << (QStringList{"f5.png"} + names(1, 4) + names(6, 10));
        QTest::newRow("missing ones dropped") << QStringList{"gone.png", "f1.png", "gone2.png"} << "f0.png"
                                              << QStringList{"f0.png", "f1.png"};
        QTest::newRow("a missing file is not added") << QStringList{"f1.png"} << "gone.png"
                                                     << QStringList{"f1.png"};
    }
    void list_rules() {
        QFETCH(QStringList, list);
        QFETCH(QString, added);
        QFETCH(QStringList, expected);
        // Absolute paths kept as given, only cleaned ("sub/.." goes), links not resolved.
        QCOMPARE(with_recent_file(paths(list), path(added)), paths(expected));
    }

    // Opened files show newest first; choosing one opens it exactly as Open does.
    void opened_files_newest_first_and_reopened() {
        QCOMPARE(shown_entries(*window), with_clear({}));
        for (const char* name : {"f1.png", "f2.png", "f3.png", "f1.png"}) open_file(*window, path(QString::fromLatin1(name)));
        QCOMPARE(shown_entries(*window), with_clear(paths({"f1.png", "f3.png", "f2.png"})));

        // The shown text: the entry's key and the path.
        choose_entry(*window, QStringLiteral("&2 ") + path(QStringLiteral("f3.png")));
        QCOMPARE(window->current_file_path.value_or(QString()), path(QStringLiteral("f3.png")));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("f3.png | 6x4 | RGB | PNG | DPI: 72x72"));
        QCOMPARE(window->last_directory, dir.path());
        QCOMPARE(shown_entries(*window), with_clear(paths({"f3.png", "f1.png", "f2.png"})));
    }

    void keeps_ten_with_keys_one_to_ten() {
        for (const QString& name : names(0, 11)) open_file(*window, path(name));
        QStringList expected = paths(names(2, 11));
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(shown_entries(*window), with_clear(expected));
        QCOMPARE(recent_menu(*window)->actions().first()->text(), QStringLiteral("&1 ") + path(QStringLiteral("f11.png")));
        QCOMPARE(recent_menu(*window)->actions()[9]->text(), QStringLiteral("1&0 ") + path(QStringLiteral("f2.png")));
    }

    // A file gone since is left out of the menu (and comes back with the file); choosing an
    // entry whose file went away after the menu opened ends as Open would, in its error box.
    void missing_files_are_left_out() {
        const QString a = picture(QStringLiteral("gone_a.png"));
        const QString b = picture(QStringLiteral("gone_b.png"));
        open_file(*window, a);
        open_file(*window, b);
        QVERIFY(QFile::rename(a, a + QStringLiteral(".away")));
        QCOMPARE(shown_entries(*window), with_clear({b}));
        QVERIFY(QFile::rename(a + QStringLiteral(".away"), a));
        QCOMPARE(shown_entries(*window), with_clear({b, a}));

        ModalScript script({press(QMessageBox::Ok)});
        QMenu* menu = recent_menu(*window);
        menu->popup(window->mapToGlobal(QPoint(10, 10)));
        QAction* entry = menu->actions()[1];
        menu->hide();
        QVERIFY(QFile::remove(a));
        entry->trigger();
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].title, QStringLiteral("Error"));
        QVERIFY(script.seen()[0].text.startsWith(QStringLiteral("Failed to open image:\n")));
        QCOMPARE(window->current_file_path.value_or(QString()), b);
    }

    void clear_list_empties_it() {
        open_file(*window, path(QStringLiteral("f1.png")));
        choose_entry(*window, QStringLiteral("Clear List"));
        QCOMPARE(shown_entries(*window), with_clear({}));
        QVERIFY(recent_files().isEmpty());
        // The document is untouched.
        QCOMPARE(window->current_file_path.value_or(QString()), path(QStringLiteral("f1.png")));
    }

    // A new window (a new run of the program) finds the list the last one left, written in
    // the settings file.
    void list_outlives_the_window() {
        open_file(*window, path(QStringLiteral("f1.png")));
        open_file(*window, path(QStringLiteral("f2.png")));
        window.reset();
        QSettings().sync();
        QVERIFY(QFile(QSettings().fileName()).exists());
        QVERIFY(file_bytes(QSettings().fileName()).contains(QFile::encodeName(path(QStringLiteral("f2.png")))));

        window = shown_window();
        QVERIFY(window);
        QCOMPARE(shown_entries(*window), with_clear(paths({"f2.png", "f1.png"})));
    }

    // Save As puts the new name first; a Save As that failed adds nothing.
    void save_as_adds_its_file() {
        open_file(*window, path(QStringLiteral("f1.png")));
        const QString copy = path(QStringLiteral("saved/copy.png"));
        QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
        {
            ModalScript script({choose_file(copy)});
            find_action(*window, QStringLiteral("Save As..."))->trigger();
            QVERIFY(script.done());
        }
        QCOMPARE(shown_entries(*window), with_clear({copy, path(QStringLiteral("f1.png"))}));

        const QString failed = path(QStringLiteral("saved/copy.unknown"));
        {
            ModalScript script({choose_file(failed), press(QMessageBox::Ok)});
            find_action(*window, QStringLiteral("Save As..."))->trigger();
            QVERIFY(script.done());
            QCOMPARE(script.seen()[1].title, QStringLiteral("Error"));
        }
        QCOMPARE(shown_entries(*window), with_clear({copy, path(QStringLiteral("f1.png"))}));
    }
};

QTEST_MAIN(RecentTest)
#include "recent_test.moc"
