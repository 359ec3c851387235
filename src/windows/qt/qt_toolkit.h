#pragma once
// Inside the toolkit plugin: the engine's host table, kept from PelkToolkitOpen, and what the parts
// share. The parts' C tables (qt_windows.h, qt_dialogs.h, debugger_qt.h) are the plugin's side of
// windows/toolkit_table.h.
#include <optional>
#include <string>

#include "windows/toolkit_table.h"

namespace pelk {

const PelkHostTable& Host();

// The host's answers as strings.
std::optional<std::string> HostEnvironment(const char* name);
std::string HostUserTempDir();

// Why no person sees the toolkit's windows; empty when there is a display. Valid once started.
const std::string& QtNoDisplay();

}  // namespace pelk
