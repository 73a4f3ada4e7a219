// SPDX-License-Identifier: MIT
#pragma once
// The start-up splash screen: the program's name over a picture of our own ("splash.png"),
// or over a dark canvas with a small skull drawn in text when there is no picture.
#include <array>
#include <memory>

#include <QRect>
#include <QSize>
#include <QSplashScreen>
#include <QString>
#include <QStringList>

inline constexpr QSize SPLASH_SIZE{800, 600};

inline constexpr std::array<const char*, 7> SKULL_LINES{
    "        ___________      ",
    "       /           \\    ",
    "      |  O       O  |   ",
    "      |      ^      |   ",
    "      |   \\_____/   |   ",
    "       \\_         _/    ",
    "         |_______|      ",
};

// Shown translated (context "Splash").
inline constexpr std::array<const char*, 3> START_UP_MESSAGES{QT_TRANSLATE_NOOP("Splash", "Initializing..."),
                                                              QT_TRANSLATE_NOOP("Splash", "Loading components..."),
                                                              QT_TRANSLATE_NOOP("Splash", "Almost ready...")};

// Where "splash.png" is looked for, first match wins: the executable's folder, then the data
// folder of an installed program (share/quillmere beside the executable's bin folder).
QStringList splash_folders();

// The splash screen, or null when building it failed (the reason is printed).
std::unique_ptr<QSplashScreen> create_splash(const QStringList& folders = splash_folders());

// Shows the start-up messages one after another, 0.3 s each, keeping the screen painted.
void play_start_up_messages(QSplashScreen& splash);

// ---- geometry, in pixels of the splash pixmap ----

// A picture of another size is fitted into the canvas, proportions kept (one side may fall
// short); never below one pixel on a side.
QSize fitted_splash_size(QSize picture);
// The band the program's name is centred in.
QRect splash_title_rect(QSize pixmap);
// The band the organisation's name is centred in: over a picture 100 to 50 pixels above the
// bottom, on the drawn canvas the bottom 50 pixels.
QRect splash_footer_rect(QSize pixmap, bool drawn_canvas);
// Start of skull line i's baseline.
inline constexpr int SKULL_X = 250;
inline constexpr int skull_baseline(int line) { return 250 + 25 * line; }
