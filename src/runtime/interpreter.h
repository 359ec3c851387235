#pragma once
// The execution loop and the operations builtins use to call back into script functions.
#include <functional>
#include <string>
#include <string_view>

namespace pelk {

class Run;
class Call;
struct Startup;
class DebugHooks;

struct Instruction;

// Sets the parameters of an instruction about to run: stored texts, expanded texts, or views of
// variables for builtins that take them.
void PrepareArguments(Run& run, Instruction& ins);

// Runs the program from run.pc until a termination code.
int Execute(Run& run);

// What the script thread needs from the layers above the runtime; main wires them.
struct EngineHooks {
    // Compiles the script into run.program: 0, or 2 with the message in the error text.
    int (*compile)(Run& run, const std::string& scriptName) = nullptr;
    // Whether the file is a gizmo archive.
    bool (*isGizmo)(const std::string& path) = nullptr;
    // When set, the compiled program is checked instead of run: given the compile's result, it reports
    // what it found and returns the process's exit status, and the run's end is not reported.
    int (*check)(Run& run, int compileCode) = nullptr;
};

// The script thread's procedure: core initialisation, module inits, compile, execute, report,
// clean-ups. Returns the run's termination code.
int RunScript(Startup& startup, const EngineHooks& hooks, DebugHooks* debugger = nullptr);

// The process's exit status for a termination code, which shells and tests rely on: 0 after a normal
// end, the code after an error, 130 after a stop (as for an interrupted command).
int ExitStatus(int code);

// The callback pattern: a builtin that calls the script function named by argument functionArg once
// per item. pushItem(index) pushes the item's texts with run.ParamPush and returns true, or returns
// false when there is no item at that index. The builtin is re-executed after every callback; a false
// result of the callback stops the enumeration. `prefix` names the module ("array", "file", ...).
int EnumerateWithCallback(Call& call, std::string_view prefix, int functionArg,
                          const std::function<bool(int index)>& pushItem);

// Pushes the texts already on the parameter stack to the function named by argument functionArg and
// jumps to it, returning to this instruction; the handler's return value.
int CallBack(Call& call, int functionArg, bool& called);

// The name of a callback's hidden state variable for the executing instruction and call depth.
std::string CallbackStateName(const Call& call, std::string_view prefix, std::string_view suffix);

}  // namespace pelk
