// SPDX-License-Identifier: MIT
#include "support.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/quillmere.h"
#include "plume/mode.h"

// Answers modal dialogs from inside their own event loops and supplies the widget lookups and
// images the GUI tests share. A script puts itself in newest_ and polls; each new modal widget is
// recorded in seen_ and given the next step, which press, choose_file or cancel built. It must
// exist before the command that opens a dialog is triggered, because that call returns only once
// the dialog is answered. open_file shows the whole sequence.
ModalScript* ModalScript::newest_ = nullptr;

// outer_ takes the old newest_ before the body replaces it, which links overlapping scripts into a
// stack.
ModalScript::ModalScript(std::vector<Step> steps) : steps_(std::move(steps)), outer_(newest_) {
    newest_ = this;
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

ModalScript::~ModalScript() {
    timer_.stop();
    // Hands polling back to the script underneath, so scripts must be destroyed in reverse order
    // of creation, as nested locals are.
    newest_ = outer_;
}

void ModalScript::poll() {
    if (newest_ != this) return;
    QWidget* widget = QApplication::activeModalWidget();
    if (widget == nullptr || !widget->isVisible()) return;
    // A widget stays active for several ticks until its step closes it, and would otherwise use up
    // one step per tick. The QPointer turns null on destruction, so a later widget at the same
    // address still counts as new.
    for (const QPointer<QWidget>& done : answered_) {
        if (done.data() == widget) return;
    }
    answered_.emplace_back(widget);

    SeenModal seen;
    seen.class_name = QString::fromLatin1(widget->metaObject()->className());
    seen.title = widget->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        seen.text = box->text();
        seen.icon = box->icon();
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
        seen.directory = dialog->directory().absolutePath();
        if (auto* name_edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            seen.proposed_name = name_edit->text();
        seen.filters = dialog->nameFilters();
    }
    // The index is taken before the push. With one step, the first widget gets steps_[0]; a second
    // has index 1, gets cancel() and makes done() false, as 2 != 1.
    const std::size_t index = seen_.size();
    seen_.push_back(seen);

    // Answer from a fresh event rather than from inside this timer's slot: a step may open
    // a nested modal widget (the file dialog's overwrite question), and this timer must be
    // free to fire for it.
    Step step = index < steps_.size() ? steps_[index] : cancel();
    QPointer<QWidget> target(widget);
    // The lambda owns a copy of the step, so it does not need this script to be alive when it
    // runs.
    QTimer::singleShot(0, widget, [step, target] {
        if (target) step(target.data());
    });
}

ModalScript::Step press(QMessageBox::StandardButton button) {
    return [button](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        QAbstractButton* target = box != nullptr ? box->button(button) : nullptr;
        if (target == nullptr) {
            qWarning("press: no such button on the modal widget");
            // Rejecting ends the dialog's exec(); a bare return would leave the test hanging
            // there.
            if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
            return;
        }
        target->click();
    };
}

ModalScript::Step choose_file(const QString& path) {
    return [path](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        // Qt's own widget-based file dialog has a line edit of this name; a native dialog offers
        // no such child.
        auto* name_edit = dialog != nullptr ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (name_edit == nullptr) {
            qWarning("choose_file: the modal widget is not a file dialog");
            if (auto* other = qobject_cast<QDialog*>(widget)) other->reject();
            return;
        }
        // Type the path, then press the dialog's Open or Save button, as a user would.
        name_edit->setText(path);
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QPushButton* accept = nullptr;
        for (QAbstractButton* button : buttons != nullptr ? buttons->buttons() : QList<QAbstractButton*>()) {
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) accept = qobject_cast<QPushButton*>(button);
        }
        // Clicking a disabled button does nothing, so the dialog would stay open for good.
        if (accept == nullptr || !accept->isEnabled()) {
            qWarning("choose_file: the file dialog's accept button is missing or disabled");
            dialog->reject();
            return;
        }
        accept->click();
    };
}

ModalScript::Step cancel() {
    return [](QWidget* widget) {
        if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
        else widget->close();
    };
}

std::unique_ptr<Quillmere> shown_window() {
    auto window = std::make_unique<Quillmere>();
    window->show();
    // On a timeout the local window is destroyed here and the caller gets null, which it has to
    // check.
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
}

QAction* find_action(const QWidget& window, const QString& text) {
    // The search is recursive, so actions in submenus are found too. The text must match exactly,
    // and the first match wins.
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

QPushButton* find_button(const QWidget& window, const QString& accessible_name) {
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->accessibleName() == accessible_name) return button;
    }
    return nullptr;
}

void click_button(const QWidget& window, const QString& accessible_name) {
    QPushButton* button = find_button(window, accessible_name);
    if (button == nullptr) {
        QTest::qFail(qPrintable(QStringLiteral("no button ") + accessible_name), __FILE__, __LINE__);
        // qFail only records the failure and does not leave the function, so this return keeps the
        // null button from being clicked.
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

std::vector<SeenModal> open_file(Quillmere& window, const QString& path, std::vector<ModalScript::Step> then) {
    std::vector<ModalScript::Step> steps{choose_file(path)};
    steps.insert(steps.end(), then.begin(), then.end());
    ModalScript script(std::move(steps));
    find_action(window, QStringLiteral("Open..."))->trigger();
    // seen() is copied into the result before the local script goes away.
    return script.seen();
}

plume::Image checker(int width, int height) {
    plume::Image image(plume::Mode::L, width, height);
    std::uint8_t* p = image.mutable_data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) *p++ = (x + y) % 2 ? 255 : 0;
    return image;
}

plume::Image pattern_image(plume::Mode mode, int width, int height) {
    plume::Image image(mode, width, height);
    const int bands = plume::band_count(mode);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutable_row(y);
        for (int x = 0; x < width; ++x) {
            // For three bands the pixel at (200, 100) becomes 200, 100, 44, since 300 wraps at
            // 256. With one band, (3, 2) gives 3 + 14 = 17.
            std::uint8_t* p = row + static_cast<std::size_t>(x) * bands;
            if (bands == 1) {
                p[0] = static_cast<std::uint8_t>(x + 7 * y);
                continue;
            }
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y);
            if (bands == 4) p[3] = 255;
        }
    }
    return image;
}

plume::Image solid_image(plume::Mode mode, int width, int height, std::vector<std::uint8_t> bands) {
    plume::Image image(mode, width, height);
    const std::size_t count = bands.size();
    std::uint8_t* data = image.mutable_data();
    // Cycles through the values: with {10, 20, 30}, byte 4 gets bands[1] = 20. The list needs one
    // value per band and must not be empty, since its size is the divisor.
    for (std::size_t i = 0; i < image.byte_size(); ++i) data[i] = bands[i % count];
    return image;
}

std::vector<std::uint8_t> pixel(const plume::Image& image, int x, int y) {
    const std::size_t size = image.pixel_bytes();
    const std::uint8_t* p = image.row(y) + static_cast<std::size_t>(x) * size;
    return std::vector<std::uint8_t>(p, p + size);
}

void write_image(const plume::Image& image, const QString& path, const plume::SaveOptions& options) {
    // encodeName gives the 8-bit form Qt itself uses for file names, so a non-ASCII path reaches
    // the same file through both libraries.
    plume::save(image, QFile::encodeName(path).toStdString(), options);
}

plume::Image read_image(const QString& path) { return plume::load(QFile::encodeName(path).toStdString()); }

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives the same result as an empty one.
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}
