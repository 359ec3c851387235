#pragma once
// Starting other programs: an argument vector, no shell, and only the standard descriptors inherited.
#include <string>
#include <vector>

#include "platform/event.h"

namespace pelk {

// Starts argv[0] (searched on PATH when it holds no '/') and waits for it to end, or until abort is
// set. 0 with the exit status (128 + the signal for a killed child, -1 when abort ended the wait), or
// the errno of the start (ENOENT: no such program).
int RunProgram(const std::vector<std::string>& argv, Event& abort, int& exitStatus);

}  // namespace pelk
