// SPDX-License-Identifier: MIT
// The main window before any image is opened: its look, its menus and toolbar, and the
// commands that need an image.
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "app/commands.h"
#include "app/quillmere.h"
#include "support.h"

namespace {

// Counts the runs of the "test_recent" fill function. It stands at namespace scope because the
// table's function captures nothing, and the test has to reach the same counter.
int fills = 0;

// A table with what later commands need: several shortcuts, a new menu, a submenu and a
// submenu filled when it opens.
const Command LATER_ROWS[] = {
    {"test_first", "One", Gap::None, "First", "Ctrl+1", "A First", "First thing",
     [](Quillmere& w) { w.max_history = 7; }},
    {"test_recent", "One", Gap::None, "Recent", nullptr, nullptr, nullptr, nullptr,
     [](Quillmere&, QMenu& menu) {
         ++fills;
         // Added without clearing the menu, so a menu that still held its old entries would end up
         // with "a.png" twice. table_takes_rows_of_every_kind() uses this to tell refilling from
         // appending.
         menu.addAction(QStringLiteral("a.png"));
     }},
    {"test_zoom", "Two", Gap::Both, "Zoom In", "Ctrl++; Ctrl+=", "B Zoom", "Zoom", [](Quillmere&) {}},
    {"test_deep", "Two/Sub", Gap::Menu, "Deep", nullptr, nullptr, nullptr, [](Quillmere&) {}},
    {"test_last", "One", Gap::Menu, "Last", nullptr, nullptr, nullptr, [](Quillmere&) {}},
};

// Every entry of a menu; "-" is a separator, "> Name" a submenu.
QStringList describe(QMenu* menu) {
    // Only an entry's primary shortcut is listed: an action with both Ctrl++ and Ctrl+= reads
    // "Zoom In|Ctrl++", and one without a shortcut ends in a bare "|". A submenu gives its name
    // alone; its entries need another call on its own menu.
    QStringList entries;
    for (QAction* action : menu->actions()) {
        // Asked first, so that a separator does not come out as an entry with an empty text.
        if (action->isSeparator()) entries << QStringLiteral("-");
        else if (action->menu() != nullptr) entries << QStringLiteral("> ") + action->text();
        else entries << action->text() + QLatin1Char('|') + action->shortcut().toString();
    }
    return entries;
}

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so each starts
// with its own window, and what a test writes straight into the window's members (max_history,
// has_unsaved_changes) does not reach the next one. Tests that expect a box, or expect none,
// create their ModalScript before they trigger the command.
class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Quillmere> window;

private slots:
    void init() {
        window = shown_window();
        // When this fails, Qt Test does not run the test function, so the tests can use window
        // without a null check.
        QVERIFY(window);
    }
    // Also runs after a test that returned early from a failed check, so the old window is gone
    // before init() makes the next.
    void cleanup() { window.reset(); }

    void starts_empty() {
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillmere - Brackenholt"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Ready"));
        QCOMPARE(window->image_label->text(), QStringLiteral("No image loaded"));
        QCOMPARE(window->image_label->styleSheet(), QStringLiteral("QLabel { color: #888888; font-size: 16px; }"));
        QVERIFY(window->image_label->pixmap().isNull());
        QCOMPARE(window->last_directory, QDir::homePath());
        // No image, no path and no pixmap: the three members are empty together as long as nothing
        // has been opened.
        QVERIFY(!window->current_image && !window->current_file_path && !window->current_pixmap);
        QCOMPARE(window->size(), QSize(1024, 768));
        QCOMPARE(window->minimumSize(), QSize(800, 600));
        QVERIFY(window->scroll_area->widgetResizable());
    }

    // What the sheet paints: the bars in #2b2b2b and the view in #252525 (the label inside
    // must not cover it with the light palette).
    void dark_theme_covers_bars_and_view() {
        // grab() renders the widget together with its children, so the sampled colour is what ends
        // up on screen. Comparing style sheet text would not notice a child painting over its
        // parent.
        auto colour_at = [](QWidget* widget, QPoint point) { return widget->grab().toImage().pixelColor(point); };
        // The points are picked to hit bare background: near the right end of the bars, past their
        // titles and buttons, and for the status bar in the middle, away from the message at its
        // left.
        QCOMPARE(colour_at(window->menuBar(), QPoint(window->menuBar()->width() - 5, 5)), QColor(0x2b, 0x2b, 0x2b));
        QToolBar* toolbar = window->findChild<QToolBar*>();
        QCOMPARE(colour_at(toolbar, QPoint(toolbar->width() - 5, 5)), QColor(0x2b, 0x2b, 0x2b));
        QCOMPARE(colour_at(window->scroll_area, QPoint(5, 5)), QColor(0x25, 0x25, 0x25));
        QCOMPARE(colour_at(window->statusBar(), QPoint(window->statusBar()->width() / 2, 8)), QColor(0x2b, 0x2b, 0x2b));
    }

    // Every menu entry in order with its shortcut; "-" is a separator, "> Name" a submenu.
    void menus_follow_the_wiring_table() {
        QStringList menus;
        for (QAction* action : window->menuBar()->actions()) menus << action->text();
        QCOMPARE(menus, (QStringList{"File", "Edit", "View", "Help"}));

        // QCOMPARE leaves the function on a mismatch, so from here on top is known to have the
        // four entries indexed below.
        const auto top = window->menuBar()->actions();
        QCOMPARE(describe(top[0]->menu()),
                 (QStringList{"Open...|Ctrl+O", "> Open Recent", "Save|Ctrl+S", "Save As...|Ctrl+Shift+S", "-",
                              "Convert Files...|Ctrl+B", "-", "Close Image|Ctrl+W", "-", "Exit|Ctrl+Q"}));
        QMenu* edit = top[1]->menu();
        QCOMPARE(describe(edit), (QStringList{"Undo|Ctrl+Z", "Redo|Ctrl+Y", "-", "> Rotate", "> Flip", "-", "Resize...|",
                                              "Crop...|", "-", "Change DPI...|", "Convert Format...|"}));
        // Separators count as actions: Undo is 0, Redo 1, the separator 2, which makes Rotate 3
        // and Flip 4. A new entry above them shifts these indices.
        QCOMPARE(describe(edit->actions()[3]->menu()),
                 (QStringList{"Rotate 90° Clockwise|Ctrl+R", "Rotate 90° Counter-Clockwise|Ctrl+Shift+R", "Rotate 180°|"}));
        QCOMPARE(describe(edit->actions()[4]->menu()),
                 (QStringList{"Flip Horizontal|Ctrl+H", "Flip Vertical|Ctrl+Shift+H"}));
        QCOMPARE(describe(top[2]->menu()),
                 (QStringList{"Zoom In|Ctrl++", "Zoom Out|Ctrl+-", "Fit to Window|Ctrl+0", "Actual Size|Ctrl+1", "-",
                              "Next Image|PgDown", "Previous Image|PgUp"}));
        QCOMPARE(describe(top[3]->menu()), (QStringList{"Image Information|Ctrl+I", "-", "About|"}));
    }

    // Buttons in order as "text|accessible name"; "-" is a separator.
    void toolbar_is_fixed_row_of_push_buttons() {
        const auto toolbars = window->findChildren<QToolBar*>();
        // findChildren() searches the whole widget tree, so a second toolbar would be found
        // wherever it is nested.
        QCOMPARE(toolbars.size(), 1);
        QToolBar* toolbar = toolbars[0];
        QVERIFY(!toolbar->isMovable());
        QVERIFY(toolbar->windowTitle().isEmpty());
        QCOMPARE(window->toolBarArea(toolbar), Qt::TopToolBarArea);

        QStringList items;
        for (QAction* action : toolbar->actions()) {
            if (action->isSeparator()) {
                items << QStringLiteral("-");
                continue;
            }
            // A widget put on a toolbar is represented there by an action, and widgetForAction()
            // leads back to it. A plain action would get a QToolButton instead; the cast then
            // gives null and the next line fails.
            auto* button = qobject_cast<QPushButton*>(toolbar->widgetForAction(action));
            QVERIFY(button != nullptr);
            items << button->text() + QLatin1Char('|') + button->accessibleName();
        }
        // The text carries the symbol while the accessible name is the words alone, so a screen
        // reader does not read the symbol out.
        QCOMPARE(items, (QStringList{"📂 Open|Open", "💾 Save|Save", "✖️ Close|Close", "-", "↶ Undo|Undo", "↷ Redo|Redo",
                                     "-", "↻ Rotate|Rotate", "⇄ Flip H|Flip H", "-", "📐 Resize|Resize", "✂️ Crop|Crop",
                                     "-", "🔍 DPI|DPI", "🔄 Convert|Convert", "-", "ℹ️ Info|Info"}));
    }

    void commands_without_an_image_warn_data() {
        QTest::addColumn<QString>("action");  // menu text, or "button:" and a toolbar button's name
        QTest::addColumn<QString>("text");
        // The same string serves as the row's name and as its data. It goes through fromUtf8()
        // because of the degree sign.
        for (const char* action : {"Undo", "Redo", "Rotate 90° Clockwise", "Rotate 90° Counter-Clockwise", "Rotate 180°",
                                   "Flip Horizontal", "Flip Vertical", "Resize...", "Crop...", "Change DPI...",
                                   "Convert Format...", "Image Information", "Zoom In", "Zoom Out", "Fit to Window",
                                   "Actual Size", "button:Undo", "button:Rotate",
                                   "button:Flip H", "button:Resize", "button:Crop", "button:DPI", "button:Convert",
                                   "button:Info"}) {
            QTest::newRow(action) << QString::fromUtf8(action) << QStringLiteral("No image loaded");
        }
        // The two save commands and the Save button have a wording of their own, so they cannot
        // join the loop above.
        QTest::newRow("Save") << QStringLiteral("Save") << QStringLiteral("No image to save");
        QTest::newRow("Save As...") << QStringLiteral("Save As...") << QStringLiteral("No image to save");
        QTest::newRow("button:Save") << QStringLiteral("button:Save") << QStringLiteral("No image to save");
    }
    void commands_without_an_image_warn() {
        QFETCH(QString, action);
        QFETCH(QString, text);
        // Must exist before the command is triggered: the box runs its own event loop inside the
        // trigger call, which returns only once the script's timer has pressed OK.
        ModalScript script({press(QMessageBox::Ok)});
        if (action.startsWith(QLatin1String("button:"))) {
            // "button:" has 7 characters, so "button:Flip H" leaves "Flip H", the accessible name
            // to look for.
            click_button(*window, action.mid(7));
        } else {
            QAction* menu_action = find_action(*window, action);
            QVERIFY(menu_action != nullptr);
            menu_action->trigger();
        }
        // One step and one box seen: this fails both when no box came up and when a second one
        // followed, and it guards the seen()[0] below.
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].class_name, QStringLiteral("QMessageBox"));
        QCOMPARE(script.seen()[0].title, QStringLiteral("Warning"));
        QCOMPARE(script.seen()[0].text, text);
        // A refused command must leave no trace: no undo step, no unsaved mark and no new status
        // message.
        QVERIFY(window->undo_stack.empty());
        QVERIFY(!window->has_unsaved_changes);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Ready"));
    }

    void close_without_an_image_does_nothing() {
        // With no steps, a box that came up would be rejected and recorded, so an empty seen()
        // shows that neither the menu entry nor the button asked anything.
        ModalScript script({});
        find_action(*window, QStringLiteral("Close Image"))->trigger();
        click_button(*window, QStringLiteral("Close"));
        QVERIFY(script.seen().empty());
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillmere - Brackenholt"));
    }

    void about_box_names_program_maker_and_version() {
        ModalScript script({press(QMessageBox::Ok)});
        find_action(*window, QStringLiteral("About"))->trigger();
        QVERIFY(script.done());
        QCOMPARE(script.seen()[0].title, QStringLiteral("About Quillmere"));
        QCOMPARE(script.seen()[0].text, QStringLiteral("Quillmere\nVersion 1.0.0\nBy Brackenholt\n\n"
                                                       "A small image converter and editor."));
    }

    void exit_closes_at_once_even_with_unsaved_changes() {
        // Set by hand, since no image is open that could be edited.
        window->has_unsaved_changes = true;
        ModalScript script({});
        // Goes through the real shortcut instead of triggering the action, so it also covers
        // Ctrl+Q reaching the Exit entry.
        QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(script.seen().empty());
        // Closing only hides the window here; the unique_ptr still owns it, so it can be asked.
        QVERIFY(!window->isVisible());
    }

    // Each button's tooltip names its command and the shortcut its menu entry carries.
    void toolbar_buttons_have_tooltips() {
        const QList<QPair<QString, QString>> expected{
            {"Open", "Open an image (Ctrl+O)"},      {"Save", "Save (Ctrl+S)"},
            {"Close", "Close the image (Ctrl+W)"},   {"Undo", "Undo (Ctrl+Z)"},
            {"Redo", "Redo (Ctrl+Y)"},               {"Rotate", "Rotate 90° clockwise (Ctrl+R)"},
            {"Flip H", "Flip horizontally (Ctrl+H)"}, {"Resize", "Resize the image"},
            {"Crop", "Crop the image"},              {"DPI", "Change the resolution (DPI)"},
            {"Convert", "Convert to another format"}, {"Info", "Image information (Ctrl+I)"}};
        for (const auto& [name, tip] : expected) QCOMPARE(find_button(*window, name)->toolTip(), tip);

        // The shortcut in the tooltip is the one the menu really has.
        const QList<QPair<QString, QString>> same_command{
            {"Open", "Open..."}, {"Save", "Save"}, {"Close", "Close Image"}, {"Undo", "Undo"}, {"Redo", "Redo"},
            {"Rotate", "Rotate 90° Clockwise"}, {"Flip H", "Flip Horizontal"}, {"Info", "Image Information"}};
        for (const auto& [name, menu_text] : same_command) {
            // Read from the live action, so changing a shortcut in one place only is caught:
            // Ctrl+O has to give a tooltip ending in "(Ctrl+O)".
            const QString shortcut = find_action(*window, menu_text)->shortcut().toString(QKeySequence::NativeText);
            QVERIFY(find_button(*window, name)->toolTip().endsWith(QStringLiteral("(%1)").arg(shortcut)));
        }
    }

    // One action per command, found by its name, and the command's button triggers it.
    void each_command_is_one_action() {
        for (const Command& row : window_commands()) {
            QAction* action = command_action(*window, row.name);
            QVERIFY2(action != nullptr, row.name);
            QCOMPARE(action->objectName(), QStringLiteral("action_") + QString::fromLatin1(row.name));
            int same_text = 0;
            // Adds 1 for each match. A total of 1 means that the toolbar button shares the menu's
            // action and did not bring a second one with the same text.
            for (QAction* other : window->findChildren<QAction*>()) same_text += other->text() == action->text();
            QCOMPARE(same_text, 1);
            if (row.button == nullptr) continue;
            // The spy has to be connected before the click, or the signal would be missed.
            QSignalSpy triggered(action, &QAction::triggered);
            ModalScript script({});  // whatever box or dialog the command opens is dismissed
            QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("button_") + QString::fromLatin1(row.name)),
                              Qt::LeftButton);
            // Exactly one: 0 would mean the button is not connected, 2 that it is connected twice.
            QCOMPARE(triggered.count(), 1);
        }
    }

    // Rows of the kinds later commands bring each take one line of a table.
    void table_takes_rows_of_every_kind() {
        // A bar and a toolbar of the test's own, so the rows are checked without the window's real
        // menus around them. The window is still the one the commands act on.
        QMenuBar bar;
        QToolBar toolbar;
        add_command_menus(*window, bar, LATER_ROWS);
        add_command_buttons(*window, toolbar, LATER_ROWS);

        QStringList menus;
        for (QAction* action : bar.actions()) menus << action->text();
        QCOMPARE(menus, (QStringList{"One", "Two"}));
        QMenu* one = bar.actions()[0]->menu();
        QMenu* two = bar.actions()[1]->menu();
        // "test_last" names "One" again after the rows of "Two" and joins the existing menu at its
        // end; the separator above it comes from its Gap::Menu.
        QCOMPARE(describe(one), (QStringList{"First|Ctrl+1", "> Recent", "-", "Last|"}));
        // "Zoom In" asks for Gap::Both but is first in its menu, so no separator stands above it.
        // The gap of "test_deep" shows up in "Two", before the submenu, and not inside "Sub".
        QCOMPARE(describe(two), (QStringList{"Zoom In|Ctrl++", "-", "> Sub"}));
        QCOMPARE(describe(two->actions()[2]->menu()), QStringList{"Deep|"});
        // The table's "Ctrl++; Ctrl+=" becomes two sequences in that order; the first is the one
        // that menus and tooltips show.
        QCOMPARE(command_action(*window, "test_zoom")->shortcuts(),
                 (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl++")), QKeySequence(QStringLiteral("Ctrl+="))}));

        QStringList items;
        for (QAction* action : toolbar.actions()) {
            if (action->isSeparator()) {
                items << QStringLiteral("-");
                continue;
            }
            auto* button = qobject_cast<QPushButton*>(toolbar.widgetForAction(action));
            items << button->text() + QLatin1Char('|') + button->accessibleName() + QLatin1Char('|') + button->toolTip();
        }
        // Only the two rows with a button text get a button. Gap::Both puts a separator on the
        // toolbar too, while the Gap::Menu rows leave none there.
        QCOMPARE(items, (QStringList{"A First|First|First thing (Ctrl+1)", "-", "B Zoom|Zoom|Zoom (Ctrl++)"}));
        QTest::mouseClick(qobject_cast<QPushButton*>(toolbar.widgetForAction(toolbar.actions()[0])), Qt::LeftButton);
        // Set by the function of "test_first", which shows that the click reached the row's
        // function and that it was handed this window.
        QCOMPARE(window->max_history, 7);

        // The filled submenu is made anew each time it opens.
        QMenu* recent = bar.findChild<QAction*>(QStringLiteral("action_test_recent"))->menu();
        QVERIFY(recent != nullptr);
        // Zeroed so that only the two openings below are counted.
        fills = 0;
        for (int i = 0; i < 2; ++i) {
            // popup() returns at once, unlike exec(), so the menu can be hidden again on the next
            // line without a script to answer it.
            recent->popup(QPoint(0, 0));
            recent->hide();
        }
        QCOMPARE(fills, 2);
        // One entry after two fills: the old entries were removed before the second.
        QCOMPARE(describe(recent), QStringList{"a.png|"});
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
