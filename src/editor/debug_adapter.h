#pragma once
// pelk --dap: the Debug Adapter Protocol over standard input and output, on the interpreter's debug
// hooks, so an editor steps, stops at breakpoints and reads variables as the debugger window does.

namespace pelk {

struct Startup;
struct EngineHooks;

// Serves one debug session until the client disconnects or its input ends; the process's exit status.
int RunDebugAdapter(Startup& startup, const EngineHooks& hooks);

}  // namespace pelk
