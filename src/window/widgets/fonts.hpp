#pragma once

#include <QString>

namespace zarnik::widgets {

// Loads every font file compiled in under ":/fonts" into the application's font database and
// returns the family they provide ("Golos Text"), or an empty text when none could be loaded.
// Call after the QGuiApplication exists and before the window is created.
QString register_fonts();

}  // namespace zarnik::widgets
