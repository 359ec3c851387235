#pragma once
// Seams of the system module for tests: the programs that carry out shut-down requests and the
// directory the power supplies are read from.
#include <string>

namespace pelk {

class RunContext;

// systemctl and loginctl by default (looked up in PATH); a test puts recording fakes in their place.
void SetPowerCommands(RunContext& run, std::string systemctl, std::string loginctl);
// /sys/class/power_supply by default.
void SetPowerSupplyDirectory(RunContext& run, std::string directory);

}  // namespace pelk
