#pragma once
// The debugger's window in Qt, handed to the engine through the toolkit's Debugger() part.

namespace pelk {

class DebuggerBackend;

// One per process, created at the first request; main thread only.
DebuggerBackend* QtDebuggerBackend();

}  // namespace pelk
