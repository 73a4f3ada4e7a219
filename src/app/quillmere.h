// SPDX-License-Identifier: MIT
#pragma once
// The main window. It owns the one document for the whole run and every user command is one
// of its methods. The class is declared here once; the command methods are defined in the
// folder of the subsystem they belong to (document/, io/, edit/, info/).
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include <QMainWindow>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QTransform>

#include "build_info.h"
#include "document/display.h"
#include "document/zoom.h"
#include "plume/image.h"

class BatchWindow;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QScrollArea;
class QStatusBar;
class ViewInput;
class ZoomCanvas;
struct EditStep;

inline const QString APP_NAME = QStringLiteral("Quillmere");
inline const QString ORG_NAME = QStringLiteral("Brackenholt");
inline const QString VERSION = QStringLiteral(QUILLMERE_VERSION);

enum class FlipDirection { Horizontal, Vertical };

class Quillmere : public QMainWindow {
    Q_OBJECT

public:
    explicit Quillmere(QWidget* parent = nullptr);

    // ---- document state ----
    // current_image, current_file_path and current_pixmap are all set or all empty.
    std::optional<plume::Image> current_image;
    // The file opened, the name last chosen in Save As (even when that write failed) or the
    // target of the last successful conversion.
    std::optional<QString> current_file_path;
    // Full-size screen form of current_image; only what the label shows is scaled. The
    // full-size QPixmap itself is made on first use of *current_pixmap (document/display.h).
    DisplayPixmap current_pixmap;
    // Start folder of the open dialog.
    QString last_directory;
    std::deque<plume::Image> undo_stack;  // oldest first
    std::deque<plume::Image> redo_stack;  // most recently undone last
    int max_history = 20;
    bool has_unsaved_changes = false;

    // ---- widgets ----
    QScrollArea* scroll_area = nullptr;
    QLabel* image_label = nullptr;
    QStatusBar* status_bar = nullptr;
    // Permanent right-hand part of the status bar: size, mode and zoom of the picture. Timed
    // messages and menu hints replace the status line, never this.
    QLabel* image_facts = nullptr;
    // The Convert Files window, made on first use and kept while the main window lives.
    BatchWindow* batch_window = nullptr;

    // ---- commands: each a row of the table in app/commands.cpp (menu entry, shortcut, button) ----
    void open_image();                           // io/open.cpp
    void save_image();                           // io/save.cpp
    void save_image_as();                        // io/save.cpp
    void convert_format();                       // io/convert.cpp
    void convert_files();                        // io/convert_files.cpp: the batch window
    void close_image();                          // document/history.cpp
    void undo();                                 // document/history.cpp
    void redo();                                 // document/history.cpp
    void rotate_image(int degrees);              // edit/transform.cpp: 90, -90 or 180
    void flip_image(FlipDirection direction);    // edit/transform.cpp
    void resize_image();                         // edit/resize.cpp
    void crop_image();                           // edit/crop.cpp
    void change_dpi();                           // edit/dpi.cpp
    void show_image_info();                      // info/info.cpp
    void show_about();                           // app/about.cpp

    // ---- document routines ----
    // Records a copy of the image before an edit changes it (document/history.cpp).
    void save_to_history();
    // Rebuilds the pixmap, the picture, the title and the status line; never throws: a
    // failure is printed on standard output (document/view.cpp).
    void update_display_from_current_image();
    // Places current_pixmap in the view, fitted to 90 % of it (document/view.cpp).
    void update_image_display();
    // Rewrites the window title and the status line. Throws plume::Error for a resolution
    // that cannot be rounded (document/status.cpp).
    void update_status();
    // Rewrites image_facts from the image and the placed picture, or empties it
    // (document/status.cpp).
    void update_image_facts();
    // Opens the file at path as the new document, with the same errors, icon-frame choice and
    // last-folder move as the Open command; the previous document stays on any failure
    // (io/open.cpp).
    void open_path(const QString& path);

    // ---- recent files and the pictures of the current folder ----
    // Fills File > Open Recent, emptied before, each time it opens (io/recent_menu.cpp).
    void fill_recent_menu(QMenu& menu);
    // View > Next Image and Previous Image: the neighbour in the folder opens as through
    // open_path, after the Close Image question when changes are unsaved (io/next_image.cpp).
    void open_next_image();
    void open_previous_image();
    // Where the folder walk stands when a neighbour failed to open: a file whose header reads
    // but whose pixels are damaged is passed over by the next step instead of stopping it.
    // Holds the document's path it belongs to and the file that failed.
    std::optional<std::pair<QString, QString>> _walk_past;
    // Whether the current image may be left: true when nothing is unsaved, else the Close
    // Image question was answered Yes (document/history.cpp).
    bool confirm_discard_changes();
    // ---- zoom and pan of the view (document/zoom_view.cpp) ----
    // The fitted placement is the view's default, on open, close and whenever no zoom is
    // chosen; a chosen zoom shows the picture on zoom_canvas in image_label's place. Zooms are
    // device pixels per image pixel (100 % shows a photo's own pixels on a 2x screen too).
    void zoom_in();        // View menu; about the view's centre
    void zoom_out();
    void fit_to_window();
    void actual_size();
    // steps zoom steps in (above 0) or out about anchor, a point of the view's viewport.
    void zoom_by_steps(int steps, QPointF anchor);
    // The zoom chosen, keeping the picture point under anchor where it is (within the edges).
    void zoom_to(Zoom zoom, QPointF anchor);
    // The zoom the view shows: the chosen one, or the fitted picture's; 0 with none placed.
    double shown_zoom() const;
    // Said by an edit before its refresh: how the picture's points move (a turn, flip or
    // crop), so that a zoomed view keeps the point under its centre. Without it the point
    // keeps its place relative to the picture's size, which is right for a resize.
    void picture_moved(const QTransform& old_to_new);
    std::optional<Zoom> chosen_zoom;  // none: fitted
    ZoomCanvas* zoom_canvas = nullptr;
    ViewInput* view_input = nullptr;

protected:
    // One image file dropped on the window opens through open_path (io/drop.cpp).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void init_ui();
    void create_menu_bar();
    void create_toolbar();
    void apply_dark_theme();

    // Whether an image is loaded; when none is, shows the warning box, "No image loaded" or
    // the text given, so that a command can simply stop (app/messages.cpp).
    bool _require_image();
    bool _require_image(const QString& missing_text);
    // The error box of a command whose work failed: "Failed to {what}:", a line break and the
    // error's own text (app/messages.cpp).
    void _report_failure(const QString& what, const std::exception& error);
    // The one road of every edit command (edit/edit_step.cpp): with an image loaded, ask (the
    // command's dialog, if it has one) gives the edit, or nothing when the user cancelled;
    // then, inside one error guard, the edit's check, the history push, its operation, its
    // refresh and its message, and a failure there reported by _report_failure.
    void _run_edit(const std::function<std::optional<EditStep>()>& ask);

    // ---- zoom and pan of the view, private part ----
    // document/zoom_view.cpp: the canvas and the mouse on the view; the picture point under a
    // viewport point; which widget the scroll area shows; placing the zoomed picture with
    // point under anchor; keeping the zoom through a refresh.
    void init_zoom_view();
    QPointF _picture_point_at(QPointF viewport_point) const;
    void _show_in_view(QWidget* widget);
    void _place_zoomed(QPointF point, QPointF anchor);
    void _refresh_zoomed();
    // What picture_moved said, for the refresh of the zoomed picture of size before.
    struct PictureMove {
        QTransform old_to_new;
        QSize before;
    };
    std::optional<PictureMove> pending_move;
};
