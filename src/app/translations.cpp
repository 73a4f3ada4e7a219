// SPDX-License-Identifier: MIT
#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// Where the build puts the compiled translations (quillmere_de.qm) among the resources.
const QString OWN_FOLDER = QStringLiteral(":/i18n");

bool is_source_language(const QString& language) {
    return language == QLatin1String("C") || language == QLatin1String("POSIX") ||
           QLocale(language).language() == QLocale::English;
}

// Loads the translation name_{language}.qm for locale from folder and installs it; the
// translator belongs to app.
bool install(QCoreApplication& app, const QLocale& locale, const QString& name, const QString& folder) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(locale, name, QStringLiteral("_"), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

}  // namespace

QString install_translations(QCoreApplication& app, const QStringList& languages) {
    for (const QString& language : languages) {
        if (is_source_language(language)) return {};
        const QLocale locale(language);
        if (!install(app, locale, QStringLiteral("quillmere"), OWN_FOLDER)) continue;
        // The standard buttons in the same language; a system without Qt's translations
        // shows them in English.
        install(app, locale, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        return QLocale::languageToCode(locale.language());
    }
    return {};
}
