#pragma once

#include <QString>

namespace zarnik::widgets {

// Loads every font file compiled in under ":/fonts" into the application's font database and
// returns the family they provide ("Golos Text"), or an empty text when none could be loaded.
// Loads them once per process; later calls return the same family.
// Call after the QGuiApplication exists and before the window is created.
QString register_fonts();

// Registers the fonts and makes their family at 15 px the application's default font, which
// every window text that names no family or size takes. Returns the family, or an empty text
// (the default font left alone) when none could be loaded.
QString install_window_font();

}  // namespace zarnik::widgets
