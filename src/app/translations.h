// SPDX-License-Identifier: MIT
#pragma once
// The program in the user's language: its own translation, built into the executable, and
// Qt's for the standard buttons and dialogs when the system has them.
#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

// Installs the translators for the first of languages (most wanted first, as
// QLocale::uiLanguages() gives them) that the program is translated into, and Qt's own
// translation of that language when it is installed. English, the language of the texts in
// the code, and "C" end the search: an English reader gets no translation even when another
// language follows. Returns the language loaded ("de"), or an empty text when none was.
QString install_translations(QCoreApplication& app,
                             const QStringList& languages = QLocale::system().uiLanguages());
