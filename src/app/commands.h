// SPDX-License-Identifier: MIT
#pragma once
// The window's commands as data. Each row of the table (app/commands.cpp) is one command: the
// one QAction made for it, where it stands in the menus, and its toolbar button, which
// triggers that action. The menus and the toolbar are built from the rows, in their order.
//
// Adding a command is adding its row where its menu entry (and button) should stand:
//   {"zoom_in", "View", Gap::None, QT_TRANSLATE_NOOP("Command", "Zoom In"), "Ctrl++; Ctrl+=", nullptr, nullptr,
//    [](Quillmere& w) { w.zoom_in(); }},
// - the texts shown are marked with QT_TRANSLATE_NOOP("Command", ...) for the translators and
//   translated where they are shown; a button text is its symbol, a blank and the marked
//   word(s), "\U0001F50D " QT_TRANSLATE_NOOP("Command", "Zoom"), so that only the words are
//   translated; a new menu's name goes into MENU_NAMES in app/commands.cpp;
// - several shortcuts are separated by "; "; the first is the one the menu shows;
// - a menu name not used by the rows above opens a new menu after theirs ("View" between
//   "Edit" and "Help" goes with the rows between theirs);
// - "Edit/Rotate" puts the entry into the submenu "Rotate" of "Edit", which stands where its
//   first row does;
// - a submenu whose entries are made when it opens (a list of recent files) has no run and
//   a fill, which is given the emptied menu each time it opens:
//   {"open_recent", "File", Gap::None, QT_TRANSLATE_NOOP("Command", "Open Recent"), nullptr, nullptr, nullptr, nullptr,
//    [](Quillmere& w, QMenu& menu) { w.fill_recent_menu(menu); }},
// Tests and later features find an action by its object name, "action_" and the row's name.
#include <span>

#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class Quillmere;

// A separator before a row: in its menu (before the submenu, for a submenu's first row),
// before its button, or both.
enum class Gap { None, Menu, Toolbar, Both };

struct Command {
    const char* name;       // "open": the action is "action_open", the button "button_open"
    const char* menu;       // "File", or "Edit/Rotate" for a submenu
    Gap gap;
    const char* text;       // the menu entry, untranslated
    const char* shortcuts;  // "Ctrl+O", several as "Ctrl++; Ctrl+="; nullptr for none
    const char* button;     // the toolbar text, a symbol, a blank and the word(s); nullptr for no button
    const char* tip;        // the button's tooltip, untranslated, to which the shortcut is added
    void (*run)(Quillmere& window);
    void (*fill)(Quillmere& window, QMenu& menu) = nullptr;  // a submenu made when it opens
};

// The main window's commands.
std::span<const Command> window_commands();

// Makes each row's action, owned by window, and its menu entry on bar (menus and submenus
// are made as the rows name them).
void add_command_menus(Quillmere& window, QMenuBar& bar, std::span<const Command> rows);
// Adds the buttons of the rows that have one, each triggering its row's action (made by
// add_command_menus before). The accessible name is the word(s) alone, so that a screen
// reader does not read out the symbol; the tooltip names the shortcut the action carries.
void add_command_buttons(Quillmere& window, QToolBar& toolbar, std::span<const Command> rows);

// The action of the row of that name, or nullptr.
QAction* command_action(const Quillmere& window, const char* name);
