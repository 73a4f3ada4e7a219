// SPDX-License-Identifier: MIT
#pragma once
// What every GUI test of the program needs: answering modal dialogs the way a user does,
// finding the window's actions and buttons, and fixture images written with Plume.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "../raster/corpus.h"
#include "plume/file.h"
#include "plume/image.h"

// At the start of a test slot that needs a corpus file or folder (relative to the corpus, or
// absolute): skips it when the path is missing, or fails it, naming the path, when the build
// requires the corpus (QUILLMERE_REQUIRE_CORPUS).
#define QREQUIRE_CORPUS_PATH(relative)                                                  \
    do {                                                                                \
        const std::string missing_corpus_ = ::testutil::corpus_missing(relative);       \
        if (!missing_corpus_.empty()) {                                                 \
            if (::testutil::kCorpusRequired) QFAIL(missing_corpus_.c_str());            \
            QSKIP(missing_corpus_.c_str());                                             \
        }                                                                               \
    } while (0)

class QAction;
class QPushButton;
class QWidget;
class Quillmere;

// What a test saw of one modal widget it answered.
struct SeenModal {
    QString class_name;  // "QMessageBox", "QFileDialog", ...
    QString title;
    QString text;        // a message box's text; empty for other dialogs
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // File dialogs: the folder shown, the name proposed, the filters offered.
    QString directory;
    QString proposed_name;
    QStringList filters;
};

// Answers the modal widgets that come up while it lives, one step each, in order. It polls
// QApplication::activeModalWidget() from a timer, so it works inside the nested event loop of
// exec(). A modal widget beyond the last step is rejected and recorded, so that an unexpected
// box shows up in seen() instead of hanging the test. When scripts overlap, the newest one
// answers.
class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;
    explicit ModalScript(std::vector<Step> steps);
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    const std::vector<SeenModal>& seen() const { return seen_; }
    // Whether every step was used and nothing unexpected came up.
    bool done() const { return seen_.size() == steps_.size(); }

private:
    void poll();

    std::vector<Step> steps_;
    std::vector<SeenModal> seen_;
    std::vector<QPointer<QWidget>> answered_;  // a file dialog is still up after its own question
    QTimer timer_;
    ModalScript* outer_;
    static ModalScript* newest_;
};

// Steps: press a message box's button; type a path into a file dialog and accept it; cancel.
ModalScript::Step press(QMessageBox::StandardButton button);
ModalScript::Step choose_file(const QString& path);
ModalScript::Step cancel();

// A new main window, shown and exposed on screen, or nullptr when it never got exposed.
std::unique_ptr<Quillmere> shown_window();

// The window's menu action with this text (fails the test through QVERIFY at the caller when null).
QAction* find_action(const QWidget& window, const QString& text);
// The toolbar button with this accessible name.
QPushButton* find_button(const QWidget& window, const QString& accessible_name);
// Clicks a toolbar button with the mouse.
void click_button(const QWidget& window, const QString& accessible_name);

// Runs "Open..." and answers the file dialog with path. Returns what came up after it
// (the dialog itself is seen()[0]).
std::vector<SeenModal> open_file(Quillmere& window, const QString& path,
                                 std::vector<ModalScript::Step> then = {});

// An image whose every pixel differs from the others, so moved pixels can be traced:
// red = x, green = y, blue = x + y (mod 256) for "RGB"; "RGBA" adds alpha = 255.
plume::Image pattern_image(plume::Mode mode, int width, int height);
// Alternate black and white grey pixels: any softening, or a grid one device pixel off, shows
// in it at once.
plume::Image checker(int width, int height);
// One colour per band (0..255) everywhere.
plume::Image solid_image(plume::Mode mode, int width, int height, std::vector<std::uint8_t> bands);
// The bands of pixel (x, y).
std::vector<std::uint8_t> pixel(const plume::Image& image, int x, int y);

// Writes an image with Plume.
void write_image(const plume::Image& image, const QString& path, const plume::SaveOptions& options = {});
plume::Image read_image(const QString& path);
QByteArray file_bytes(const QString& path);
