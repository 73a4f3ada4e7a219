// SPDX-License-Identifier: MIT
// Every list of the window's eight formats (the Convert Format table, the open and Save As
// filters, the fuzzing script's cases) agrees with Plume's codec table on names and extensions.
// Plume may know more formats than these eight; each of the eight must match its entry there.
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "io/formats.h"
#include "raster/codecs/codec.h"

namespace {

const QString ALL_FILES = QStringLiteral("All Files (*.*)");

// Plume's entry for a format name, in any letter case; nullptr when Plume has none.
const plume::Codec* plume_codec(const QString& name) { return plume::find_codec(name.toUpper().toStdString()); }

QStringList plume_extensions(const plume::Codec& codec) {
    QStringList extensions;
    for (const char* extension : codec.extensions) extensions << QString::fromLatin1(extension);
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
    // Same names as Plume writes and reports, same extensions in the same order (the first is
    // the one a converted file gets), and Plume both reads and writes each of them.
    void convert_table_matches_plume() {
        QSet<QString> names;
        for (const SupportedFormat& format : SUPPORTED_FORMATS) {
            const plume::Codec* codec = plume_codec(format.name);
            QVERIFY2(codec != nullptr, qPrintable(format.name));
            QCOMPARE(QString::fromLatin1(codec->name), format.name);
            QCOMPARE(format.extensions, plume_extensions(*codec));
            QVERIFY2(codec->open != nullptr && codec->encode != nullptr, qPrintable(format.name));
            names.insert(format.name);
        }
        QCOMPARE(names.size(), qsizetype(SUPPORTED_FORMATS.size()));
    }

    // Open offers every extension of the eight formats in one entry, and no other.
    void open_filter_names_every_extension() {
        const QStringList filters = OPEN_DIALOG_FILTER.split(QStringLiteral(";;"));
        QCOMPARE(filters.size(), 2);
        QCOMPARE(filters[1], ALL_FILES);
        QStringList expected;
        for (const SupportedFormat& format : SUPPORTED_FORMATS) expected += plume_extensions(*plume_codec(format.name));
        QStringList offered = filter_extensions(filters[0]);
        expected.sort();
        offered.sort();
        QCOMPARE(offered, expected);
    }

    // Save As: one entry per format, named as the format (in its own spelling, "WebP"), with
    // Plume's extensions for it in Plume's order.
    void save_as_filter_has_one_entry_per_format() {
        QStringList filters = SAVE_AS_DIALOG_FILTER.split(QStringLiteral(";;"));
        QCOMPARE(filters.takeLast(), ALL_FILES);
        QSet<QString> names;
        for (const QString& filter : filters) {
            const QString name = filter.left(filter.indexOf(QStringLiteral(" ("))).toUpper();
            QVERIFY2(find_supported_format(name) != nullptr, qPrintable(filter));
            QCOMPARE(filter_extensions(filter), plume_extensions(*plume_codec(name)));
            names.insert(name);
        }
        QCOMPARE(names.size(), qsizetype(SUPPORTED_FORMATS.size()));
        QCOMPARE(filters.size(), names.size());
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
            for (const QString& extension : plume_extensions(*plume_codec(format.name)))
                QVERIFY2(seeded.contains(extension.mid(1)), qPrintable(key + QStringLiteral(": ") + extension));
        }
    }
};

QTEST_MAIN(FormatTableTest)
#include "format_table_test.moc"
