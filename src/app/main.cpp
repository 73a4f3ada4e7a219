// SPDX-License-Identifier: MIT
#include <QApplication>

#include "app/icon.h"
#include "app/look.h"
#include "app/quillmere.h"
#include "app/splash.h"
#include "app/translations.h"

int main(int argc, char* argv[]) {
    // The arguments are Qt's alone; the program reads none of its own.
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(ORG_NAME);
    // Lets the desktop match the window to its installed entry and icon (Wayland app id).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(APP_ID));
    // Before the first text is made: the splash messages already speak the user's language.
    install_translations(app);

    apply_dark_look(app);

    // Without a splash (it failed to build) the program starts all the same.
    const std::unique_ptr<QSplashScreen> splash = create_splash();
    if (splash) {
        splash->show();
        play_start_up_messages(*splash);
    }

    Quillmere window;
    window.show();
    if (splash) splash->finish(&window);
    return QApplication::exec();
}
