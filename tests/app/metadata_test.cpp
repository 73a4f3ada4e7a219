// SPDX-License-Identifier: MIT
// Camera data through the window: a photo opened, turned and saved or converted keeps its
// camera facts, now true to the pixels, as exiftool reads them.
#include <QComboBox>
#include <QDialog>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/quillmere.h"
#include "io/convert_dialog.h"
#include "support.h"

namespace {

template <typename T>
T* named(QWidget* parent, const QString& accessible_name) {
    for (T* child : parent->findChildren<T*>()) {
        if (child->accessibleName() == accessible_name) return child;
    }
    return nullptr;
}

// Picks a format in the Convert dialog and presses OK.
ModalScript::Step convert_to(const QString& format) {
    return [format](QWidget* widget) {
        auto* dialog = qobject_cast<ConvertDialog*>(widget);
        auto* combo = dialog != nullptr ? named<QComboBox>(dialog, QStringLiteral("Convert to")) : nullptr;
        auto* ok = dialog != nullptr ? named<QPushButton>(dialog, QStringLiteral("OK")) : nullptr;
        if (combo == nullptr || ok == nullptr || combo->findText(format) < 0) {
            qWarning("convert_to: not the Convert dialog, or no such format");
            if (auto* other = qobject_cast<QDialog*>(widget)) other->reject();
            return;
        }
        combo->setCurrentIndex(combo->findText(format));
        QTest::mouseClick(ok, Qt::LeftButton);
    };
}

// exiftool's "Tag: value" lines for a file.
QString exiftool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("exiftool"), arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

class MetadataTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Quillmere> window;

private slots:
    void init() {
        QVERIFY(dir.isValid());
        if (exiftool({QStringLiteral("-ver")}).isEmpty()) QSKIP("exiftool not installed");
        window = shown_window();
        QVERIFY(window);
    }
    void cleanup() { window.reset(); }

    void save_and_convert_keep_the_camera_facts() {
        // A 40x30 photo stored on its side (Orientation 6) with camera facts, GPS and pixel
        // dimensions of the camera's full frame, which no longer hold.
        const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
        write_image(pattern_image(plume::Mode::RGB, 40, 30), photo);
        exiftool({QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Make=Corvid Optics"),
                  QStringLiteral("-Model=CX-7"), QStringLiteral("-Orientation#=6"),
                  QStringLiteral("-GPSLatitude=48.8566"), QStringLiteral("-GPSLatitudeRef=N"),
                  QStringLiteral("-ExifImageWidth=4000"), QStringLiteral("-ExifImageHeight=3000"), photo});
        open_file(*window, photo);
        QCOMPARE(window->current_image->width(), 30);  // opened upright

        // A user turn on top: the pixels are stored as seen, so the file says Orientation 1.
        find_action(*window, QStringLiteral("Rotate 90° Clockwise"))->trigger();
        const QString saved = dir.filePath(QStringLiteral("saved.png"));
        {
            ModalScript script({choose_file(saved)});
            find_action(*window, QStringLiteral("Save As..."))->trigger();
            QVERIFY(script.done());
        }
        const QStringList tags{QStringLiteral("-n"), QStringLiteral("-S"), QStringLiteral("-Make"),
                               QStringLiteral("-Model"), QStringLiteral("-IFD0:Orientation"),
                               QStringLiteral("-ExifImageWidth"), QStringLiteral("-ExifImageHeight"),
                               QStringLiteral("-GPSLatitude")};
        const QString after_save = exiftool(tags + QStringList{saved});
        for (const char* line : {"Make: Corvid Optics", "Model: CX-7", "Orientation: 1", "ExifImageWidth: 40",
                                 "ExifImageHeight: 30", "GPSLatitude: 48.8566"}) {
            QVERIFY2(after_save.contains(QLatin1String(line)), qPrintable(after_save));
        }

        const QString converted = dir.filePath(QStringLiteral("converted.webp"));
        {
            ModalScript script({convert_to(QStringLiteral("WEBP")), choose_file(converted)});
            find_action(*window, QStringLiteral("Convert Format..."))->trigger();
            QVERIFY(script.done());
        }
        const QString after_convert = exiftool(tags + QStringList{converted});
        for (const char* line : {"Make: Corvid Optics", "Model: CX-7", "Orientation: 1", "GPSLatitude: 48.8566"}) {
            QVERIFY2(after_convert.contains(QLatin1String(line)), qPrintable(after_convert));
        }
    }
};

QTEST_MAIN(MetadataTest)
#include "metadata_test.moc"
