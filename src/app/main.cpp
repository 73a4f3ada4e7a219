#include <QApplication>

#include "app/look.h"
#include "app/quillmere.h"

int main(int argc, char* argv[]) {
    // The arguments are Qt's alone; the program reads none of its own.
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(ORG_NAME);
    apply_dark_look(app);

    Quillmere window;
    window.show();
    return QApplication::exec();
}
