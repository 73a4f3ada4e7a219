// SPDX-License-Identifier: MIT
// The window in the user's language. The system language is read once a process, so the suite
// runs twice (tests/app/CMakeLists.txt): with LANGUAGE=de it expects German wherever the
// translation has the text, with LANGUAGE=C every text exactly as the code writes it. Only
// texts of the translation are named here, so a new untranslated text (shown in English)
// fails nothing.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <memory>

#include "app/commands.h"
#include "app/quillmere.h"
#include "app/translations.h"
#include "edit/resize_dialog.h"
#include "support.h"

namespace {

bool german() { return qEnvironmentVariable("LANGUAGE").startsWith(QLatin1String("de")); }

// The text this run expects.
QString expected(const char* english, const char* in_german) {
    return QString::fromUtf8(german() ? in_german : english);
}

QString menu_title(const Quillmere& window, const char* object_name) {
    const auto* menu = window.findChild<QMenu*>(QString::fromLatin1(object_name));
    return menu != nullptr ? menu->title() : QStringLiteral("(no menu %1)").arg(QString::fromLatin1(object_name));
}

}  // namespace

class TranslationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Quillmere> window;

private slots:
    void initTestCase() {
        // As main does it, before the first window.
        const QString loaded = install_translations(*qApp);
        QCOMPARE(loaded, german() ? QStringLiteral("de") : QString());
    }

    void init() {
        window = shown_window();
        QVERIFY(window);
    }
    void cleanup() { window.reset(); }

    void menus_and_toolbar_speak_the_language() {
        QCOMPARE(menu_title(*window, "menu_file"), expected("File", "Datei"));
        QCOMPARE(menu_title(*window, "menu_edit"), expected("Edit", "Bearbeiten"));
        QCOMPARE(menu_title(*window, "menu_edit_rotate"), expected("Rotate", "Drehen"));
        QCOMPARE(menu_title(*window, "menu_view"), expected("View", "Ansicht"));
        QCOMPARE(menu_title(*window, "menu_help"), expected("Help", "Hilfe"));
        QCOMPARE(command_action(*window, "open")->text(), expected("Open...", "Öffnen..."));
        QCOMPARE(command_action(*window, "rotate_clockwise")->text(),
                 expected("Rotate 90° Clockwise", "90° im Uhrzeigersinn drehen"));
        QCOMPARE(command_action(*window, "exit")->text(), expected("Exit", "Beenden"));

        // The symbol stays; the words after it are translated and are the accessible name.
        const auto* open = window->findChild<QPushButton*>(QStringLiteral("button_open"));
        QVERIFY(open);
        QCOMPARE(open->text(), expected("\U0001F4C2 Open", "\U0001F4C2 Öffnen"));
        QCOMPARE(open->accessibleName(), expected("Open", "Öffnen"));
        const auto* crop = window->findChild<QPushButton*>(QStringLiteral("button_crop"));
        QVERIFY(crop);
        QCOMPARE(crop->text(), expected("\u2702\uFE0F Crop", "\u2702\uFE0F Zuschneiden"));
        QCOMPARE(crop->toolTip(), expected("Crop the image", "Das Bild zuschneiden"));

        QCOMPARE(window->statusBar()->currentMessage(), expected("Ready", "Bereit"));
        QCOMPARE(window->image_label->text(), expected("No image loaded", "Kein Bild geladen"));
        // The names in the title are the program's and the maker's, in every language.
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillmere - Brackenholt"));
    }

    // Without a translation every menu entry and button is the table's own text, byte for byte.
    void untranslated_texts_are_the_tables() {
        if (german()) QSKIP("the untranslated run checks this");
        for (const Command& row : window_commands()) {
            QAction* action = command_action(*window, row.name);
            QVERIFY2(action, row.name);
            QCOMPARE(action->text(), QString::fromUtf8(row.text));
            if (row.button == nullptr) continue;
            const auto* button = window->findChild<QPushButton*>(QStringLiteral("button_") + QString::fromLatin1(row.name));
            QVERIFY2(button, row.name);
            QCOMPARE(button->text(), QString::fromUtf8(row.button));
        }
    }

    void message_box_and_file_dialog_speak_the_language() {
        {
            ModalScript script({press(QMessageBox::Ok)});
            command_action(*window, "resize")->trigger();
            QVERIFY(script.done());
            QCOMPARE(script.seen()[0].title, expected("Warning", "Warnung"));
            QCOMPARE(script.seen()[0].text, expected("No image loaded", "Kein Bild geladen"));
        }
        ModalScript script({cancel()});
        command_action(*window, "open")->trigger();
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].title, expected("Open Image", "Bild öffnen"));
        QVERIFY(!script.seen()[0].filters.isEmpty());
        QVERIFY2(script.seen()[0].filters.first().startsWith(expected("Image Files (*.png ", "Bilddateien (*.png ")),
                 qPrintable(script.seen()[0].filters.first()));
        QCOMPARE(script.seen()[0].filters.last(), expected("All Files (*.*)", "Alle Dateien (*.*)"));
    }

    void resize_dialog_speaks_the_language() {
        ResizeDialog dialog(40, 30, window.get());
        QCOMPARE(dialog.windowTitle(), expected("Resize Image", "Bildgröße ändern"));
        const auto* form = qobject_cast<QFormLayout*>(dialog.layout());
        QVERIFY(form);
        const auto* width_label = qobject_cast<QLabel*>(form->labelForField(dialog.width_spin));
        QVERIFY(width_label);
        QCOMPARE(width_label->text(), expected("Width (px):", "Breite (px):"));
        QCOMPARE(dialog.width_spin->accessibleName(), expected("Width in pixels", "Breite in Pixeln"));
        QCOMPARE(dialog.lock_check->text(),
                 expected("\U0001F512 Aspect Ratio: Locked", "\U0001F512 Seitenverhältnis: fest"));
        dialog.lock_check->click();
        QCOMPARE(dialog.lock_check->accessibleName(), expected("Aspect Ratio: Unlocked", "Seitenverhältnis: frei"));

        const auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        const QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
        QCOMPARE(cancel->accessibleName(), expected("Cancel", "Abbrechen"));
        // Qt's own words for the button, where the system has Qt's German translation.
        const bool qt_german = QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                                                 QStringLiteral("/qtbase_de.qm"));
        if (!german() || qt_german) QCOMPARE(cancel->text().remove(QLatin1Char('&')), expected("Cancel", "Abbrechen"));
    }
};

QTEST_MAIN(TranslationTest)
#include "translation_test.moc"
