#include <QApplication>

#include "app/icon.h"
#include "app/quillmere.h"

int main(int argc, char* argv[]) {
    // The arguments are Qt's alone; the program reads none of its own.
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(ORG_NAME);
    // Lets the desktop match the window to its installed entry and icon (Wayland app id).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(APP_ID));

    Quillmere window;
    window.show();
    return QApplication::exec();
}
