#pragma once
// Runs a helper program with an argument vector (no shell), the engine's environment and no
// descriptors but the standard ones, and waits for it.
#include <string>
#include <vector>

namespace pelk {

// The full path of a program in the system's program directories, or empty.
std::string FindSystemProgram(const std::string& name);

// The exit status (0 to 255), or -1 with the errno value in `error` when it could not be started or
// ended by a signal. Its standard output and error are collected into output.
int RunProgram(const std::vector<std::string>& argv, std::string& output, int& error);

}  // namespace pelk
