#pragma once
// The program's icon, built into the executable at the usual sizes.
#include <QIcon>

// Reverse-DNS application id: names the desktop entry, the AppStream file and the icon.
inline constexpr char APP_ID[] = "org.brackenholt.Quillmere";

QIcon app_icon();
