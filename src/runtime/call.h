#pragma once
// What a builtin sees of its run: its arguments, the result register, the reporters, the variables and
// the modules' state. The interpreter's own state (the program, its stacks and registers) is apart, in
// runtime/run.h, for the few modules that call back into the script.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/checks.h"
#include "runtime/module_table.h"
#include "runtime/random.h"
#include "runtime/startup.h"
#include "runtime/termination.h"
#include "runtime/text.h"
#include "runtime/value.h"
#include "runtime/values.h"
#include "runtime/vars.h"

namespace pelk {

class Run;
struct Instruction;

struct ErrorState {
    int code = 0;
    std::string text;         // the formatted message of the last report
    bool mode = true;         // on: a recorded failure stops the program or enters the handler
    std::string handlerName;  // empty: none
    std::string systemText;   // the system's text for the last SystemErrorText code
    bool quiet = false;       // $quiet: no message boxes
};

// A fatal stop: the message is placed in the error text and the run ends at once as a fatal exception.
struct FatalStop {
    std::string message;
};

// The part of a run that builtins read and write. The interpreter's Run derives from it.
class RunContext {
  public:
    static constexpr int kMaxParams = 16;

    explicit RunContext(Startup& startup);
    ~RunContext();
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    Startup& startup;
    VarStore vars;
    ErrorState error;
    Mt19937 random;  // the engine's one generator

    bool caseSensitive = false;
    int floatPrecision = 5;
    bool usesEventGet = false;

    // Full path of the script (argv[0] resolved), its directory and the settings-file path.
    std::string scriptFullPath;
    std::string scriptDirectory;
    std::string settingsPath;

    bool Debugging() const { return (startup.runFlags.load(std::memory_order_relaxed) & kRunDebugging) != 0; }

    // The argument registers of the executing instruction, set by the interpreter.
    std::array<std::string_view, kMaxParams> params{};
    // For an argument passed as a view of a variable: its slot, so its integer is read without a parse.
    std::array<int32_t, kMaxParams> paramSlots{};
    // The checked build's record of the same, whatever the view's length: the view must still be the
    // variable's value whenever the handler reads it.
    std::array<int32_t, kMaxParams> viewSlots{};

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

    // The parameter stack: the texts a call (or a builtin calling back into the script) hands to the
    // function's locals. Pushes a copy; a seventeenth text is the fatal "Error: Parameter stack
    // overflow." stop.
    void ParamPush(std::string_view text);
    void ParamPushInt(int64_t value) {
        // A 32-bit integer is pushed as it is: its digits are written only for a reader of its text.
        if (value >= INT32_MIN && value <= INT32_MAX && paramCount_ < static_cast<size_t>(kMaxParams))
            paramStack_[paramCount_++].SetInt(static_cast<int32_t>(value));
        else
            ParamPush(FormatInt(value));  // its text, or the overflow stop
    }
    void ParamClear() { paramCount_ = 0; }
    // The parameter at position, handed to a local as its value; null past the top.
    const Value* ParamValue(size_t position) const {
        return position < paramCount_ ? &paramStack_[position] : nullptr;
    }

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
    bool ExpandPass(std::string_view source, std::string& out);

    // The parameter stack keeps its buffers: pushing allocates nothing once a text has been that long.
    std::array<Value, kMaxParams> paramStack_;
    size_t paramCount_ = 0;
    Value result_;
    std::array<std::unique_ptr<ModuleState>, static_cast<int>(ModuleSlot::Count)> moduleStates_;
};

// The executing builtin's view of the run: its arguments, the result register and the reporters.
// The instruction is held by its index: a handler that compiles (a server page) appends to the
// program, which may move every record, the running one included.
class Call {
  public:
    Call(Run& run, int index);  // runtime/run.h
    RunContext& run;
    // The interpreter's state, for a builtin that calls back into the script (with runtime/run.h).
    Run& Interpreter() const;
    Instruction& Ins() const;  // runtime/run.h
    // The script file the executing instruction was compiled from (empty when none).
    std::string_view SourceFile() const;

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
