#pragma once
// The toolkit's window part: one frameless, alpha-capable window with its own backing store per script
// window.
#include "windows/toolkit_table.h"
#include "windows/window_backend.h"

namespace pelk {

// Its calls reach the part from the first one made while the application object lives.
const PelkWindowTable& QtWindowTable();
// Closes whatever the script left open: before the application object goes.
void EndQtWindows();

}  // namespace pelk
