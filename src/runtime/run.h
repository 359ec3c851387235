#pragma once
// One run of a script: the variable store, the registry, the program, the interpreter's stacks and
// registers, the error state and the modules' state. Lives on the script thread from the core
// initialisation to the core clean-up.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/checks.h"
#include "runtime/module_table.h"
#include "runtime/program.h"
#include "runtime/random.h"
#include "runtime/registry.h"
#include "runtime/startup.h"
#include "runtime/text.h"
#include "runtime/value.h"
#include "runtime/values.h"
#include "runtime/vars.h"

namespace pelk {

class DebugHooks;

struct ErrorState {
    int code = 0;
    std::string text;         // the formatted message of the last report
    bool mode = true;         // on: a recorded failure stops the program or enters the handler
    std::string handlerName;  // empty: none
    std::string systemText;   // the system's text for the last SystemErrorText code
    bool quiet = false;       // $quiet: no message boxes
};

class Run {
public:
    static constexpr int kMaxParams = 16;
    static constexpr size_t kCallStackLimit = 4096;

    explicit Run(Startup& startup);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Startup& startup;
    VarStore vars;
    Registry registry;
    Program program;
    ErrorState error;
    DebugHooks* debugger = nullptr;
    Mt19937 random;  // the engine's one generator

    // Off (PELK_NO_FAST_PATHS set in the environment): every instruction runs through its handler with
    // arguments expanded by the full rule and names found by a full lookup, so that the suite can show
    // the fast paths and caches give exactly what the rules give.
    bool FastPaths() const { return program.fastPaths; }

    bool caseSensitive = false;
    int floatPrecision = 5;
    bool usesEventGet = false;

    // Interpreter registers.
    int pc = 0;
    int current = 0;
    std::array<std::string_view, kMaxParams> params{};
    std::array<std::string, kMaxParams> expansion;
    // For an argument passed as a view of a variable: its slot, so its integer is read without a parse.
    std::array<int32_t, kMaxParams> paramSlots{};
    // The checked build's record of the same, whatever the view's length: the view must still be the
    // variable's value whenever the handler reads it.
    std::array<int32_t, kMaxParams> viewSlots{};
    std::vector<int32_t> callStack;
    int lastLineShown = -1;

    // Full path of the script (argv[0] resolved), its directory and the settings-file path.
    std::string scriptFullPath;
    std::string scriptDirectory;
    std::string settingsPath;

    bool Debugging() const { return (startup.runFlags.load(std::memory_order_relaxed) & kRunDebugging) != 0; }

    // The result register: a text, or an integer whose digits are written when the text is first read.
    const std::string& Result() const { return result_.Text(); }
    // The register for a handler that writes its text in place (or leaves it as it reads).
    std::string& ResultBuffer() { return result_.Buffer(); }
    // The result register set to an integer, remembered: ResultInt gives it back without a parse.
    void SetResultInt(int32_t value) { result_.SetInt(value); }
    // The result register set to a text (at most kMaxText characters are kept), or to the no-value
    // marker.
    void SetResult(std::string_view text) {
        result_.SetText(std::string_view(text.data(), std::min(text.size(), kMaxText)));
    }
    void SetNoValue() { result_.SetText(std::string_view(kNoValue, 3)); }
    // Whether the register holds an integer in its own decimal form, known without reading its text.
    bool ResultInt(int32_t& value) const { return result_.KnownInt(value); }
    // Whether the result reads as false (IsFalse).
    bool ResultFalse() const {
        int32_t value;
        return result_.KnownInt(value) ? value == 0 : IsFalse(result_.Text());
    }
    bool ResultIsNoValue() const {
        int32_t value;
        return !result_.KnownInt(value) && IsNoValue(result_.Text());
    }

    // Variable helpers of the value conventions.
    void SetVar(std::string_view name, std::string_view value) { vars.Set(name, value); }
    void SetIntVar(std::string_view name, int64_t value);
    void SetFloatVar(std::string_view name, double value);
    void SetPtrVar(std::string_view name, uintptr_t value);
    std::string FormatFloat(double value) const;
    int CompareValues(std::string_view a, std::string_view b) const;

    // %name% substitution with the two-pass rule; the result is cut to kMaxText characters.
    void ExpandText(std::string_view source, std::string& out);
    // The same for a stored argument of an instruction, through the argument's cached plan.
    void ExpandArgument(Instruction& ins, int i, std::string& out);
    // The slot of the variable named by argument 0 (cached when the name is not built at run time);
    // -1 when undefined.
    int NameSlot(Instruction& ins, std::string_view name) {
        if ((ins.expandMask & 1u) || !FastPaths()) return vars.SlotOf(name);
        return vars.FindCached(name, ins.nameSlot, ins.nameGeneration);
    }
    // The name cache of argument i (null when the name is built at run time).
    ExpansionPlan* ArgNameCache(Instruction& ins, int i) {
        return ins.Expands(i) || !FastPaths() ? nullptr : &ins.PlanOf(i);
    }

    // Stacks.
    bool CallPush(int32_t index);
    bool CallPop(int32_t& index);
    // Pushes a copy; a seventeenth text is the fatal "Error: Parameter stack overflow." stop.
    void ParamPush(std::string_view text);
    void ParamPushInt(int64_t value);
    void ParamClear() { paramCount_ = 0; }
    // The parameter at position, handed to a local as its value; null past the top.
    const Value* ParamValue(size_t position) const {
        return position < paramCount_ ? &paramStack_[position] : nullptr;
    }
    // Saves name's value on the local stack and sets the new one (null: undefined); a name with '*'
    // saves and clears the whole prefix.
    // cache: the instruction's slot cache for this name, or null; with a cache, name is the
    // instruction's stored text, which lasts as long as the program.
    void LocalPush(std::string_view name, const Value* value, ExpansionPlan* cache = nullptr);
    void LocalPushFrame();
    bool LocalPopFrame();
    size_t LocalDepth() const { return localTop_; }

    // Jump targets (instructions with flag 0x1), searched from `from`, wrapping; with an instruction
    // the target cache is used and filled.
    bool FindTarget(Instruction* ins, int argIndex, std::string_view name, int from, int& found);
    bool FindTargetPrefix(Instruction* ins, int argIndex, std::string_view name, int from, int& found);

    // Module state, created by the module's init.
    template <class T>
    T& State(ModuleSlot slot) {
        return static_cast<T&>(*moduleStates_[static_cast<int>(slot)]);
    }
    template <class T>
    T* FindState(ModuleSlot slot) {
        return static_cast<T*>(moduleStates_[static_cast<int>(slot)].get());
    }
    void SetState(ModuleSlot slot, std::unique_ptr<ModuleState> state) {
        moduleStates_[static_cast<int>(slot)] = std::move(state);
    }
    void DropStates();

private:
    // Entries above the top keep their buffers for the next call: pushing a frame allocates nothing
    // once the stack has been that deep before.
    struct LocalEntry {
        enum Kind : uint8_t { Frame, Saved, Wildcard } kind;
        std::string name;
        std::string_view storedName;  // the program's own text of the name, when there is one
        std::string_view Name() const { return storedName.data() ? storedName : std::string_view(name); }
        Value saved;
        bool existed = false;
        int32_t slot = -1;  // where the variable lived while the function ran
        uint32_t generation = 0;
    };
    LocalEntry& PushLocal(LocalEntry::Kind kind);
    bool FindTargetImpl(Instruction* ins, int argIndex, std::string_view name, int from, int& found, bool prefix);
    bool ExpandPass(std::string_view source, std::string& out);

    std::vector<LocalEntry> localStack_;
    size_t localTop_ = 0;
    // The parameter stack keeps its buffers: pushing allocates nothing once a text has been that long.
    std::array<Value, kMaxParams> paramStack_;
    size_t paramCount_ = 0;
    Value result_;
    std::array<std::unique_ptr<ModuleState>, static_cast<int>(ModuleSlot::Count)> moduleStates_;
};

// A fatal stop: the message is placed in the error text and the run ends at once as a fatal exception.
struct FatalStop {
    std::string message;
};

// The executing builtin's view of the run: its arguments, the result register and the reporters.
// The instruction is held by its index: a handler that compiles (a server page) appends to the
// program, which may move every record, the running one included.
class Call {
public:
    Call(Run& run, int index) : run(run), index_(index), argc_(run.program.instructions[index].argc) {}
    Run& run;
    Instruction& Ins() const { return run.program.instructions[static_cast<size_t>(index_)]; }

    int Argc() const { return argc_; }
    std::string_view Arg(int i) const {
        CheckView(i);
        return run.params[i];
    }
    // NUL-terminated view of argument i.
    const char* ArgC(int i) const { return run.params[i].data(); }
    bool HasArg(int i) const { return i < argc_; }

    // The result register: at most kMaxText characters are kept.
    void SetResult(std::string_view text) { run.SetResult(text); }
    void SetResultInt(int64_t value);
    void SetResultFloat(double value);
    void SetResultPtr(uintptr_t value);
    void SetResultBool(bool value) { SetResult(value ? "1" : "0"); }
    void SetNoValue() { run.SetNoValue(); }
    std::string& Result() { return run.ResultBuffer(); }

    // The reporters; the return value is what the handler returns.
    int Fail(int code, std::string_view message);  // ReportFailure with a message
    int FailNoText(int code);                      // ReportFailure without one
    int Succeed() { return FailNoText(0); }        // ReportFailure(0): clears the error state
    int FailSystem(int osCode);                    // ReportFailure with the system's text for the code
    int SetErrorCode(int code);                    // never stops the program
    int SyntaxError(std::string_view format, std::string_view arg = {});
    int RuntimeError(std::string_view format, std::string_view arg = {});

    // Common syntax errors.
    int InvalidNumeric(int i) { return SyntaxError("Invalid numeric parameter '%s'.", Arg(i)); }
    int InvalidPointer(int i) { return SyntaxError("Invalid pointer parameter '%s'.", Arg(i)); }
    int Unrecognized(int i) { return SyntaxError("Unrecognized parameter '%s'.", Arg(i)); }
    int InvalidParameter(int i) { return SyntaxError("Invalid parameter '%s'.", Arg(i)); }

    // Argument readers that report the invalid-numeric syntax error themselves: they return false and
    // set `code` to the handler's return value.
    bool IntArg(int i, int32_t& out, int& code);

private:
    int index_;
    int argc_;
    void CheckView(int i) const {
        PELK_CHECK(run.viewSlots[i] < 0 || run.vars.ValueAt(run.viewSlots[i]).data() == run.params[i].data());
    }
    bool ArgIntSlow(int i, int32_t& out);

public:
    // ParseInt of argument i, without parsing again what is already known.
    bool ArgInt(int i, int32_t& out) {
        if (run.paramSlots[i] >= 0) return run.vars.IntAt(run.paramSlots[i], out);
        return ArgIntSlow(i, out);
    }
    bool FloatArg(int i, double& out, int& code);
};

}  // namespace pelk
