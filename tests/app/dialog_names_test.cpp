// SPDX-License-Identifier: MIT
// Every control a user can reach in the dialogs carries a name for screen readers, as the
// main window's toolbar buttons do.
#include <QComboBox>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <memory>

#include "edit/crop_dialog.h"
#include "edit/dpi_dialog.h"
#include "edit/resize_dialog.h"
#include "info/image_info_dialog.h"
#include "io/convert_dialog.h"
#include "support.h"

// Builds five dialogs without showing them and fails if a button, spin box or combo box in one has
// an empty accessible name. unnamed() walks the widget tree of one dialog and returns a text for
// each control that falls short, and the test slot joins these into its failure message. The slot
// stops at the first dialog with gaps, so the dialogs after it go unchecked in that run.
class DialogNamesTest : public QObject {
    Q_OBJECT

    static QStringList unnamed(const QWidget& dialog) {
        QStringList missing;
        for (QWidget* control : dialog.findChildren<QWidget*>()) {
            // The casts test base classes, so subclasses such as check boxes count too. Labels,
            // frames and the line edit inside a spin box match none of them.
            const bool reachable = qobject_cast<QAbstractButton*>(control) != nullptr ||
                                   qobject_cast<QAbstractSpinBox*>(control) != nullptr ||
                                   qobject_cast<QComboBox*>(control) != nullptr;
            if (reachable && control->accessibleName().isEmpty())
                missing << QString::fromLatin1(control->metaObject()->className()) + QLatin1Char(' ') +
                               control->property("text").toString();
        }
        return missing;
    }

private slots:
    void every_control_is_named() {
        QPixmap picture(40, 30);
        picture.fill(Qt::gray);
        const plume::Image image = pattern_image(plume::Mode::RGB, 40, 30);
        std::vector<std::pair<const char*, std::unique_ptr<QWidget>>> dialogs;
        dialogs.emplace_back("Resize", std::make_unique<ResizeDialog>(40, 30));
        dialogs.emplace_back("DPI", std::make_unique<DPIDialog>(plume::RealPair{72, 72}, 40, 30));
        dialogs.emplace_back("Crop", std::make_unique<CropDialog>(picture));
        dialogs.emplace_back("Convert", std::make_unique<ConvertDialog>(QStringLiteral("JPEG")));
        dialogs.emplace_back("Info", std::make_unique<ImageInfoDialog>(image, QStringLiteral("/tmp/none.png")));
        for (const auto& [name, dialog] : dialogs) {
            const QStringList missing = unnamed(*dialog);
            QVERIFY2(missing.isEmpty(), qPrintable(QString::fromLatin1(name) + QStringLiteral(": ") + missing.join(", ")));
        }
    }
};

QTEST_MAIN(DialogNamesTest)
#include "dialog_names_test.moc"
