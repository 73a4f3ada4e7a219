// SPDX-License-Identifier: MIT
#include "app/splash.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include "app/quillmere.h"
#include "plume/error.h"

namespace {

const QColor CANVAS_COLOUR(20, 20, 20);
const QString FONT_FAMILY = QStringLiteral("Courier");

// Serves both as the background of the drawn splash and as the fallback for a picture file that
// cannot be decoded.
QPixmap dark_canvas() {
    QPixmap canvas(SPLASH_SIZE);
    canvas.fill(CANVAS_COLOUR);
    return canvas;
}

// The first folder's "splash.png" that is a file, or an empty string.
QString find_picture(const QStringList& folders) {
    for (const QString& folder : folders) {
        const QFileInfo candidate(QDir(folder), QStringLiteral("splash.png"));
        // isFile() is false for a missing path and for a folder of that name, so both are passed
        // over.
        if (candidate.isFile()) return candidate.filePath();
    }
    return {};
}

void draw_title(QPainter& painter, QSize size) {
    painter.setPen(Qt::white);
    painter.setFont(QFont(FONT_FAMILY, 38, QFont::Bold));
    painter.drawText(splash_title_rect(size), Qt::AlignCenter, APP_NAME);
}

void draw_footer(QPainter& painter, QSize size, bool drawn_canvas) {
    painter.setPen(Qt::white);
    painter.setFont(QFont(FONT_FAMILY, 14, QFont::Bold));
    painter.drawText(splash_footer_rect(size, drawn_canvas), Qt::AlignCenter, ORG_NAME);
}

void begin(QPainter& painter, QPixmap& pixmap) {
    // Drawing on an inactive painter would only print warnings and leave the names out, so a
    // refused start, as on a null pixmap, throws instead.
    if (!painter.begin(&pixmap)) throw plume::Error("cannot paint on the start-up picture");
}

// The supplied picture (or, when it cannot be read, the dark canvas) with the two names.
QPixmap picture_splash(const QString& file) {
    QPixmap pixmap(file);
    if (pixmap.isNull()) pixmap = dark_canvas();
    if (pixmap.size() != SPLASH_SIZE) {
        // The target already keeps the proportions, so the aspect ratio is ignored here to get
        // exactly that size. The dark canvas has SPLASH_SIZE and skips this step.
        pixmap = pixmap.scaled(fitted_splash_size(pixmap.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QPainter painter;
    begin(painter, pixmap);
    draw_title(painter, pixmap.size());
    draw_footer(painter, pixmap.size(), false);
    // Painting ends before the return, so that no active painter holds the pixmap while it is
    // handed over.
    painter.end();
    return pixmap;
}

// No picture: the dark canvas with the names and the skull between them.
QPixmap drawn_splash() {
    QPixmap pixmap = dark_canvas();
    QPainter painter;
    begin(painter, pixmap);
    draw_title(painter, pixmap.size());
    // Only the font changes: the skull keeps the white pen set by draw_title, which therefore has
    // to run first.
    painter.setFont(QFont(FONT_FAMILY, 14, QFont::Normal));
    for (int i = 0; i < static_cast<int>(SKULL_LINES.size()); ++i) {
        painter.drawText(SKULL_X, skull_baseline(i), QString::fromLatin1(SKULL_LINES[static_cast<std::size_t>(i)]));
    }
    draw_footer(painter, pixmap.size(), true);
    painter.end();
    return pixmap;
}

}  // namespace

// Needs the application object, because applicationDirPath() depends on it. From /usr/bin the
// second folder becomes /usr/share/quillmere.
QStringList splash_folders() {
    const QString here = QCoreApplication::applicationDirPath();
    return {here, QDir::cleanPath(here + QStringLiteral("/../share/quillmere"))};
}

QSize fitted_splash_size(QSize picture) {
    // An empty size would divide by zero below, so it gets the full canvas size.
    if (picture == SPLASH_SIZE || picture.isEmpty()) return SPLASH_SIZE;
    // The smaller ratio keeps both sides inside the canvas, and small pictures are enlarged:
    // 400x200 gives min(2, 3) = 2 and so 800x400.
    const double scale = std::min(static_cast<double>(SPLASH_SIZE.width()) / picture.width(),
                                  static_cast<double>(SPLASH_SIZE.height()) / picture.height());
    // The lower bound matters for extreme shapes: 8000x1 scales by 0.1, its height rounds to 0 and
    // is raised to 1.
    return {std::clamp(static_cast<int>(std::lround(picture.width() * scale)), 1, SPLASH_SIZE.width()),
            std::clamp(static_cast<int>(std::lround(picture.height() * scale)), 1, SPLASH_SIZE.height())};
}

QRect splash_title_rect(QSize pixmap) {
    QRect rect(QPoint(0, 0), pixmap);
    rect.setTop(40);
    rect.setBottom(100);
    return rect;
}

QRect splash_footer_rect(QSize pixmap, bool drawn_canvas) {
    QRect rect(QPoint(0, 0), pixmap);
    const int height = pixmap.height();
    // For a height of 600 the band starts at 550 on the drawn canvas and at 500 over a picture.
    rect.setTop(drawn_canvas ? height - 50 : height - 100);
    rect.setBottom(drawn_canvas ? height : height - 50);
    return rect;
}

std::unique_ptr<QSplashScreen> create_splash(const QStringList& folders) {
    try {
        const QString picture = find_picture(folders);
        const QPixmap pixmap = picture.isEmpty() ? drawn_splash() : picture_splash(picture);
        return std::make_unique<QSplashScreen>(pixmap, Qt::WindowStaysOnTopHint);
    } catch (const std::exception& e) {
        std::cout << "Splash error: " << e.what() << std::endl;
        return nullptr;
    }
}

void play_start_up_messages(QSplashScreen& splash) {
    for (const char* message : START_UP_MESSAGES) {
        splash.showMessage(QString(7, QLatin1Char('\n')) + QCoreApplication::translate("Splash", message),
                           Qt::AlignBottom | Qt::AlignCenter, Qt::white);
        // main() has not reached exec() yet, so waiting window events are handled here, before the
        // sleep blocks this thread. The three messages delay the main window by about 0.9 s.
        QApplication::processEvents();
        QThread::msleep(300);
    }
}
