#pragma once
// The engine's own command line: options first, then the script and the script's arguments, in the
// manner of tclsh, lua and python3. Every option is a row of one table (engine_options.cpp), which
// also writes the usage text.
#include <string>
#include <vector>

namespace pelk {

enum class EngineAction {
    Run,             // run a script (a file, standard input or the text of -e)
    NoScript,        // no script named and none on standard input: the debugger, or the usage
    Help,            // print the usage to standard output
    Version,         // print the version to standard output
    LanguageServer,  // serve an editor over standard input and output
    DebugAdapter,    // serve the Debug Adapter Protocol on standard input and output
    UsageError       // print error and the usage to standard error, status 2
};

enum class ScriptSource { File, StandardInput, Text };

struct EngineOptions {
    EngineAction action = EngineAction::Run;
    ScriptSource source = ScriptSource::File;
    std::string text;                     // ScriptSource::Text: the script itself
    std::vector<std::string> scriptArgs;  // File: the script's path first; then its arguments
    bool verbose = false;                 // the end line also after a normal end
    bool check = false;                   // compile and list the likely mistakes, run nothing
    std::string error;                    // UsageError: what was wrong
};

// given: the process's arguments after the program name. stdinIsScript: standard input is a pipe or
// a file, so a command line without a script runs what it holds.
EngineOptions ParseEngineOptions(const std::vector<std::string>& given, bool stdinIsScript);

// The usage text, one option a line; program is the name the engine was started as.
std::string UsageText(const std::string& program);

}  // namespace pelk
