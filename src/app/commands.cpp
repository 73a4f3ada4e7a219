// SPDX-License-Identifier: MIT
#include "app/commands.h"

#include <map>

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>

#include "app/quillmere.h"

namespace {

// The rows' texts are marked for the translators (context "Command") and translated where
// they are shown. A button text is its symbol, a blank and the marked word(s): only the words
// are translated, the symbol stays.
QString translated(const char* text) { return QCoreApplication::translate("Command", text); }
// The UTF-8 temporary lives until the end of the full expression, so its pointer stays valid
// throughout the call.
QString translated(const QString& text) { return translated(text.toUtf8().constData()); }

// Each part of a menu path ("Edit/Rotate") is translated alone; the names the rows use:
[[maybe_unused]] constexpr const char* MENU_NAMES[] = {
    QT_TRANSLATE_NOOP("Command", "File"),   QT_TRANSLATE_NOOP("Command", "Edit"),
    QT_TRANSLATE_NOOP("Command", "Rotate"), QT_TRANSLATE_NOOP("Command", "Flip"),
    QT_TRANSLATE_NOOP("Command", "View"),   QT_TRANSLATE_NOOP("Command", "Help"),
};

// In menu order; the buttons follow the same order. How to add a row: app/commands.h.
constexpr Command COMMANDS[] = {
    {"open", "File", Gap::None, QT_TRANSLATE_NOOP("Command", "Open..."),
     "Ctrl+O", "\U0001F4C2 " QT_TRANSLATE_NOOP("Command", "Open"),
     QT_TRANSLATE_NOOP("Command", "Open an image"),
     [](Quillmere& w) { w.open_image(); }},
    {"open_recent", "File", Gap::None, QT_TRANSLATE_NOOP("Command", "Open Recent"),
     nullptr, nullptr, nullptr, nullptr,
     [](Quillmere& w, QMenu& menu) { w.fill_recent_menu(menu); }},
    {"save", "File", Gap::None, QT_TRANSLATE_NOOP("Command", "Save"),
     "Ctrl+S", "\U0001F4BE " QT_TRANSLATE_NOOP("Command", "Save"),
     QT_TRANSLATE_NOOP("Command", "Save"),
     [](Quillmere& w) { w.save_image(); }},
    {"save_as", "File", Gap::None, QT_TRANSLATE_NOOP("Command", "Save As..."),
     "Ctrl+Shift+S", nullptr, nullptr,
     [](Quillmere& w) { w.save_image_as(); }},
    {"convert_files", "File", Gap::Menu, QT_TRANSLATE_NOOP("Command", "Convert Files..."),
     "Ctrl+B", nullptr, nullptr,
     [](Quillmere& w) { w.convert_files(); }},
    {"close_image", "File", Gap::Menu, QT_TRANSLATE_NOOP("Command", "Close Image"),
     "Ctrl+W", "\u2716\uFE0F " QT_TRANSLATE_NOOP("Command", "Close"),
     QT_TRANSLATE_NOOP("Command", "Close the image"),
     [](Quillmere& w) { w.close_image(); }},
    // No question here, whatever is unsaved: only Close Image asks.
    {"exit", "File", Gap::Menu, QT_TRANSLATE_NOOP("Command", "Exit"),
     "Ctrl+Q", nullptr, nullptr,
     [](Quillmere& w) { w.close(); }},

    {"undo", "Edit", Gap::Toolbar, QT_TRANSLATE_NOOP("Command", "Undo"),
     "Ctrl+Z", "\u21B6 " QT_TRANSLATE_NOOP("Command", "Undo"),
     QT_TRANSLATE_NOOP("Command", "Undo"),
     [](Quillmere& w) { w.undo(); }},
    {"redo", "Edit", Gap::None, QT_TRANSLATE_NOOP("Command", "Redo"),
     "Ctrl+Y", "\u21B7 " QT_TRANSLATE_NOOP("Command", "Redo"),
     QT_TRANSLATE_NOOP("Command", "Redo"),
     [](Quillmere& w) { w.redo(); }},
    {"rotate_clockwise", "Edit/Rotate", Gap::Both, QT_TRANSLATE_NOOP("Command", "Rotate 90° Clockwise"),
     "Ctrl+R", "\u21BB " QT_TRANSLATE_NOOP("Command", "Rotate"),
     QT_TRANSLATE_NOOP("Command", "Rotate 90° clockwise"),
     [](Quillmere& w) { w.rotate_image(90); }},
    {"rotate_counter_clockwise", "Edit/Rotate", Gap::None,
     QT_TRANSLATE_NOOP("Command", "Rotate 90° Counter-Clockwise"),
     "Ctrl+Shift+R", nullptr, nullptr,
     [](Quillmere& w) { w.rotate_image(-90); }},
    {"rotate_180", "Edit/Rotate", Gap::None, QT_TRANSLATE_NOOP("Command", "Rotate 180°"),
     nullptr, nullptr, nullptr,
     [](Quillmere& w) { w.rotate_image(180); }},
    {"flip_horizontal", "Edit/Flip", Gap::None, QT_TRANSLATE_NOOP("Command", "Flip Horizontal"),
     "Ctrl+H", "\u21C4 " QT_TRANSLATE_NOOP("Command", "Flip H"),
     QT_TRANSLATE_NOOP("Command", "Flip horizontally"),
     [](Quillmere& w) { w.flip_image(FlipDirection::Horizontal); }},
    {"flip_vertical", "Edit/Flip", Gap::None, QT_TRANSLATE_NOOP("Command", "Flip Vertical"),
     "Ctrl+Shift+H", nullptr, nullptr,
     [](Quillmere& w) { w.flip_image(FlipDirection::Vertical); }},
    {"resize", "Edit", Gap::Both, QT_TRANSLATE_NOOP("Command", "Resize..."),
     nullptr, "\U0001F4D0 " QT_TRANSLATE_NOOP("Command", "Resize"),
     QT_TRANSLATE_NOOP("Command", "Resize the image"),
     [](Quillmere& w) { w.resize_image(); }},
    {"crop", "Edit", Gap::None, QT_TRANSLATE_NOOP("Command", "Crop..."),
     nullptr, "\u2702\uFE0F " QT_TRANSLATE_NOOP("Command", "Crop"),
     QT_TRANSLATE_NOOP("Command", "Crop the image"),
     [](Quillmere& w) { w.crop_image(); }},
    {"change_dpi", "Edit", Gap::Both, QT_TRANSLATE_NOOP("Command", "Change DPI..."),
     nullptr, "\U0001F50D " QT_TRANSLATE_NOOP("Command", "DPI"),
     QT_TRANSLATE_NOOP("Command", "Change the resolution (DPI)"),
     [](Quillmere& w) { w.change_dpi(); }},
    {"convert_format", "Edit", Gap::None, QT_TRANSLATE_NOOP("Command", "Convert Format..."),
     nullptr, "\U0001F504 " QT_TRANSLATE_NOOP("Command", "Convert"),
     QT_TRANSLATE_NOOP("Command", "Convert to another format"),
     [](Quillmere& w) { w.convert_format(); }},

    // Ctrl+= too: the key that carries + without Shift on many keyboards.
    {"zoom_in", "View", Gap::None, QT_TRANSLATE_NOOP("Command", "Zoom In"),
     "Ctrl++; Ctrl+=", nullptr, nullptr,
     [](Quillmere& w) { w.zoom_in(); }},
    {"zoom_out", "View", Gap::None, QT_TRANSLATE_NOOP("Command", "Zoom Out"),
     "Ctrl+-", nullptr, nullptr,
     [](Quillmere& w) { w.zoom_out(); }},
    {"fit_to_window", "View", Gap::None, QT_TRANSLATE_NOOP("Command", "Fit to Window"),
     "Ctrl+0", nullptr, nullptr,
     [](Quillmere& w) { w.fit_to_window(); }},
    {"actual_size", "View", Gap::None, QT_TRANSLATE_NOOP("Command", "Actual Size"),
     "Ctrl+1", nullptr, nullptr,
     [](Quillmere& w) { w.actual_size(); }},
    {"next_image", "View", Gap::Menu, QT_TRANSLATE_NOOP("Command", "Next Image"),
     "PgDown", nullptr, nullptr,
     [](Quillmere& w) { w.open_next_image(); }},
    {"previous_image", "View", Gap::None, QT_TRANSLATE_NOOP("Command", "Previous Image"),
     "PgUp", nullptr, nullptr,
     [](Quillmere& w) { w.open_previous_image(); }},

    {"image_info", "Help", Gap::Toolbar, QT_TRANSLATE_NOOP("Command", "Image Information"),
     "Ctrl+I", "\u2139\uFE0F " QT_TRANSLATE_NOOP("Command", "Info"),
     QT_TRANSLATE_NOOP("Command", "Image information"),
     [](Quillmere& w) { w.show_image_info(); }},
    {"about", "Help", Gap::Menu, QT_TRANSLATE_NOOP("Command", "About"),
     nullptr, nullptr, nullptr,
     [](Quillmere& w) { w.show_about(); }},
};

// Gap::Both satisfies this test and the toolbar's, so one row can ask for a separator in both
// places; Gap::None satisfies neither.
bool menu_gap(Gap gap) { return gap == Gap::Menu || gap == Gap::Both; }
bool toolbar_gap(Gap gap) { return gap == Gap::Toolbar || gap == Gap::Both; }

// Builds the name from untranslated text, so it is the same in every language: "menu_" with
// "Edit/Rotate" gives "menu_edit_rotate". command_action() depends on the same spelling being
// produced when an action is made and when it is looked up.
QString object_name(const char* prefix, const QString& name) {
    QString made = QString::fromLatin1(prefix) + name.toLower();
    made.replace(QLatin1Char('/'), QLatin1Char('_'));
    return made;
}

// The menus named so far, by their path ("Edit", "Edit/Rotate").
class MenuTree {
public:
    // Starts with no known menus and does not look at what the bar already holds, so one tree has
    // to serve all the rows that are meant to share menus.
    explicit MenuTree(QMenuBar& bar) : bar_(bar) {}

    // The menu of that path, made at the end of its parent when new; a separator asked for
    // goes before the entry the row adds to the menu that already exists.
    QMenu& at(const QString& path, bool separator_before) {
        // A path seen before returns the same menu, which lets rows for one menu stand apart in
        // the table. Only here is the separator added to the menu itself; a new menu has nothing
        // above its first entry to separate.
        if (auto found = menus_.find(path); found != menus_.end()) {
            if (separator_before) found->second->addSeparator();
            return *found->second;
        }
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        QMenu* menu = nullptr;
        if (slash < 0) {
            menu = bar_.addMenu(translated(path));
        } else {
            // The parent is found or made first, and the separator request moves up to it. For
            // rotate_clockwise, "Edit/Rotate" is new while "Edit" exists from undo, so the line
            // appears in Edit just above the Rotate submenu, not inside it.
            QMenu& parent = at(path.left(slash), separator_before);
            // Just the last part becomes the title: in "Edit/Rotate" the slash is at 4, so the
            // text from 5 on, "Rotate", is translated.
            menu = parent.addMenu(translated(path.mid(slash + 1)));
        }
        menu->setObjectName(object_name("menu_", path));
        menus_.emplace(path, menu);
        return *menu;
    }

private:
    QMenuBar& bar_;
    // Keyed by the untranslated path, so lookups don't depend on the language. The pointers are
    // not owned here: Qt deletes the menus with the bar or the parent menu they were added to.
    std::map<QString, QMenu*> menus_;
};

// Handles a row whose entries are known only when the menu opens. Such a row becomes a submenu,
// and its shortcuts, button, tip and run are not used here.
void add_filled_menu(Quillmere& window, QMenu& parent, const Command& row) {
    QMenu* menu = parent.addMenu(translated(row.text));
    // The name goes on the action that stands for the submenu in its parent, following the scheme
    // of ordinary rows: "action_open_recent".
    menu->menuAction()->setObjectName(object_name("action_", QString::fromLatin1(row.name)));
    // The lambda copies the fill pointer, not a reference to the row, so the row need not outlive
    // this call. With the window as context, the connection ends when the window is destroyed.
    QObject::connect(menu, &QMenu::aboutToShow, &window, [&window, menu, fill = row.fill] {
        // Emptied first, otherwise each opening would append another set of entries to the last.
        menu->clear();
        fill(window, *menu);
    });
}

}  // namespace

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const Command> window_commands() { return COMMANDS; }

// Must run before add_command_buttons(), which looks up the actions made here. Row order decides
// the order of entries, and a menu takes its place when the first row naming it is reached.
void add_command_menus(Quillmere& window, QMenuBar& bar, std::span<const Command> rows) {
    MenuTree menus(bar);
    for (const Command& row : rows) {
        // Fetched before the kind of row is checked, so separators work alike for plain actions
        // and filled submenus.
        QMenu& menu = menus.at(QString::fromUtf8(row.menu), menu_gap(row.gap));
        if (row.fill != nullptr) {
            add_filled_menu(window, menu, row);
            continue;
        }
        // The window is the parent: it owns the action, and findChild() can reach it from there.
        // Adding the action to a menu does not transfer ownership.
        auto* action = new QAction(translated(row.text), &window);
        action->setObjectName(object_name("action_", QString::fromLatin1(row.name)));
        // The list is split at semicolons: "Ctrl++; Ctrl+=" gives two shortcuts for zoom_in. The
        // first is the one shortcut() returns, and so the one a button's tip would show.
        if (row.shortcuts != nullptr) action->setShortcuts(QKeySequence::listFromString(QString::fromLatin1(row.shortcuts)));
        QObject::connect(action, &QAction::triggered, &window, [&window, run = row.run] { run(window); });
        menu.addAction(action);
    }
}

// Makes a button for each row with a button text and ties it to the action of the same name. The
// menus have to be built first, since that action is used without a null check.
void add_command_buttons(Quillmere& window, QToolBar& toolbar, std::span<const Command> rows) {
    bool first = true;
    for (const Command& row : rows) {
        // Skipped before the gap is looked at, so a toolbar gap on a row without a button has no
        // effect.
        if (row.button == nullptr) continue;
        // The first button never gets a separator, which would otherwise stand alone at the
        // toolbar's start.
        if (toolbar_gap(row.gap) && !first) toolbar.addSeparator();
        first = false;
        QAction* action = command_action(window, row.name);
        const QString source = QString::fromUtf8(row.button);
        // Everything after the first blank, so "Flip H" stays together as one text to translate. A
        // button text without a blank would leave this empty.
        const QString words = translated(source.section(QLatin1Char(' '), 1));
        auto* button = new QPushButton(source.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') + words, &toolbar);
        button->setObjectName(object_name("button_", QString::fromLatin1(row.name)));
        // Assistive tools get the words alone, without the symbol.
        button->setAccessibleName(words);
        const QString tip = translated(row.tip);
        const QKeySequence shortcut = action->shortcut();
        // Undo shows "Undo (Ctrl+Z)" in English, with the keys spelled as the platform does;
        // Resize has no shortcut and shows its tip alone.
        button->setToolTip(shortcut.isEmpty()
                               ? tip
                               : QCoreApplication::translate("Command", "%1 (%2)", "a button's tip and its shortcut")
                                     .arg(tip, shortcut.toString(QKeySequence::NativeText)));
        // The click goes through the action rather than calling run directly, so button, menu
        // entry and shortcut share one path.
        QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
        toolbar.addWidget(button);
    }
}

// Searches the window's children at any depth and returns null when no action has that name, as
// happens before add_command_menus() has run. Case does not matter, because object_name() lowers
// it on both sides.
QAction* command_action(const Quillmere& window, const char* name) {
    return window.findChild<QAction*>(object_name("action_", QString::fromLatin1(name)));
}
