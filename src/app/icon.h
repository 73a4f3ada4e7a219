// SPDX-License-Identifier: MIT
#pragma once
// The program's icon, built into the executable at the usual sizes.
#include <QIcon>

#include "build_info.h"

// Reverse-DNS application id: names the desktop entry, the AppStream file and the icon.
inline constexpr char APP_ID[] = QUILLMERE_APP_ID;

QIcon app_icon();
