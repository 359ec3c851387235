#include "runtime/interpreter.h"

#include <cstdio>

#include "runtime/checks.h"
#include "runtime/debug_hooks.h"
#include "runtime/errors.h"
#include "runtime/name_hints.h"
#include "runtime/quick_args.h"
#include "runtime/run.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// Arguments in the debugger's trace are cut to their first 29 characters when longer than 32.
std::string TraceText(Run& run, const Instruction& macro) {
    std::string text = macro.Name();
    if (macro.entry && (macro.entry->flags & kNoParamList)) return text;
    const bool secret = macro.entry && (macro.entry->flags & kSecretArguments);
    text += '(';
    std::string expanded;
    for (int i = 0; i < macro.argc; ++i) {
        if (i) text += ',';
        if (secret && i == kSecretArgument)
            expanded = "***";
        else
            run.ExpandText(macro.args[i], expanded);
        if (expanded.size() > 32) expanded = expanded.substr(0, 29) + "...";
        text += '"';
        text += expanded;
        text += '"';
    }
    text += ')';
    for (char& c : text)
        if (c == '\t') c = ' ';
    return text;
}

// Debugger hooks before an instruction; returns kAborted when the pause ended on the abort event.
int DebugStep(Run& run, const Instruction& ins) {
    DebugHooks& dbg = *run.debugger;
    // The run comes to a statement at its own record, or from another line into the instructions the
    // compiler generated for it (a loop's jump back to its test, a return into the calling statement).
    // Only then does a stepping run pause: the generated instructions run with their statement, so a
    // step runs one source statement.
    const bool arrives = !ins.IsContinuation() || ins.line != run.lastLineShown;
    if (arrives) {
        run.lastLineShown = ins.line;
        dbg.SourceFile(ins.file ? *ins.file : std::string());
        dbg.SourceLine(ins.line - 1);
    }
    if (!arrives || !(run.startup.runFlags.load() & kRunStepping)) return kContinue;
    const Instruction* macro = &ins;
    if (ins.IsContinuation()) {
        int k = run.current - 1;
        while (k >= 0 && run.program.instructions[k].IsContinuation()) --k;
        if (k < 0) {
            dbg.Trace("ERROR: Unable to locate previous macro instruction.");
            return kContinue;
        }
        macro = &run.program.instructions[k];
        if (macro->line != ins.line || macro->file != ins.file) {
            dbg.Trace("ERROR: Unable to locate appropriate macro instruction.");
            return kContinue;
        }
    }
    // Reset before the trace is shown: a step given once the user sees the pause is never lost.
    Event& step = dbg.StepEvent();
    step.Reset();
    // The store is released before the pause shows, so a debugger that sees the pause can read it.
    const std::string trace = TraceText(run, *macro);
    dbg.PauseBegins();
    dbg.Trace(trace);
    int which = WaitAny({&run.startup.abortEvent, &step}, kWaitForever);
    dbg.PauseEnds();
    if (which == 0) return kAborted;
    dbg.Trace("");
    return kContinue;
}

// An argument that is exactly one defined variable's value (one reference, or one nested reference),
// for a builtin that reads its arguments first: passed as a view of the value, with the slot for its
// integer.
bool PassDirect(Run& run, Instruction& ins, int i) {
    int slot = QuickValueSlot(run, ins, i);
    if (slot < 0) return false;
    std::string_view value = run.vars.ValueAt(slot);
    run.params[i] = value.substr(0, kMaxText);
    run.paramSlots[i] = value.size() <= kMaxText ? slot : -1;
    if constexpr (kChecked) run.viewSlots[i] = slot;
    return true;
}

}  // namespace

void PrepareArguments(Run& run, Instruction& ins) {
    const int argc = ins.argc;
    const uint32_t mask = ins.expandMask & 0xFFFFu;
    const std::string* args = ins.args.data();
    std::string_view* params = run.params.data();
    int32_t* slots = run.paramSlots.data();
    if (mask == 0) {
        for (int i = 0; i < argc; ++i) {
            params[i] = args[i];
            slots[i] = -1;
            if constexpr (kChecked) run.viewSlots[i] = -1;
        }
        return;
    }
    const bool direct = ins.entry && (ins.entry->flags & kDirectArgs) && run.FastPaths();
    for (int i = 0; i < argc; ++i) {
        slots[i] = -1;
        if constexpr (kChecked) run.viewSlots[i] = -1;
        if (!(mask & (1u << i))) {
            params[i] = args[i];
        } else if (!direct || !PassDirect(run, ins, i)) {
            run.ExpandArgument(ins, i, run.expansion[i]);
            params[i] = run.expansion[i];
        }
    }
}

namespace {

int EnterErrorHandler(Run& run) {
    for (int32_t entry : run.callStack)
        if (entry == -1) return kProgramError;
    if (!run.CallPush(run.pc) || !run.CallPush(-1)) return kProgramError;
    run.ParamPushInt(run.error.code);
    run.ParamPush(run.error.text);
    int target;
    if (!run.FindTarget(nullptr, 0, run.error.handlerName, run.pc, target)) return kProgramError;
    run.pc = target;
    if (run.debugger && run.Debugging()) {
        run.debugger->Status(run.error.text);
        run.debugger->Status("Entering error handler...");
    }
    return kContinue;
}

}  // namespace

int Execute(Run& run) {
    auto& instructions = run.program.instructions;
    const std::atomic<uint32_t>& flags = run.startup.runFlags;
    // The records as they are: only a handler may add to the program (a server page compiles), which
    // may move them, so both are taken again after every handler.
    Instruction* records = instructions.data();
    size_t count = instructions.size();
    for (;;) {
        PELK_CHECK(records == instructions.data() && count == instructions.size());
        const int pc = run.pc;
        // One comparison covers the end of the program and the return from an error handler (-1).
        if (static_cast<unsigned>(pc) >= count) {
            if (pc != -1) return kNormalEnd;
            int32_t saved;
            if (!run.CallPop(saved)) return kRuntimeError;
            run.pc = saved;
            if (run.debugger && run.Debugging()) run.debugger->Status("Return from error handler.");
            run.error.text.clear();
            continue;
        }
        const uint32_t f = flags.load(std::memory_order_relaxed);
        Instruction& ins = records[pc];
        int code = kTakeSlowPath;
        bool debugging = false;
        // One test of the flags on the way to a fast path: neither a stop nor a debugger is there.
        if (!(f & (kRunAbort | kRunDebugging)) && ins.fast) {
            run.current = pc;
            run.pc = pc + 1;
            code = ins.fast(run, ins);
            if (code == kContinue) continue;
        } else {
            if (f & kRunAbort) return kAborted;
            run.current = pc;
            run.pc = pc + 1;
            debugging = (f & kRunDebugging) && run.debugger;
            if (ins.fast && !debugging) {
                code = ins.fast(run, ins);
                if (code == kContinue) continue;
            }
        }
        if (code == kTakeSlowPath) {
            BuiltinHandler handler = ins.entry ? ins.entry->handler : nullptr;
            if (debugging) {
                PrepareArguments(run, ins);
                if (DebugStep(run, ins) == kAborted) return kAborted;
                if (!handler) continue;
            } else {
                if (!handler) continue;
                PrepareArguments(run, ins);
            }
            Call call(run, run.current);
            code = handler(call);
            records = instructions.data();
            count = instructions.size();
            if (code == kContinue) continue;
        }
        // A failure the stop itself caused (a wait it cut short) ends the run as stopped, not failed.
        if (code == kProgramError && (flags.load() & kRunAbort)) return kAborted;
        if (code == kProgramError && !run.error.handlerName.empty()) {
            code = EnterErrorHandler(run);
            if (code == kContinue) continue;
        }
        return code;
    }
}

std::string CallbackStateName(const Call& call, std::string_view prefix, std::string_view suffix) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "?%X?%zu?", static_cast<unsigned>(call.Interpreter().current),
                  call.Interpreter().callStack.size());
    std::string name(prefix);
    name += buffer;
    name += suffix;
    return name;
}

int EnumerateWithCallback(Call& call, std::string_view prefix, int functionArg,
                          const std::function<bool(int index)>& pushItem) {
    Run& run = call.Interpreter();
    const std::string stateName = CallbackStateName(call, prefix, "index");
    int32_t index = 0;
    const char* state = run.vars.Get(stateName);
    if (state && ParseInt(state, index)) {
        if (run.ResultFalse()) {
            run.vars.Remove(stateName);
            return kContinue;
        }
    } else {
        index = 0;
        run.vars.Set(stateName, "0");
    }
    run.ParamClear();
    if (!pushItem(index)) {
        run.ParamClear();
        run.vars.Remove(stateName);
        return kContinue;
    }
    run.SetIntVar(stateName, index + 1);
    bool called;
    int code = CallBack(call, functionArg, called);
    // A failed call ends the enumeration: the next run of this instruction starts afresh.
    if (!called) run.vars.Remove(stateName);
    return code;
}

int CallBack(Call& call, int functionArg, bool& called) {
    Run& run = call.Interpreter();
    called = false;
    if (!run.CallPush(run.current)) {
        run.ParamClear();
        return call.RuntimeError("Call stack overflow.");
    }
    int target;
    if (!run.FindTarget(&call.Ins(), functionArg, call.Arg(functionArg), run.pc, target)) {
        run.callStack.pop_back();
        run.ParamClear();
        return AddHint(run, call.SyntaxError("Unable to locate the function '%s'.", call.Arg(functionArg)),
                       FunctionHint(run, call.Arg(functionArg)));
    }
    run.pc = target;
    called = true;
    return kContinue;
}

}  // namespace pelk
