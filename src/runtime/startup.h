#pragma once
// Process-wide start-up state, written before the script thread starts and read-only afterwards
// (runFlags and the abort event excepted).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/event.h"
#include "runtime/engine_options.h"

namespace pelk {

enum RunFlags : uint32_t {
    kRunDebugging = 0x1,
    kRunStepping = 0x2,
    kRunAbort = 0x80000000u,
};

inline constexpr int kMaxArguments = 16;
inline constexpr size_t kMaxCommandLine = 1023;

struct Startup {
    std::string commandLine;
    std::vector<std::string> argv;
    // Where the main script comes from; argv[0] names it in reports ("<stdin>", "<command line>")
    // unless it is a file.
    ScriptSource source = ScriptSource::File;
    std::string scriptText;  // ScriptSource::Text: the script
    bool verbose = false;    // the end line also after a normal end
    bool check = false;      // pelk --check: compile, list the likely mistakes, run nothing
    std::string invokedAs;   // the program name the process was started with
    bool embedded = false;
    std::string packageName;  // embedded: the package's original file name
    std::string tempPath;     // embedded: the temporary file holding the package
    std::string exePath;      // the engine's own executable
    Event abortEvent{Event::Reset::Manual};
    std::atomic<uint32_t> runFlags{0};
};

Startup& GetStartup();

// The name reports give the running program: a made executable's own name, else argv[0] (the script
// as given).
std::string ProgramName(const Startup& startup);

// Splits a command-line text into at most capacity arguments: spaces and commas outside double quotes
// separate, quotes toggle and separate, empty runs are dropped.
std::vector<std::string> SplitArguments(std::string_view text, int capacity = kMaxArguments);

// Joins an argument vector the shell already split into one command-line text, quoting every element
// that holds a space or a tab.
std::string JoinCommandLine(const std::vector<std::string>& args);

// The stop request: sets (on) or clears (off) the abort bit and the abort event.
void StopRun(bool on);
// The same for a given start-up state (a test's own run).
void StopRun(Startup& startup, bool on);

}  // namespace pelk
