// SPDX-License-Identifier: MIT
// Construction of the main window: the widgets, and the menu bar and the toolbar from the
// table of commands (app/commands.h). The commands themselves live with their subsystems.
#include "app/quillmere.h"

#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/commands.h"
#include "app/icon.h"
#include "document/view.h"

// Builds the main window and connects its menu entries and toolbar buttons to the window's own
// command methods. The constructor creates the widgets first, then applies the theme, and last
// turns on file drops and sets the icon. A menu choice or a click runs a small lambda that calls
// one command, so both routes end in the same method. Shortcuts are active through the menu
// actions alone; the toolbar only quotes them in its tooltips, so a changed shortcut must be
// edited in both places.
Quillmere::Quillmere(QWidget* parent) : QMainWindow(parent), last_directory(QDir::homePath()) {
    init_ui();
    apply_dark_theme();
    setAcceptDrops(true);
    setWindowIcon(app_icon());
}

void Quillmere::init_ui() {
    setWindowTitle(QStringLiteral("%1 - %2").arg(APP_NAME, ORG_NAME));
    setGeometry(100, 100, 1024, 768);
    setMinimumSize(800, 600);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);

    create_menu_bar();
    create_toolbar();

    scroll_area = new QScrollArea(central);
    scroll_area->setAlignment(Qt::AlignCenter);
    scroll_area->setWidgetResizable(true);

    scroll_area->setAccessibleName(tr("Picture"));

    image_label = new QLabel(tr(NO_IMAGE_TEXT));
    image_label->setAlignment(Qt::AlignCenter);
    image_label->setStyleSheet(QString::fromUtf8(PLACEHOLDER_STYLE));
    scroll_area->setWidget(image_label);
    // setWidget() turns on the label's own background fill, which would paint the light
    // palette colour over the scroll area's dark one from the style sheet.
    image_label->setAutoFillBackground(false);
    layout->addWidget(scroll_area);
    init_zoom_view();

    status_bar = new QStatusBar(this);
    setStatusBar(status_bar);
    status_bar->showMessage(tr("Ready"));
    image_facts = new QLabel(status_bar);
    // A style sheet's colour does not pass to child widgets: without its own, the label keeps
    // the palette's dark text on the dark status bar.
    image_facts->setStyleSheet(QStringLiteral("QLabel { color: #ffffff; }"));
    status_bar->addPermanentWidget(image_facts);
}

void Quillmere::create_menu_bar() { add_command_menus(*this, *menuBar(), window_commands()); }

// The View menu: zoom commands, each action named so tests can find it.
void Quillmere::create_toolbar() {
    auto* toolbar = new QToolBar(this);
    toolbar->setMovable(false);
    addToolBar(toolbar);
    add_command_buttons(*this, *toolbar, window_commands());
}
