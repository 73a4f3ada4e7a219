// SPDX-License-Identifier: MIT
// What a screen reader and a keyboard user meet: every toolbar button, menu command and
// dialog field has a name to speak, and Tab walks each dialog in reading order.
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolBar>
#include <functional>
#include <memory>

#include "app/quillmere.h"
#include "edit/crop_dialog.h"
#include "edit/dpi_dialog.h"
#include "edit/resize_dialog.h"
#include "info/image_info_dialog.h"
#include "io/batch_window.h"
#include "io/convert_dialog.h"
#include "support.h"

using MakeDialog = std::function<QDialog*(QWidget*)>;
Q_DECLARE_METATYPE(MakeDialog)

namespace {

// What a screen reader speaks for the object.
QString spoken_name(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face != nullptr ? face->text(QAccessible::Name) : QString();
}

QString describe(const QWidget* widget) {
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName() +
           QLatin1Char(' ') + widget->property("text").toString();
}

// The field a focused widget belongs to: the line edit inside a spin box or combo box is
// the box itself to the user.
QWidget* field_of(QWidget* widget) {
    while (widget != nullptr && widget->parentWidget() != nullptr &&
           (qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) != nullptr ||
            qobject_cast<QComboBox*>(widget->parentWidget()) != nullptr))
        widget = widget->parentWidget();
    return widget;
}

// The fields Tab can reach in window: visible, enabled and taking focus from Tab.
QList<QWidget*> tab_fields(QWidget& window) {
    QList<QWidget*> fields;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(&window) || !widget->isEnabled()) continue;
        // Of a group of radio buttons Tab reaches the chosen one; the arrow keys move in it.
        if (const auto* radio = qobject_cast<QRadioButton*>(widget); radio && radio->autoExclusive() && !radio->isChecked())
            continue;
        QWidget* field = field_of(widget);
        if (!fields.contains(field)) fields << field;
    }
    return fields;
}

QRect rect_in(const QWidget& window, const QWidget* widget) {
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

// Reading order: b is on a later line than a (its top at or below a's vertical middle), or on
// the same line further right.
bool reads_after(const QRect& a, const QRect& b) {
    if (b.top() >= a.center().y()) return true;
    const bool same_line = b.top() < a.bottom() && a.top() < b.bottom();
    return same_line && b.left() >= a.right();
}

// The fields in the order Tab visits them from the one with the focus, once round.
QList<QWidget*> tab_walk() {
    QList<QWidget*> visited;
    for (int step = 0; step < 50; ++step) {
        QWidget* now = field_of(QApplication::focusWidget());
        if (now == nullptr || (!visited.isEmpty() && now == visited.front())) break;
        visited << now;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return visited;
}

// The first field in reading order.
QWidget* first_field(QWidget& window, const QList<QWidget*>& fields) {
    QWidget* first = fields.front();
    for (QWidget* field : fields) {
        if (reads_after(rect_in(window, field), rect_in(window, first))) first = field;
    }
    return first;
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

    // Every field of the shown, active window is named; the focus starts on the first in
    // reading order and Tab visits them all once, in that order where line_by_line.
    static void check_fields(QWidget& window, const QString& which, bool line_by_line = true) {
        const QList<QWidget*> fields = tab_fields(window);
        QVERIFY2(!fields.isEmpty(), qPrintable(which));
        for (QWidget* field : fields) {
            QVERIFY2(!spoken_name(field).trimmed().isEmpty(), qPrintable(which + QStringLiteral(": ") + describe(field)));
            // A combo box's name is its value on Linux; what it is comes from its label.
            if (qobject_cast<QComboBox*>(field) != nullptr)
                QVERIFY2(!QAccessible::queryAccessibleInterface(field)->relations(QAccessible::Label).isEmpty(),
                         qPrintable(which + QStringLiteral(": no label for ") + describe(field)));
        }

        QCOMPARE(field_of(QApplication::focusWidget()), first_field(window, fields));
        const QList<QWidget*> walk = tab_walk();
        QCOMPARE(walk.size(), fields.size());
        for (qsizetype i = 1; line_by_line && i < walk.size(); ++i) {
            QVERIFY2(reads_after(rect_in(window, walk[i - 1]), rect_in(window, walk[i])),
                     qPrintable(which + QStringLiteral(": Tab goes from ") + spoken_name(walk[i - 1]) +
                                QStringLiteral(" to ") + spoken_name(walk[i])));
        }
    }

private slots:
    void toolbar_buttons_speak_their_words() {
        const std::unique_ptr<Quillmere> window = shown_window();
        QVERIFY(window);
        const auto* toolbar = window->findChild<QToolBar*>();
        QVERIFY(toolbar);
        const QList<QPushButton*> buttons = toolbar->findChildren<QPushButton*>();
        QVERIFY(buttons.size() >= 12);
        for (QPushButton* button : buttons) {
            // The words after the symbol, and nothing of the symbol.
            const QString name = spoken_name(button);
            QCOMPARE(name, button->text().section(QLatin1Char(' '), 1));
            for (const QChar c : name) QVERIFY2(c.isLetter() || c == QLatin1Char(' '), qPrintable(name));
        }
    }

    void every_menu_command_is_named() {
        const std::unique_ptr<Quillmere> window = shown_window();
        QVERIFY(window);
        // The accessible tree as a screen reader walks it: the bar's entries, each entry's
        // popup menu and its entries, submenus included.
        QList<QAccessibleInterface*> todo{QAccessible::queryAccessibleInterface(window->menuBar())};
        int commands = 0;
        while (!todo.isEmpty()) {
            QAccessibleInterface* node = todo.takeFirst();
            QVERIFY(node);
            if (node->role() == QAccessible::MenuItem) {
                QVERIFY2(!node->text(QAccessible::Name).trimmed().isEmpty(),
                         qPrintable(QStringLiteral("an entry of ") + node->parent()->text(QAccessible::Name)));
                ++commands;
            }
            for (int i = 0; i < node->childCount(); ++i) todo << node->child(i);
        }
        // At least the 4 menus, 2 submenus, 20 commands and Open Recent of today.
        QVERIFY2(commands >= 27, qPrintable(QString::number(commands)));
    }

    void main_window_fields_are_named_in_reading_order() {
        const std::unique_ptr<Quillmere> window = shown_window();
        QVERIFY(window);
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        check_fields(*window, QStringLiteral("main window"));
    }

    // Convert Files is a window of its own beside the main window, walked the same way.
    void convert_files_window_is_named_in_reading_order() {
        const std::unique_ptr<Quillmere> window = shown_window();
        QVERIFY(window);
        QAction* command = window->findChild<QAction*>(QStringLiteral("action_convert_files"));
        QVERIFY(command);
        command->trigger();
        QWidget* batch = window->batch_window;
        QVERIFY(batch);
        QApplication::setActiveWindow(batch);
        QVERIFY(QTest::qWaitForWindowActive(batch));
        // Its two panes side by side (the list, the settings) are read one after the other, not
        // line by line across the window, so only the names and the one visit each are checked.
        check_fields(*batch, QStringLiteral("Convert Files"), false);
    }

    void dialogs_are_named_and_walked_in_reading_order_data() {
        QTest::addColumn<MakeDialog>("make");
        QPixmap picture(400, 300);
        picture.fill(Qt::gray);
        QTest::newRow("Resize") << MakeDialog([](QWidget* p) { return new ResizeDialog(640, 480, p); });
        QTest::newRow("Crop") << MakeDialog([picture](QWidget* p) { return new CropDialog(picture, p); });
        QTest::newRow("DPI") << MakeDialog(
            [](QWidget* p) { return new DPIDialog(plume::RealPair{72, 72}, 640, 480, p); });
        QTest::newRow("Convert to JPEG") << MakeDialog(
            [](QWidget* p) { return new ConvertDialog(QStringLiteral("JPEG"), p); });
        QTest::newRow("Convert to PNG") << MakeDialog(
            [](QWidget* p) { return new ConvertDialog(QStringLiteral("PNG"), p); });
        QTest::newRow("Info") << MakeDialog([](QWidget* p) {
            return new ImageInfoDialog(pattern_image(plume::Mode::RGB, 40, 30), QStringLiteral("/tmp/none.png"), p);
        });
    }

    void dialogs_are_named_and_walked_in_reading_order() {
        QFETCH(MakeDialog, make);
        const std::unique_ptr<Quillmere> window = shown_window();
        QVERIFY(window);
        // As the commands run them: modal, over the main window.
        std::unique_ptr<QDialog> dialog(make(window.get()));
        dialog->setModal(true);
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        check_fields(*dialog, QString::fromLatin1(QTest::currentDataTag()));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
