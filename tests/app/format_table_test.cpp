// SPDX-License-Identifier: MIT
// The window's lists of formats: the exact texts of the Convert Format table and of the open
// and Save As filters, and their agreement with Plume's capability table, from which they are
// made (and with the fuzzing script's cases).
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "io/convert_rules.h"
#include "io/format_lists.h"
#include "plume/formats.h"

namespace {

QStringList plume_extensions(const QString& name) {
    QStringList extensions;
    for (const std::string& extension : plume::find_format(name.toStdString())->extensions)
        extensions << QString::fromStdString(extension);
    return extensions;
}

// The extensions, with their dots, that a filter such as "Images (*.png *.jpg)" names.
QStringList filter_extensions(const QString& filter) {
    const qsizetype open = filter.indexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    QStringList extensions;
    for (const QString& pattern : filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        extensions << pattern.mid(1);  // "*.png" -> ".png"
    return extensions;
}

}  // namespace

class FormatTableTest : public QObject {
    Q_OBJECT

private slots:
    // The texts the user sees, to the letter.
    void texts_are_exact() {
        QCOMPARE(open_dialog_filter(),
                 QStringLiteral("Image Files (*.png *.jpg *.jpeg *.gif *.bmp *.tiff *.tif *.ico *.icns *.webp *.heic "
                                "*.heif *.avif *.jxl);;All Files (*.*)"));
        QCOMPARE(save_as_dialog_filter(),
                 QStringLiteral("PNG (*.png);;JPEG (*.jpg *.jpeg);;GIF (*.gif);;BMP (*.bmp);;TIFF (*.tiff *.tif);;"
                                "ICO (*.ico);;ICNS (*.icns);;WebP (*.webp);;All Files (*.*)"));
        QStringList table;
        for (const SupportedFormat& format : SUPPORTED_FORMATS)
            table << format.name + QLatin1Char(' ') + format.extensions.join(QLatin1Char(' '));
        QCOMPARE(table, (QStringList{"JPEG .jpg .jpeg", "PNG .png", "GIF .gif", "BMP .bmp", "TIFF .tiff .tif",
                                     "ICO .ico", "ICNS .icns", "WEBP .webp"}));
        QCOMPARE(convert_filter(*find_supported_format(QStringLiteral("JPEG"))),
                 QStringLiteral("JPEG (*.jpg *.jpeg);;All Files (*.*)"));
        QCOMPARE(convert_filter(*find_supported_format(QStringLiteral("ICNS"))),
                 QStringLiteral("ICNS (*.icns);;All Files (*.*)"));
        QStringList with_quality;
        for (const SupportedFormat& format : SUPPORTED_FORMATS) {
            if (takes_quality(format.name)) with_quality << format.name;
        }
        QCOMPARE(with_quality, (QStringList{"JPEG", "WEBP"}));
        QVERIFY(!takes_quality(QStringLiteral("AVIF")));  // not one of the eight
    }

    // Plume reads and writes each of the eight here, and the window takes its extensions as
    // Plume has them (the first is the one a converted file gets).
    void eight_formats_are_plumes() {
        for (const SupportedFormat& format : SUPPORTED_FORMATS) {
            const plume::Format* entry = plume::find_format(format.name.toStdString());
            QVERIFY2(entry != nullptr, qPrintable(format.name));
            QVERIFY2(entry->reads && entry->writes && entry->encoder_present(), qPrintable(format.name));
            QCOMPARE(format.extensions, plume_extensions(format.name));
            QCOMPARE(format.takes_quality, entry->quality);
        }
    }

    // A format Plume reads is never hidden from the open dialog, and the dialog offers nothing
    // Plume cannot read.
    void open_filter_covers_what_plume_reads() {
        const QStringList offered = filter_extensions(open_dialog_filter().split(QStringLiteral(";;"))[0]);
        QSet<QString> readable;
        for (const plume::Format& format : plume::formats()) {
            if (!format.reads) continue;
            bool named = false;
            for (const std::string& extension : format.extensions) {
                readable.insert(QString::fromStdString(extension));
                named = named || offered.contains(QString::fromStdString(extension));
            }
            QVERIFY2(named, format.name.c_str());
        }
        for (const QString& extension : offered) QVERIFY2(readable.contains(extension), qPrintable(extension));
    }

    // tools/fuzz.sh has a case per format, seeded from files with each of Plume's extensions.
    void fuzz_script_has_a_case_per_format() {
        QFile script(QStringLiteral(QUILLMERE_SOURCE_DIR "/tools/fuzz.sh"));
        QVERIFY2(script.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(script.fileName()));
        const QString text = QString::fromUtf8(script.readAll());
        for (const SupportedFormat& format : SUPPORTED_FORMATS) {
            const QString key = format.name.toLower();
            const QRegularExpression line(QStringLiteral("^\\s*%1\\)\\s*exts=\"([^\"]*)\"").arg(key),
                                          QRegularExpression::MultilineOption);
            const QRegularExpressionMatch found = line.match(text);
            QVERIFY2(found.hasMatch(), qPrintable(QStringLiteral("no case for ") + key));
            const QStringList seeded = found.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString& extension : format.extensions)
                QVERIFY2(seeded.contains(extension.mid(1)), qPrintable(key + QStringLiteral(": ") + extension));
        }
    }
};

QTEST_MAIN(FormatTableTest)
#include "format_table_test.moc"
