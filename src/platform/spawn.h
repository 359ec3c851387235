#pragma once
// Starting outside programs: an argument vector through posix_spawn, never a shell.
#include <string>
#include <vector>

namespace pelk {

class Event;

struct SpawnOptions {
    std::string directory;     // empty: the current directory
    bool searchPath = true;    // a name without '/' is looked up in PATH
    bool quietOutput = false;  // standard output and error go to /dev/null
};

// Starts argv[0] with the arguments; the child keeps only descriptors 0, 1 and 2. Returns the process
// id, or -1 with `error` set to the errno value. The child is reaped in the background.
int SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options, int& error);

// Starts the program and waits for its end or for `abort`. Returns true when it ran to an end, with its
// exit status (128 + signal number when a signal ended it); false with `error` set when it could not
// start (errno) or the wait was aborted (error 0, the child is killed).
bool SpawnAndWait(const std::vector<std::string>& argv, const SpawnOptions& options, Event* abort,
                  int& exitStatus, int& error);

// Whether a program can be started by that name: an executable file, or a name found in PATH.
bool FindProgram(const std::string& name, std::string* fullPath = nullptr);

}  // namespace pelk
