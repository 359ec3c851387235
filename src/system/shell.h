#pragma once
// Seams of the shell module for tests: the programs that open documents and apply the wallpaper.
#include <string>

namespace pelk {

class RunContext;

// xdg-open and gsettings by default (looked up in PATH); an empty gsettings applies nothing.
void SetShellPrograms(RunContext& run, std::string opener, std::string gsettings);

}  // namespace pelk
