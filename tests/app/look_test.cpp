// SPDX-License-Identifier: MIT
// The application-wide dark look: what no style sheet reaches must still be dark.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QToolTip>

#include "app/look.h"

namespace {

bool dark(const QColor& colour) { return colour.lightness() < 80; }
bool light(const QColor& colour) { return colour.lightness() > 180; }

}  // namespace

class LookTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { apply_dark_look(*qApp); }

    // A message box, Qt's own file dialog, a scroll bar and a tooltip as they are painted.
    void standard_widgets_are_dark_with_light_text() {
        QVERIFY(QApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
        QMessageBox box(QMessageBox::Question, QStringLiteral("Close Image"), QStringLiteral("Close?"),
                        QMessageBox::Yes | QMessageBox::No);
        QVERIFY(dark(box.grab().toImage().pixelColor(2, 2)));
        QVERIFY(light(box.palette().color(QPalette::WindowText)));
        QFileDialog dialog;
        QVERIFY(dark(dialog.grab().toImage().pixelColor(2, 2)));
        QScrollBar bar(Qt::Vertical);
        bar.resize(16, 200);
        QVERIFY(dark(bar.grab().toImage().pixelColor(8, 100)));
        QVERIFY(dark(QToolTip::palette().color(QPalette::ToolTipBase)));
        QVERIFY(light(QToolTip::palette().color(QPalette::ToolTipText)));
    }

    // The toolbar's overflow chevron must stand out on the dark bar.
    void toolbar_chevron_is_light() {
        const QImage icon = QApplication::style()
                                ->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)
                                .pixmap(16, 16)
                                .toImage();
        int light_pixels = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QColor c = icon.pixelColor(x, y);
                if (c.alpha() > 128 && light(c)) ++light_pixels;
            }
        }
        QVERIFY(light_pixels > 10);
    }
};

QTEST_MAIN(LookTest)
#include "look_test.moc"
