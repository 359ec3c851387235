#pragma once
// The toolkit's window part: one frameless, alpha-capable window with its own backing store per script
// window.
#include <QImage>
#include <QMenu>
#include <vector>

#include "windows/toolkit_table.h"
#include "windows/window_backend.h"

namespace pelk {

// Its calls reach the part from the first one made while the application object lives.
const PelkWindowTable& QtWindowTable();
// Closes whatever the script left open: before the application object goes.
void EndQtWindows();

// What the tray shares: a copy of the engine's premultiplied pixels, the table's menu entries, and the
// menu's actions made from them, each carrying its entry's id as its data.
QImage ToQtImage(int width, int height, const uint32_t* pixels);
std::vector<MenuEntry> QtMenuEntries(const PelkMenuEntry* entries, size_t count);
void FillQtMenu(QMenu& menu, const std::vector<MenuEntry>& entries);

}  // namespace pelk
