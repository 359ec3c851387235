#pragma once
// The engine's own plugins (shared objects built with it and opened at their first use).
#include <string>

namespace pelk {

// Where the plugin file called name is: beside the running executable (the build folder), in
// ../lib/pelk from it (an installed engine, wherever its prefix), then on the program's run path: the
// build folder for what the build made, the installed library directory for an installed engine and
// the executables it makes, which may stand anywhere. An installed binary carries no path of the build
// folder. Empty when the file is in none of them, with error naming the places looked in.
std::string PluginPath(const std::string& name, std::string& error);

}  // namespace pelk
