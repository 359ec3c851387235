#pragma once
// The debugger's window in Qt, handed to the engine through the toolkit's Debugger() part.

#include <memory>

namespace pelk {

class DebuggerBackend;

// Owned by the toolkit, created at the first request; main thread only.
std::unique_ptr<DebuggerBackend> CreateQtDebuggerBackend();

}  // namespace pelk
