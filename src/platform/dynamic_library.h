#pragma once
// Shared libraries and calls into their functions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelk {

// dlopen with immediate binding; null with the loader's message on failure.
void* LibraryOpen(const std::string& path, std::string& message);
// The address of a symbol; null with the loader's message when there is none.
void* LibrarySymbol(void* library, const std::string& name, std::string& message);
void LibraryClose(void* library);
// The directories of the running program's own run path (DT_RUNPATH, else DT_RPATH), in order, with
// $ORIGIN put in; empty when it has none.
std::vector<std::string> ProgramRunPath();

inline constexpr int kMaxNativeArgs = 15;

enum class NativeOutcome { Returned, Crashed };

// Calls fn with count (0 to 15) text pointers through a fixed function type: intptr_t (*)(const char*
// ...), never a variadic call. A SIGSEGV, SIGBUS, SIGILL or SIGFPE raised on this thread during the
// call abandons it and gives Crashed (with the signal in crashSignal).
NativeOutcome CallNative(void* fn, const char* const* args, int count, intptr_t& result, int& crashSignal);

// Copies at most max bytes of the NUL-terminated text at address, stopping at the NUL or at the first
// byte that cannot be read; false when not even the first byte can be read.
bool ReadOwnText(uintptr_t address, size_t max, std::string& text);

// Frees memory the caller's code allocated with malloc.
void FreeForeign(uintptr_t address);

}  // namespace pelk
