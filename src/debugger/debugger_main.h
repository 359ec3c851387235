#pragma once
// The engine started with no script: the debugger window on the main thread.

namespace pelk {

struct Startup;
struct EngineHooks;

// Serves the main loop until the debugger's frame closes; the exit code (1 when the window cannot be
// created).
int RunDebugger(Startup& startup, const EngineHooks& hooks);

}  // namespace pelk
