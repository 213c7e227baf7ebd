#pragma once
// The window's icons: the desktop's icon theme first, so the program looks
// like its neighbours, and a bundled drawing (compiled into the program) when
// the theme has no such icon or there is no theme at all.
//
// Threads: main thread (QIcon needs the GUI application).

#include <QIcon>
#include <string>
#include <vector>

namespace bm {

// The theme's icon themeName, else the bundled ":/icons/<fallback>.svg"
// (fallback null: the bundled drawing of themeName itself; a fallback that
// begins with ':' is taken as a whole resource path). An icon neither has is
// the null icon.
QIcon ThemeIcon(const char* themeName, const char* fallback = nullptr);

// The application's icon: the installed theme icon "brixmoor", else the
// bundled ui/icons/brixmoor.svg (the very file packaging installs).
QIcon AppIcon();

// The names of the bundled drawings, each ":/icons/<name>.svg".
const std::vector<std::string>& BundledIconNames();

} // namespace bm
