#pragma once
// The engine's own plugins (shared objects built with it and opened at their first use).
#include <string>

namespace pelk {

// Where the plugin file called name is: beside the running executable first; a made executable may
// stand anywhere, so also beside the engine that built it (the build directory) and in the installed
// library directory. The first path when none exists, so the loader's message names it.
std::string PluginPath(const std::string& name);

}  // namespace pelk
