#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/system_calls.h"

namespace pelk {

namespace {

template <size_t... I>
intptr_t InvokeFixed(void* fn, const char* const* args, std::index_sequence<I...>) {
    using Fn = intptr_t (*)(std::conditional_t<true, const char*, decltype(I)>...);
    return reinterpret_cast<Fn>(fn)(args[I]...);
}

template <size_t N>
intptr_t InvokeN(void* fn, const char* const* args) {
    return InvokeFixed(fn, args, std::make_index_sequence<N>{});
}

template <size_t... N>
constexpr auto MakeInvokers(std::index_sequence<N...>) {
    return std::array<intptr_t (*)(void*, const char* const*), sizeof...(N)>{&InvokeN<N>...};
}

constexpr auto kInvokers = MakeInvokers(std::make_index_sequence<kMaxNativeArgs + 1>{});

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

thread_local sigjmp_buf* guardJump = nullptr;
struct sigaction previousActions[4];

void OnCrash(int sig, siginfo_t*, void*) {
    if (guardJump) {
        sigjmp_buf* jump = guardJump;
        guardJump = nullptr;
        siglongjmp(*jump, sig);
    }
    // Not the guarded thread: hand the fault back to whoever handled it before; it recurs on return.
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
        if (kCrashSignals[i] == sig) sigaction(sig, &previousActions[i], nullptr);
}

// A stack of its own for the handler, so that a native stack overflow is caught too.
struct AltStack {
    AltStack() : memory(kSize) {
        stack_t s{};
        s.ss_sp = memory.data();
        s.ss_size = kSize;
        sigaltstack(&s, &previous);
    }
    ~AltStack() { sigaltstack(&previous, nullptr); }
    static constexpr size_t kSize = 64 * 1024;
    std::vector<char> memory;
    stack_t previous{};
};

}  // namespace

void* LibraryOpen(const std::string& path, std::string& message) {
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* text = dlerror();
        message = text ? text : "The library cannot be loaded.";
    }
    return library;
}

void* LibrarySymbol(void* library, const std::string& name, std::string& message) {
    dlerror();
    void* address = dlsym(library, name.c_str());
    if (!address) {
        const char* text = dlerror();
        message = text ? text : "The symbol has no address.";
    }
    return address;
}

void LibraryClose(void* library) {
    dlclose(library);
}

NativeOutcome CallNative(void* fn, const char* const* args, int count, intptr_t& result, int& crashSignal) {
    AltStack altStack;
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
        sigaction(kCrashSignals[i], &action, &previousActions[i]);

    sigjmp_buf jump;
    NativeOutcome outcome = NativeOutcome::Returned;
    int sig = sigsetjmp(jump, 1);
    if (sig == 0) {
        guardJump = &jump;
        result = kInvokers[static_cast<size_t>(count)](fn, args);
        guardJump = nullptr;
    } else {
        outcome = NativeOutcome::Crashed;
        crashSignal = sig;
    }
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
        sigaction(kCrashSignals[i], &previousActions[i], nullptr);
    return outcome;
}

bool ReadOwnText(uintptr_t address, size_t max, std::string& text) {
    text.clear();
    std::vector<char> buffer(4096);
    while (text.size() < max) {
        // Never across a page boundary in one step: a read that faults on a later page would also lose
        // the readable bytes before it.
        size_t toPageEnd = 4096 - (address & 4095);
        size_t want = std::min({toPageEnd, max - text.size(), buffer.size()});
        iovec local{buffer.data(), want};
        iovec remote{reinterpret_cast<void*>(address), want};
        ssize_t n = process_vm_readv(Sys().Getpid(), &local, 1, &remote, 1, 0);
        if (n <= 0) return !text.empty();
        const char* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', static_cast<size_t>(n)));
        if (end) {
            text.append(buffer.data(), static_cast<size_t>(end - buffer.data()));
            return true;
        }
        text.append(buffer.data(), static_cast<size_t>(n));
        address += static_cast<uintptr_t>(n);
    }
    return true;
}

void FreeForeign(uintptr_t address) {
    std::free(reinterpret_cast<void*>(address));
}

}  // namespace pelk
