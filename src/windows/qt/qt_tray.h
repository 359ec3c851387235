#pragma once
// The toolkit's tray icon: a QSystemTrayIcon, shown through the desktop's tray (the X server's system
// tray protocol, or a status notifier host on the session bus).
#include "windows/toolkit_table.h"

namespace pelk {

const PelkTrayTable& QtTrayTable();
// Takes the icon away: before the application object goes.
void EndQtTray();

}  // namespace pelk
