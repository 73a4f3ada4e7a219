// SPDX-License-Identifier: MIT
// Construction of the main window: the widgets, the menu bar and the toolbar. The commands
// themselves live with their subsystems.
#include "app/quillmere.h"

#include <QAction>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/icon.h"
#include "document/view.h"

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

    image_label = new QLabel(QString::fromUtf8(NO_IMAGE_TEXT));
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
    status_bar->showMessage(QStringLiteral("Ready"));
    image_facts = new QLabel(status_bar);
    status_bar->addPermanentWidget(image_facts);
}

namespace {

// Adds an action owned by the window; an empty shortcut means none.
template <typename Slot>
QAction* add_action(QMenu* menu, QObject* owner, const QString& text, const char* shortcut, Slot slot) {
    auto* action = new QAction(text, owner);
    if (shortcut != nullptr) action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    QObject::connect(action, &QAction::triggered, owner, slot);
    menu->addAction(action);
    return action;
}

}  // namespace

void Quillmere::create_menu_bar() {
    QMenuBar* bar = menuBar();

    QMenu* file_menu = bar->addMenu(QStringLiteral("File"));
    add_action(file_menu, this, QStringLiteral("Open..."), "Ctrl+O", [this] { open_image(); });
    add_action(file_menu, this, QStringLiteral("Save"), "Ctrl+S", [this] { save_image(); });
    add_action(file_menu, this, QStringLiteral("Save As..."), "Ctrl+Shift+S", [this] { save_image_as(); });
    file_menu->addSeparator();
    add_action(file_menu, this, QStringLiteral("Close Image"), "Ctrl+W", [this] { close_image(); });
    file_menu->addSeparator();
    // No question here, whatever is unsaved: only Close Image asks.
    add_action(file_menu, this, QStringLiteral("Exit"), "Ctrl+Q", [this] { close(); });

    QMenu* edit_menu = bar->addMenu(QStringLiteral("Edit"));
    add_action(edit_menu, this, QStringLiteral("Undo"), "Ctrl+Z", [this] { undo(); });
    add_action(edit_menu, this, QStringLiteral("Redo"), "Ctrl+Y", [this] { redo(); });
    edit_menu->addSeparator();
    QMenu* rotate_menu = edit_menu->addMenu(QStringLiteral("Rotate"));
    add_action(rotate_menu, this, QStringLiteral("Rotate 90° Clockwise"), "Ctrl+R", [this] { rotate_image(90); });
    add_action(rotate_menu, this, QStringLiteral("Rotate 90° Counter-Clockwise"), "Ctrl+Shift+R",
               [this] { rotate_image(-90); });
    add_action(rotate_menu, this, QStringLiteral("Rotate 180°"), nullptr, [this] { rotate_image(180); });
    QMenu* flip_menu = edit_menu->addMenu(QStringLiteral("Flip"));
    add_action(flip_menu, this, QStringLiteral("Flip Horizontal"), "Ctrl+H",
               [this] { flip_image(FlipDirection::Horizontal); });
    add_action(flip_menu, this, QStringLiteral("Flip Vertical"), "Ctrl+Shift+H",
               [this] { flip_image(FlipDirection::Vertical); });
    edit_menu->addSeparator();
    add_action(edit_menu, this, QStringLiteral("Resize..."), nullptr, [this] { resize_image(); });
    add_action(edit_menu, this, QStringLiteral("Crop..."), nullptr, [this] { crop_image(); });
    edit_menu->addSeparator();
    add_action(edit_menu, this, QStringLiteral("Change DPI..."), nullptr, [this] { change_dpi(); });
    add_action(edit_menu, this, QStringLiteral("Convert Format..."), nullptr, [this] { convert_format(); });

    create_view_menu(bar);

    QMenu* help_menu = bar->addMenu(QStringLiteral("Help"));
    add_action(help_menu, this, QStringLiteral("Image Information"), "Ctrl+I", [this] { show_image_info(); });
    help_menu->addSeparator();
    add_action(help_menu, this, QStringLiteral("About"), nullptr, [this] { show_about(); });
}

// The View menu: zoom commands, each action named so tests can find it.
void Quillmere::create_view_menu(QMenuBar* bar) {
    QMenu* view_menu = bar->addMenu(QStringLiteral("View"));
    QAction* zoom_in_action = add_action(view_menu, this, QStringLiteral("Zoom In"), "Ctrl++", [this] { zoom_in(); });
    // Ctrl+= too: the key that carries + without Shift on many keyboards.
    zoom_in_action->setShortcuts({QKeySequence(QStringLiteral("Ctrl++")), QKeySequence(QStringLiteral("Ctrl+="))});
    zoom_in_action->setObjectName(QStringLiteral("action_zoom_in"));
    add_action(view_menu, this, QStringLiteral("Zoom Out"), "Ctrl+-", [this] { zoom_out(); })
        ->setObjectName(QStringLiteral("action_zoom_out"));
    add_action(view_menu, this, QStringLiteral("Fit to Window"), "Ctrl+0", [this] { fit_to_window(); })
        ->setObjectName(QStringLiteral("action_fit_to_window"));
    add_action(view_menu, this, QStringLiteral("Actual Size"), "Ctrl+1", [this] { actual_size(); })
        ->setObjectName(QStringLiteral("action_actual_size"));
}

void Quillmere::create_toolbar() {
    auto* toolbar = new QToolBar(this);
    toolbar->setMovable(false);
    addToolBar(toolbar);

    // The accessible name is the word alone, so a screen reader does not read out the symbol.
    // The tooltip names the command and the shortcut its menu entry carries, if any.
    auto add_button = [this, toolbar](const QString& symbol, const QString& word, const QString& command,
                                      const char* shortcut, auto slot) {
        auto* button = new QPushButton(symbol + QLatin1Char(' ') + word, toolbar);
        button->setAccessibleName(word);
        button->setToolTip(shortcut == nullptr ? command
                                               : QStringLiteral("%1 (%2)").arg(
                                                     command, QKeySequence(QString::fromLatin1(shortcut))
                                                                  .toString(QKeySequence::NativeText)));
        connect(button, &QPushButton::clicked, this, slot);
        toolbar->addWidget(button);
    };

    add_button(QStringLiteral("\U0001F4C2"), QStringLiteral("Open"), QStringLiteral("Open an image"), "Ctrl+O",
               [this] { open_image(); });
    add_button(QStringLiteral("\U0001F4BE"), QStringLiteral("Save"), QStringLiteral("Save"), "Ctrl+S",
               [this] { save_image(); });
    add_button(QStringLiteral("\u2716\uFE0F"), QStringLiteral("Close"), QStringLiteral("Close the image"), "Ctrl+W",
               [this] { close_image(); });
    toolbar->addSeparator();
    add_button(QStringLiteral("\u21B6"), QStringLiteral("Undo"), QStringLiteral("Undo"), "Ctrl+Z", [this] { undo(); });
    add_button(QStringLiteral("\u21B7"), QStringLiteral("Redo"), QStringLiteral("Redo"), "Ctrl+Y", [this] { redo(); });
    toolbar->addSeparator();
    add_button(QStringLiteral("\u21BB"), QStringLiteral("Rotate"), QStringLiteral("Rotate 90° clockwise"), "Ctrl+R",
               [this] { rotate_image(90); });
    add_button(QStringLiteral("\u21C4"), QStringLiteral("Flip H"), QStringLiteral("Flip horizontally"), "Ctrl+H",
               [this] { flip_image(FlipDirection::Horizontal); });
    toolbar->addSeparator();
    add_button(QStringLiteral("\U0001F4D0"), QStringLiteral("Resize"), QStringLiteral("Resize the image"), nullptr,
               [this] { resize_image(); });
    add_button(QStringLiteral("\u2702\uFE0F"), QStringLiteral("Crop"), QStringLiteral("Crop the image"), nullptr,
               [this] { crop_image(); });
    toolbar->addSeparator();
    add_button(QStringLiteral("\U0001F50D"), QStringLiteral("DPI"), QStringLiteral("Change the resolution (DPI)"),
               nullptr, [this] { change_dpi(); });
    add_button(QStringLiteral("\U0001F504"), QStringLiteral("Convert"), QStringLiteral("Convert to another format"),
               nullptr, [this] { convert_format(); });
    toolbar->addSeparator();
    add_button(QStringLiteral("\u2139\uFE0F"), QStringLiteral("Info"), QStringLiteral("Image information"), "Ctrl+I",
               [this] { show_image_info(); });
}
