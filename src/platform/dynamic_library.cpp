/*
 * Loads shared libraries, calls their functions behind a crash guard, and reads the program's own
 * run path and memory. CallNative installs OnCrash for four signals, sets this thread's guardJump
 * and calls through kInvokers; a fault inside the call jumps back to its sigsetjmp. The earlier
 * handlers are kept process-wide in previousActions until the call ends or a fault on another
 * thread needs them. ProgramRunPath parses the executable's ELF headers. ReadOwnText lets the
 * kernel do the copying, so a bad address is an error and not a signal.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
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

#include "platform/paths.h"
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

// Entry n calls with n arguments, from 0 to kMaxNativeArgs, so the table has 16 entries and
// CallNative's count must stay within them.
constexpr auto kInvokers = MakeInvokers(std::make_index_sequence<kMaxNativeArgs + 1>{});

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Non-null only while this thread is inside a guarded call; it points into CallNative's frame.
thread_local sigjmp_buf* guardJump = nullptr;
// In the order of kCrashSignals; a signal added there needs room here.
struct sigaction previousActions[4];

void OnCrash(int sig, siginfo_t*, void*) {
    if (guardJump) {
        sigjmp_buf* jump = guardJump;
        // Cleared before the jump, so a further fault on this thread goes to the earlier handler.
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
    // Runs before memory is freed, so the thread's signal stack never points at released bytes.
    ~AltStack() { sigaltstack(&previous, nullptr); }
    static constexpr size_t kSize = 64 * 1024;
    std::vector<char> memory;
    stack_t previous{};
};

}  // namespace

void* LibraryOpen(const std::string& path, std::string& message) {
    // Clears any older error, so the text read below belongs to this dlopen.
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* text = dlerror();
        message = text ? text : "The library cannot be loaded.";
    }
    return library;
}

std::vector<std::string> ProgramRunPath() {
    // Read from the program's file: the loader lists only the directories of it that exist.
    std::vector<std::string> directories;
    const std::string exe = ExecutablePath();
    // No iostreams here: the engine carries its own C++ library, and they would bring its locales.
    const int fd = Sys().Open(exe.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return directories;
    struct Closer {
        int fd;
        ~Closer() { Sys().Close(fd); }
    } closer{fd};
    auto read = [&](uint64_t offset, void* out, size_t size) {
        // A short read counts as failure, so no half-filled structure is used.
        return Sys().Seek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) &&
               Sys().Read(fd, out, size) == static_cast<ssize_t>(size);
    };
    Elf64_Ehdr header;
    if (!read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return directories;
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    for (size_t i = 0; i < segments.size(); ++i)
        if (!read(header.e_phoff + i * sizeof(Elf64_Phdr), &segments[i], sizeof(Elf64_Phdr))) return directories;
    // A dynamic entry gives where its text lies once loaded; the loaded segments map that to the file.
    auto fileOffset = [&](uint64_t address) -> uint64_t {
        // Only bytes present in the file count, hence p_filesz. With p_vaddr 0x1000 and p_offset
        // 0x400, address 0x1234 maps to 0x634.
        for (const Elf64_Phdr& s : segments)
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz)
                return s.p_offset + (address - s.p_vaddr);
        return UINT64_MAX;
    };
    uint64_t strtab = UINT64_MAX, runpath = UINT64_MAX, rpath = UINT64_MAX;
    for (const Elf64_Phdr& s : segments) {
        if (s.p_type != PT_DYNAMIC) continue;
        Elf64_Dyn entry;
        for (uint64_t off = s.p_offset; off + sizeof entry <= s.p_offset + s.p_filesz; off += sizeof entry) {
            if (!read(off, &entry, sizeof entry) || entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_STRTAB) strtab = fileOffset(entry.d_un.d_ptr);
            if (entry.d_tag == DT_RUNPATH) runpath = entry.d_un.d_val;
            if (entry.d_tag == DT_RPATH) rpath = entry.d_un.d_val;
        }
    }
    // DT_RUNPATH wins over DT_RPATH whatever their order in the table. Both are offsets into the
    // string table, unlike DT_STRTAB, which is an address and went through fileOffset.
    const uint64_t which = runpath != UINT64_MAX ? runpath : rpath;
    if (strtab == UINT64_MAX || which == UINT64_MAX) return directories;
    std::string list;
    char c;
    for (uint64_t at = strtab + which; read(at, &c, 1) && c != '\0'; ++at) list += c;
    const std::string origin = exe.substr(0, exe.find_last_of('/'));
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        // With /opt/app/bin/tool as the program, $ORIGIN/../lib::/x gives /opt/app/bin/../lib and
        // /x; the empty piece between the colons is dropped.
        std::string directory = list.substr(start, end - start);
        for (const char* token : {"${ORIGIN}", "$ORIGIN"})
            for (size_t at; (at = directory.find(token)) != std::string::npos;)
                directory.replace(at, std::strlen(token), origin);
        if (!directory.empty()) directories.push_back(std::move(directory));
        start = end + 1;
    }
    return directories;
}

void* LibrarySymbol(void* library, const std::string& name, std::string& message) {
    dlerror();
    void* address = dlsym(library, name.c_str());
    // A symbol can exist with a null address, and dlerror then has nothing to say; it still counts
    // as a failure here.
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
    // Gives 0 when first set up and the signal number after a jump from OnCrash. The 1 saves the
    // signal mask, which the jump restores. After a crash result is not assigned.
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
        // At an address ending in 0xFF0 the first step asks for at most 16 bytes, later ones for
        // up to 4096.
        size_t want = std::min({toPageEnd, max - text.size(), buffer.size()});
        iovec local{buffer.data(), want};
        iovec remote{reinterpret_cast<void*>(address), want};
        ssize_t n = process_vm_readv(Sys().Getpid(), &local, 1, &remote, 1, 0);
        // Text already gathered is kept and counts as success.
        if (n <= 0) return !text.empty();
        const char* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', static_cast<size_t>(n)));
        if (end) {
            text.append(buffer.data(), static_cast<size_t>(end - buffer.data()));
            return true;
        }
        text.append(buffer.data(), static_cast<size_t>(n));
        address += static_cast<uintptr_t>(n);
    }
    // max bytes came without a NUL, so the text is cut there; a max of 0 also ends here, with
    // nothing read.
    return true;
}

void FreeForeign(uintptr_t address) {
    std::free(reinterpret_cast<void*>(address));
}

}  // namespace pelk
