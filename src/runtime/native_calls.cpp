// Native library calls: lib.load, lib.getproc, lib.free and the native branch of _call_. Only
// addresses that lib.getproc returned, of a library that is still loaded, are ever called.
#include "runtime/native_calls.h"

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "runtime/errors.h"
#include "runtime/module_table.h"
#include "runtime/name_hints.h"
#include "runtime/run.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// Numbers below this come back as numbers; anything else is the address of a text.
constexpr intptr_t kTextAddressStart = 65536;

// Handles and procedure addresses are keyed by number, so a handle given by a script is only
// looked up, not dereferenced. A procedure's entry stays just as long as its library has a load
// left, so NativeCall needs to check procedures alone.
struct NativeState : ModuleState {
    struct Library {
        int loads = 0;  // dlopen counts references: the library stays until as many frees
    };
    std::map<uintptr_t, Library> libraries;
    std::map<uintptr_t, uintptr_t> procedures;  // address -> its library

    // Closes once for each counted load: a library loaded three times and freed once is closed
    // twice here.
    ~NativeState() override {
        for (auto& [handle, library] : libraries)
            for (int i = 0; i < library.loads; ++i) LibraryClose(reinterpret_cast<void*>(handle));
    }
};

NativeState& State(Run& run) {
    return run.State<NativeState>(ModuleSlot::CoreInstructions);
}

int LibLoadHandler(Call& call) {
    std::string message;
    // Cleared first so that an old errno is not reported as the reason; if the failed load sets
    // none, ENOENT stands in.
    errno = 0;
    void* library = LibraryOpen(ToOsPath(call.Arg(0)), message);
    if (!library) {
        call.SetNoValue();
        return call.Fail(errno ? errno : ENOENT, message);
    }
    // A new handle starts from a zero count, so its first load makes 1; loading the same library
    // again yields the same handle and makes 2.
    ++State(call.Interpreter()).libraries[reinterpret_cast<uintptr_t>(library)].loads;
    call.SetResultPtr(reinterpret_cast<uintptr_t>(library));
    return call.Succeed();
}

// The parameter count does two jobs: it forms the decorated symbol name, and it is stored for
// NativeCall to check each call against.
int LibGetProcHandler(Call& call) {
    uintptr_t handle;
    if (!ParsePtr(call.Arg(0), handle)) return call.InvalidPointer(0);
    int32_t count;
    int code;
    if (!call.IntArg(2, count, code)) return code;
    NativeState& state = State(call.Interpreter());
    call.SetNoValue();
    if (!state.libraries.count(handle)) return call.FailSystem(EBADF);  // never dlsym on a forged handle
    void* library = reinterpret_cast<void*>(handle);
    std::string name(call.Arg(1)), message;
    // For "Add" with 2 parameters this tries "_Add@8", then plain "Add". The product is taken in
    // 64 bits so that a large count cannot overflow.
    void* address = LibrarySymbol(library, "_" + name + "@" + std::to_string(int64_t{count} * 4), message);
    if (!address) address = LibrarySymbol(library, name, message);
    if (!address) return call.Fail(ENOENT, message);
    const uintptr_t procedure = reinterpret_cast<uintptr_t>(address);
    state.procedures[procedure] = handle;
    // The count lives in a script variable named by the handle text plus "?params". Asking for the
    // same address again with another count replaces it.
    call.run.SetIntVar(FormatPtr(procedure) + "?params", count);
    call.SetResultPtr(procedure);
    return call.Succeed();
}

// A well-formed handle that is not loaded succeeds and changes nothing.
int LibFreeHandler(Call& call) {
    uintptr_t handle;
    if (!ParsePtr(call.Arg(0), handle)) return call.InvalidPointer(0);
    NativeState& state = State(call.Interpreter());
    auto library = state.libraries.find(handle);
    if (library != state.libraries.end()) {
        LibraryClose(reinterpret_cast<void*>(handle));
        if (--library->second.loads == 0) {
            state.libraries.erase(library);
            // Runs only after the last load is gone. With two loads, the first free leaves the
            // procedures callable; the second drops them, and NativeCall then refuses their old
            // handle texts.
            std::erase_if(state.procedures, [&](const auto& entry) { return entry.second == handle; });
        }
    }
    return call.Succeed();
}

const BuiltinEntry kNativeBuiltins[] = {
    {"lib.load", LibLoadHandler, 1, 1, 0},
    {"lib.getproc", LibGetProcHandler, 3, 3, 0},
    {"lib.free", LibFreeHandler, 1, 1, 0},
};

// Must run before the first handler, since State expects the record to be there. InitModules calls
// it before the script starts executing.
void NativeInit(RunContext& run) {
    run.SetState(ModuleSlot::CoreInstructions, std::make_unique<NativeState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::CoreInstructions, kNativeBuiltins, NativeInit}));

}  // namespace

// Whatever fails before the procedure is known gives the same "Unable to locate" report; only then
// is the argument count compared.
int NativeCall(Call& call) {
    Run& run = call.Interpreter();
    const std::string_view name = call.Arg(0);
    auto notFound = [&] {
        return AddHint(run, call.SyntaxError("Unable to locate the function '%s'.", name),
                       FunctionHint(run, name));
    };

    std::string handleText;
    if (name.substr(0, 4) == "ptr(") {
        handleText.assign(name);
    } else {
        std::string_view value;
        if (!run.vars.Lookup(name, value) || value.substr(0, 4) != "ptr(") return notFound();
        handleText.assign(value);
    }
    uintptr_t procedure;
    int32_t count;
    const char* params = run.vars.Get(handleText + "?params");
    if (!ParsePtr(handleText, procedure) || procedure == 0 || !params || !ParseInt(params, count))
        return notFound();
    NativeState& state = State(run);
    // A handle text can outlive its library in a script variable, so the address must still be
    // recorded here.
    if (!state.procedures.count(procedure)) return notFound();
    call.Ins().target = kTargetNative;

    // Argument 0 is the procedure itself, so a count of 2 needs an Argc of 3. The upper limit
    // keeps the loop inside the two arrays.
    if (call.Argc() - 1 != count || count > kMaxNativeArgs)
        return call.SyntaxError("Parameter count mismatch for call to '%s'.", name);
    // The callee gets copies: whatever it writes into them cannot reach the engine's buffers.
    std::string texts[kMaxNativeArgs];
    // These point into texts, which must stay unchanged until the call returns.
    const char* pointers[kMaxNativeArgs];
    for (int i = 0; i < count; ++i) {
        texts[i].assign(call.Arg(i + 1));
        pointers[i] = texts[i].c_str();
    }
    intptr_t value = 0;
    int crashSignal = 0;
    if (CallNative(reinterpret_cast<void*>(procedure), pointers, count, value, crashSignal) ==
        NativeOutcome::Crashed)
        throw FatalStop{FatalExceptionText(run)};
    // The comparison is signed: -1 and 65535 come back as numbers, 65536 is read as an address.
    if (value < kTextAddressStart) {
        call.SetResultInt(value);
    } else {
        std::string text;
        if (!ReadOwnText(static_cast<uintptr_t>(value), kMaxText, text))
            throw FatalStop{FatalExceptionText(run)};
        call.SetResult(text);
        // Comes last because the result is taken from the copy; the callee's memory must not be
        // read after this.
        FreeForeign(static_cast<uintptr_t>(value));
    }
    return call.Succeed();
}

}  // namespace pelk
