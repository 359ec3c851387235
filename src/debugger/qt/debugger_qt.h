#pragma once
// The debugger's window in Qt, the toolkit's debugger part.
#include "windows/toolkit_table.h"

namespace pelk {

// Its calls reach the part from the first one made while the application object lives.
const PelkDebuggerTable& QtDebuggerTable();
// Closes the window before the application object goes.
void EndQtDebugger();

}  // namespace pelk
