// The core instructions: calls, entry points, results, assignments, jumps, locals, comparisons,
// increments, and the variable and error builtins.
#include <algorithm>
#include <cmath>
#include <memory>

#include "runtime/checks.h"
#include "runtime/core_fast_paths.h"
#include "runtime/debug_hooks.h"
#include "runtime/errors.h"
#include "runtime/loop_tests.h"
#include "runtime/module_table.h"
#include "runtime/name_hints.h"
#include "runtime/native_calls.h"
#include "runtime/operators.h"
#include "runtime/quick_args.h"
#include "runtime/records.h"
#include "runtime/run.h"
#include "runtime/values.h"

namespace pelk {

namespace {

const KeywordTable kCoreKeywords{{"default", 0}, {"off", 1}};

int LabelNotFound(Call& call) {
    return AddHint(call.run, call.SyntaxError("Unable to locate the label '%s'.", call.Arg(0)),
                   LabelHint(call.Interpreter(), call.Arg(0)));
}

int CallHandler(Call& call) {
    Run& run = call.Interpreter();
    // A script function of the name wins; only without one is the name a native procedure.
    int target;
    if (call.Ins().target == kTargetNative || !run.FindTarget(&call.Ins(), 0, call.Arg(0), run.pc, target))
        return NativeCall(call);
    run.ParamClear();
    for (int i = 1; i < call.Argc(); ++i) run.ParamPush(call.Arg(i));
    if (!run.CallPush(run.pc)) {
        run.ParamClear();
        return call.RuntimeError("Call stack overflow.");
    }
    run.pc = target;
    return kContinue;
}

// Saves the variables that arguments first.. of ins name on the local stack. With parameters, each
// takes the next passed text (undefined where fewer were passed); otherwise each becomes undefined.
// name(k) is the name argument k holds.
template <class NameOf>
[[gnu::always_inline]] inline void PushLocals(Run& run, Instruction& ins, int first, bool parameters,
                                              NameOf name) {
    for (int k = first; k < ins.argc; ++k) {
        const Value* value = parameters ? run.ParamValue(static_cast<size_t>(k - first)) : nullptr;
        run.LocalPush(name(k), value, run.ArgNameCache(ins, k));
    }
}

int EntryPointHandler(Call& call) {
    Run& run = call.Interpreter();
    run.LocalPushFrame();
    PushLocals(run, call.Ins(), 1, true, [&](int k) { return call.Arg(k); });
    run.ParamClear();
    return kContinue;
}

int SetResultHandler(Call& call) {
    if (call.Argc() > 0)
        call.SetResult(call.Arg(0));
    else
        call.SetNoValue();
    return kContinue;
}

int NegateResultHandler(Call& call) {
    call.SetResultBool(call.run.ResultFalse());
    return kContinue;
}

// Sets argument 0's variable, through the instruction's slot cache when it already exists.
void SetNamed(Call& call, std::string_view value) {
    Run& run = call.Interpreter();
    int slot = run.NameSlot(call.Ins(), call.Arg(0));
    if (slot >= 0)
        run.vars.SetAt(slot, value);
    else
        run.vars.Set(call.Arg(0), value);
}

int AssignHandler(Call& call) {
    SetNamed(call, call.Arg(1));
    return kContinue;
}

int AssignResultHandler(Call& call) {
    if (call.run.ResultIsNoValue())
        call.run.vars.Remove(call.Arg(0));
    else
        SetNamed(call, call.run.Result());
    return kContinue;
}

int JumpIfZeroHandler(Call& call) {
    Run& run = call.Interpreter();
    if (!run.ResultFalse()) return kContinue;
    int target;
    if (!run.FindTargetPrefix(&call.Ins(), 0, call.Arg(0), run.pc, target)) return LabelNotFound(call);
    run.pc = target;
    return kContinue;
}

int GotoHandler(Call& call) {
    Run& run = call.Interpreter();
    int target;
    if (!run.FindTarget(&call.Ins(), 0, call.Arg(0), run.pc, target)) return LabelNotFound(call);
    run.pc = target;
    return kContinue;
}

int ReturnHandler(Call& call) {
    Run& run = call.Interpreter();
    if (call.Argc() > 0)
        call.SetResult(call.Arg(0));
    else
        call.SetNoValue();
    if (run.LocalDepth() == 0) return kNormalEnd;
    if (!run.LocalPopFrame()) return call.SyntaxError("Local stack underflow. 'return' unexpected.");
    int32_t back;
    if (!run.CallPop(back)) return call.RuntimeError("Call stack underflow.");
    run.pc = back;
    return kContinue;
}

int LocalHandler(Call& call) {
    Run& run = call.Interpreter();
    if (run.LocalDepth() > 0) PushLocals(run, call.Ins(), 0, false, [&](int k) { return call.Arg(k); });
    return kContinue;
}

int CompareOperands(Call& call, int ia, int ib) {
    Run& run = call.Interpreter();
    std::string_view a = call.Arg(ia), b = call.Arg(ib);
    int32_t x, y;
    if (call.ArgInt(ia, x) && call.ArgInt(ib, y)) return x < y ? -1 : (x > y ? 1 : 0);
    double fa, fb;
    if (ParseFloat(a, fa) && ParseFloat(b, fb)) return fa < fb ? -1 : (fa > fb ? 1 : 0);
    return run.CompareValues(a, b);
}

// Bit 0, 1 or 2 of a comparison's mask (kOpLess to kOpNotEqual): whether it holds for less, equal or
// greater.
constexpr uint8_t kHolds[] = {0b001, 0b011, 0b110, 0b100, 0b010, 0b101};
static_assert(kOpNotEqual - kOpLess + 1 == sizeof kHolds);

// Whether the comparison op holds where the operands compare as `outcome`: 0 less, 1 equal, 2 greater.
bool HoldsFor(int op, int outcome) {
    return (kHolds[op - kOpLess] >> outcome) & 1;
}

// The same for operands in that order (<0, 0, >0).
bool OrderHolds(int op, int order) {
    return HoldsFor(op, (order > 0) - (order < 0) + 1);
}

int EvalHandler(Call& call) {
    if (call.Argc() == 2) {
        int op = FindConditionOperator(call.Arg(0));
        if (op < 0) return call.SyntaxError("Invalid conditional statement format.");
        if (op != kOpNot) return call.SyntaxError("Incorrect conditional syntax (invalid operator).");
        std::string_view a = call.Arg(1);
        int32_t i;
        double d;
        bool isFalse = ParseInt(a, i) ? i == 0 : (ParseFloat(a, d) ? d == 0.0 : IsFalse(a));
        call.SetResultBool(isFalse);
        return kContinue;
    }
    std::string_view a = call.Arg(0), b = call.Arg(2);
    int op = FindConditionOperator(call.Arg(1));
    if (op < 0) return call.SyntaxError("Invalid conditional statement format.");
    bool value;
    switch (op) {
        case kOpAnd:
            value = !IsFalse(a) && !IsFalse(b);
            break;
        case kOpOr:
            value = !IsFalse(a) || !IsFalse(b);
            break;
        case kOpLess:
        case kOpLessEqual:
        case kOpGreaterEqual:
        case kOpGreater:
        case kOpEqual:
        case kOpNotEqual:
            value = OrderHolds(op, CompareOperands(call, 0, 2));
            break;
        default:
            return call.SyntaxError("Incorrect conditional syntax (invalid operator).");
    }
    call.SetResultBool(value);
    return kContinue;
}

int HaltHandler(Call&) {
    return kNormalEnd;
}

int DebugHandler(Call& call) {
    if (call.Interpreter().debugger && call.Interpreter().Debugging())
        call.Interpreter().debugger->Status(call.Arg(0));
    return kContinue;
}

// The steps of inc and dec that their fast path and their handler share: the fast path is the first
// part of the handler, run from the stored arguments.

// An integer step, written straight into the variable's slot: counters are the hot path.
template <bool Up>
void StepIntAt(Run& run, int slot, int32_t value, int32_t amount) {
    run.vars.SetIntAt(slot, Up ? WrapAdd(value, amount) : WrapSub(value, amount));
}

void StoreFloat(Run& run, int slot, double value) {
    run.vars.SetAt(slot, run.FormatFloat(value));
}

// inc by an amount that is no number appends it; false when the value would grow too long.
bool AppendAmount(Run& run, int slot, std::string_view amount) {
    if (run.vars.ValueAt(slot).size() + amount.size() > kMaxText) return false;
    run.vars.AppendAt(slot, amount);
    return true;
}

int IncrementHandler(Call& call) {
    Run& run = call.Interpreter();
    std::string_view name = call.Arg(0);
    int slot = run.NameSlot(call.Ins(), name);
    if (slot < 0) return call.SyntaxError("The variable '%s' is not defined.", name);
    std::string_view value = run.vars.ValueAt(slot);
    int32_t i, amountInt;
    double d, amountFloat;
    const bool isInt = run.vars.IntAt(slot, i);
    if (call.Argc() < 2) {
        if (isInt)
            StepIntAt<true>(run, slot, i, 1);
        else if (ParseFloat(value, d))
            StoreFloat(run, slot, d + 1.0);
        else
            return call.SyntaxError("The variable '%s' is not numeric.", name);
        return kContinue;
    }
    std::string_view amount = call.Arg(1);
    if (isInt && call.ArgInt(1, amountInt))
        StepIntAt<true>(run, slot, i, amountInt);
    else if (ParseFloat(value, d) && ParseFloat(amount, amountFloat))
        StoreFloat(run, slot, d + amountFloat);
    else if (!AppendAmount(run, slot, amount))
        return call.RuntimeError("String overflow.");
    return kContinue;
}

int DecrementHandler(Call& call) {
    Run& run = call.Interpreter();
    std::string_view name = call.Arg(0);
    int slot = run.NameSlot(call.Ins(), name);
    if (slot < 0) return call.SyntaxError("The variable '%s' is not defined.", name);
    std::string_view value = run.vars.ValueAt(slot);
    int32_t i, amountInt;
    double d, amountFloat;
    const bool isInt = run.vars.IntAt(slot, i);
    if (call.Argc() < 2) {
        if (isInt)
            StepIntAt<false>(run, slot, i, 1);
        else if (ParseFloat(value, d))
            StoreFloat(run, slot, d - 1.0);
        else if (!value.empty())
            run.vars.SetAt(slot, value.substr(0, value.size() - 1));
        return kContinue;
    }
    std::string_view amount = call.Arg(1);
    if (isInt && call.ArgInt(1, amountInt)) {
        StepIntAt<false>(run, slot, i, amountInt);
    } else if (ParseFloat(value, d) && ParseFloat(amount, amountFloat)) {
        StoreFloat(run, slot, d - amountFloat);
    } else {
        if (!ParseInt(amount, amountInt)) return call.SyntaxError("The value '%s' is not numeric.", amount);
        size_t cut = amountInt < 0 ? 0 : static_cast<size_t>(amountInt);
        run.vars.SetAt(slot, value.substr(0, cut >= value.size() ? 0 : value.size() - cut));
    }
    return kContinue;
}

int FreeHandler(Call& call) {
    Run& run = call.Interpreter();
    std::string_view name = call.Arg(0);
    size_t star = name.find('*');
    if (star == std::string_view::npos) {
        run.vars.Remove(name);
        return kContinue;
    }
    for (const std::string& n : run.vars.NamesWithPrefix(name.substr(0, star)))
        if (n.find('?') == std::string::npos) run.vars.Remove(n);
    return kContinue;
}

// free of a stored name without '*' (an enum's counters at its end), through the slot cache.
int FreeFast(Run& run, Instruction& ins) {
    if (ins.Expands(0) || ins.PlanOf(0).Wildcard(ins.args[0])) return kTakeSlowPath;
    const int slot = run.vars.FindCached(ins.args[0], ins.nameSlot, ins.nameGeneration);
    if (slot >= 0) run.vars.RemoveAt(slot);
    return kContinue;
}

int CaseSensitiveHandler(Call& call) {
    bool previous = call.run.caseSensitive;
    if (call.Argc() > 0) call.run.caseSensitive = !IsFalse(call.Arg(0));
    call.SetResultBool(previous);
    return kContinue;
}

int FloatPrecisionHandler(Call& call) {
    int previous = call.run.floatPrecision;
    if (call.Argc() > 0) {
        int32_t digits;
        int code;
        if (!call.IntArg(0, digits, code)) return code;
        call.run.floatPrecision = digits < 1 ? 1 : (digits > 16 ? 16 : digits);
    }
    call.SetResultInt(previous);
    return kContinue;
}

int ErrorHandler(Call& call) {
    call.SetResultBool(call.run.error.code != 0);
    return kContinue;
}

int ErrorGetHandler(Call& call) {
    if (call.Argc() > 0) call.run.vars.Set(call.Arg(0), call.run.error.text);
    call.SetResultInt(call.run.error.code);
    return kContinue;
}

int ErrorSetHandler(Call& call) {
    int32_t code;
    int result;
    if (!call.IntArg(0, code, result)) return result;
    if (call.Argc() > 1) return call.Fail(code, call.Arg(1));
    return call.FailNoText(code);
}

int ErrorHandlerHandler(Call& call) {
    ErrorState& error = call.run.error;
    switch (kCoreKeywords.Find(call.Arg(0))) {
        case 0:
            error.mode = true;
            error.handlerName.clear();
            break;
        case 1:
            error.mode = false;
            error.handlerName.clear();
            break;
        default:
            error.mode = true;
            error.handlerName.assign(call.Arg(0));
            break;
    }
    return kContinue;
}

// --- Fast paths: the hot instructions of loops and function calls, run from their stored arguments
// and cached slots. Each gives way to its handler wherever that could see something else.

int AssignFast(Run& run, Instruction& ins) {
    int from = -1;
    if (ins.Expands(1)) {
        from = QuickReference(run, ins, 1);
        if (from < 0 || run.vars.ValueAt(from).size() > kMaxText) return kTakeSlowPath;
    }
    const uint32_t generation = run.vars.Generation();
    int slot = QuickSlotForSetting(run, ins);
    if (slot < 0) return kTakeSlowPath;
    if (from < 0) {
        run.vars.SetAt(slot, ins.args[1]);
        return kContinue;
    }
    // Making the variable may have moved the source (a growing table): it is found again.
    if (run.vars.Generation() != generation) from = QuickReference(run, ins, 1);
    run.vars.CopyAt(slot, from);
    return kContinue;
}

// The result register, no no-value marker, into a live slot: an integer stays an integer.
[[gnu::always_inline]] inline void StoreResultAt(Run& run, int slot) {
    int32_t value;
    if (run.ResultInt(value))
        run.vars.SetIntAt(slot, value);
    else
        run.vars.SetAt(slot, run.Result());
}

int AssignResultFast(Run& run, Instruction& ins) {
    if (run.ResultIsNoValue()) return kTakeSlowPath;
    int slot = QuickSlotForSetting(run, ins);
    if (slot < 0) return kTakeSlowPath;
    StoreResultAt(run, slot);
    return kContinue;
}

int EntryPointFast(Run& run, Instruction& ins) {
    if (ins.expandMask & 0xFFFFu) return kTakeSlowPath;
    run.PushFrame(ins, 1);
    return kContinue;
}

// Back from a function at run.pc: the caller's assignment of the value (x = f()) runs here, without a
// dispatch of its own. A name stored as it stands always finds or makes its slot, so only the
// no-value marker could make it give way, and then it is left to its dispatch. An error handler
// returns to -1.
[[gnu::always_inline]] inline int AssignReturned(Run& run) {
    const int back = run.pc;
    if (back < 0) return kContinue;
    Instruction* next = run.program.instructions.data() + back;
    if (next >= std::to_address(run.program.instructions.end()) || next->fast != AssignResultFast ||
        next->Expands(0) || run.ResultIsNoValue())
        return kContinue;
    const int slot = QuickSlotForSetting(run, *next);
    if (slot < 0) return kContinue;
    run.current = back;
    run.pc = back + 1;
    StoreResultAt(run, slot);
    return kContinue;
}

int GuardedCall(Run& run, Instruction& entry, const int32_t* handed, int count);
int GuardedEntryFast(Run& run, Instruction& ins);

// Into the function at entry, the call's arguments handed as integers: its entry point runs here,
// without a dispatch of its own.
[[gnu::always_inline]] inline void EnterWithInts(Run& run, Instruction& entry, const int32_t* handed,
                                                 int count) {
    run.CallPush(run.pc);
    run.pc = static_cast<int>(&entry - run.program.instructions.data());
    run.current = run.pc++;
    run.PushFrameOfInts(entry, handed, static_cast<size_t>(count));
}

// A call of a script function found before; integers travel as integers. Where every argument is
// one and the entry point is plain, they go straight into the function's frame, without the
// parameter stack.
int CallFast(Run& run, Instruction& ins) {
    if (ins.target < 0 || run.callStack.size() >= Run::kCallStackLimit) return kTakeSlowPath;
    int32_t ints[RunContext::kMaxParams];
    const int given = ins.argc - 1;
    int n = 0;
    for (; n < given; ++n) {
        const int i = n + 1;
        if (!ins.Expands(i)) {
            if (!ins.PlainConstantInt(i, ints[n])) break;
            continue;
        }
        const int slot = QuickReference(run, ins, i);
        if (slot < 0 || !run.vars.PlainIntAt(slot, ints[n])) break;
    }
    Instruction& entry = run.program.instructions[static_cast<size_t>(ins.target)];
    const bool guarded = entry.fast == GuardedEntryFast;
    const bool entryFast = (entry.fast == EntryPointFast || guarded) && !(entry.expandMask & 0xFFFFu);
    run.ParamClear();
    if (n == given && entryFast) {
        if (guarded) return GuardedCall(run, entry, ints, n);
        EnterWithInts(run, entry, ints, n);
        return kContinue;
    }
    for (int k = 0; k < n; ++k) run.ParamPushInt(ints[k]);
    for (int i = n + 1; i < ins.argc; ++i) {
        int32_t number;
        if (!ins.Expands(i)) {
            if (ins.PlainConstantInt(i, number))
                run.ParamPushInt(number);
            else
                run.ParamPush(ins.args[static_cast<size_t>(i)]);
            continue;
        }
        const int slot = QuickReference(run, ins, i);
        if (slot >= 0 && run.vars.PlainIntAt(slot, number)) {
            run.ParamPushInt(number);
        } else if (slot >= 0 && run.vars.ValueAt(slot).size() <= kMaxText) {
            run.ParamPush(run.vars.ValueAt(slot));
        } else {
            run.ParamClear();
            return kTakeSlowPath;
        }
    }
    run.CallPush(run.pc);
    run.pc = ins.target;
    if (!entryFast) return kContinue;
    run.current = run.pc++;
    run.PushFrame(entry, 1);
    return kContinue;
}

// The result register takes the value of a return's reference, an integer variable's as an integer;
// false where the reference's slot is not found through its cache.
[[gnu::always_inline]] inline bool ResultFromReference(Run& run, Instruction& ins) {
    const int slot = QuickReference(run, ins, 0);
    int32_t number;
    if (slot < 0) return false;
    if (run.vars.PlainIntAt(slot, number))
        run.SetResultInt(number);
    else
        run.SetResult(run.vars.ValueAt(slot));
    return true;
}

// A return from a function with its value: an integer variable's value stays an integer.
int ReturnFast(Run& run, Instruction& ins) {
    if (ins.argc != 1 || run.LocalDepth() == 0 || run.callStack.empty()) return kTakeSlowPath;
    if (!ins.Expands(0))
        run.SetResult(ins.args[0]);
    else if (!ResultFromReference(run, ins))
        return kTakeSlowPath;
    // A frame is always at the bottom of the local stack: functions push one before any local. The
    // local stack is only deep where a call made it so, and every call pushed its return.
    const bool framed = run.LocalPopFrame();
    int32_t back = -1;
    const bool returned = run.CallPop(back);
    PELK_CHECK(framed && returned);
    run.pc = back;
    return AssignReturned(run);
}

// The first instruction from index on that does something: labels only mark their place.
int LandingFrom(const Run& run, int index) {
    const auto& instructions = run.program.instructions;
    while (index < run.program.Count() && !(instructions[index].entry && instructions[index].entry->handler))
        ++index;
    return index;
}

// Jumps land past the labels at their target; for a jump whose target is found. A landing stays right
// while the program only grows: records are appended after it, never inserted.
void Land(Run& run, Instruction& jump) {
    if (jump.landing < 0) jump.landing = LandingFrom(run, jump.target);
    PELK_CHECK(jump.landing == LandingFrom(run, jump.target));
    run.pc = jump.landing;
}

int JumpIfZeroFast(Run& run, Instruction& ins) {
    if (!run.ResultFalse()) return kContinue;
    if (ins.target < 0) return kTakeSlowPath;
    Land(run, ins);
    return kContinue;
}

// The jump after ins, a test just decided as value with its result set, taken without a dispatch of
// its own where it is one and where it lands is found; false where it is left to the dispatch.
bool TakeJumpAfter(Run& run, Instruction& ins, bool value) {
    PELK_CHECK(&ins - run.program.instructions.data() + 1 == run.pc);
    Instruction* next = &ins + 1;
    if (next == std::to_address(run.program.instructions.end()) || next->fast != JumpIfZeroFast ||
        (!value && next->target < 0))
        return false;
    run.current = run.pc;
    if (value)
        ++run.pc;
    else
        Land(run, *next);
    return true;
}

// Copies what the rest of the fast path just read of operand i (0 or 2) into the condition's cache.
void KeepOperand(Instruction& ins, int i, ConditionCache::Operand& operand) {
    operand.constant = ins.quick[i] == QuickArg::kConstantInt;
    if (operand.constant) {
        operand.value = ins.QuickValueOf(i);
        return;
    }
    const ExpansionSegment& reference = ins.QuickReferenceOf(i);
    operand.reference = {reference.slot, reference.generation};
}

// A comparison of two integers. Never inlined: the first part, which calls nothing, would save
// registers for it.
[[gnu::noinline]] int EvalFastRest(Run& run, Instruction& ins) {
    if (ins.argc != 3 || ins.Expands(1)) return kTakeSlowPath;
    if (ins.conditionOperator < 0)
        ins.conditionOperator = static_cast<int8_t>(FindConditionOperator(ins.args[1]));
    const int op = ins.conditionOperator;
    int32_t a, b;
    if (op < kOpLess || op > kOpNotEqual || !QuickInt(run, ins, 0, a) || !QuickInt(run, ins, 2, b))
        return kTakeSlowPath;
    const bool value = OrderHolds(op, (a > b) - (a < b));
    run.SetResultInt(value ? 1 : 0);
    // A condition is mostly followed by its jump, which is taken here without a dispatch of its own.
    if (!TakeJumpAfter(run, ins, value)) return kContinue;
    Instruction* next = &ins + 1;
    // Both operands were read as the first part reads them: it takes the next run.
    if (!ins.cache) ins.cache = std::make_unique<ConditionCache>();
    auto& cache = static_cast<ConditionCache&>(*ins.cache);
    KeepOperand(ins, 0, cache.operands[0]);
    KeepOperand(ins, 2, cache.operands[1]);
    cache.holds = kHolds[op - kOpLess];
    cache.landing = next->landing;
    return kContinue;
}

}  // namespace

void CheckCondition(Run& run, Instruction& ins, int index) {
    const auto& cache = static_cast<const ConditionCache&>(*ins.cache);
    PELK_CHECK(ins.argc == 3 && !ins.Expands(1) && cache.holds == kHolds[ins.conditionOperator - kOpLess]);
    PELK_CHECK(&ins - run.program.instructions.data() == index);
    Instruction& next = (&ins)[1];
    PELK_CHECK(next.fast == JumpIfZeroFast &&
               (cache.landing < 0 || cache.landing == LandingFrom(run, next.target)));
    for (int i : {0, 2})
        if (ins.quick[i] == QuickArg::kReference) {
            const ExpansionSegment& reference = ins.QuickReferenceOf(i);
            PELK_CHECK(run.vars.SlotOf(reference.text) == cache.operands[i / 2].reference.slot);
        } else {
            PELK_CHECK(ins.quick[i] == QuickArg::kConstantInt);
        }
}

void CheckLanding(const Run& run, const Instruction& jump) {
    PELK_CHECK(jump.target >= 0 && jump.landing == LandingFrom(run, jump.target));
}

namespace {

// The condition's first part, then the rest of the fast path in a tail call, which decides the same
// from the start.
int EvalFast(Run& run, Instruction& ins) {
    if (DecideCondition(run, ins, run.pc - 1)) return kContinue;
    return EvalFastRest(run, ins);
}

int GotoFast(Run& run, Instruction& ins) {
    if (ins.target < 0) return kTakeSlowPath;
    Land(run, ins);
    if (run.pc < run.program.Count() &&
        run.program.instructions[static_cast<size_t>(run.pc)].fast == EvalFast)
        ins.fast = GotoConditionFast;
    return kContinue;
}

// A counter as the first part of inc's and dec's fast path reads it: a copy of the variable's slot
// cache (refreshed by the rest of the fast path) and the constant amount.
struct StepCache : InstructionCache {
    SlotCopy counter;
    int32_t amount = 1;
    // What may follow the step in a loop's body, by the kinds of the records after it, which stay:
    // the jump back, or the body's last counter and then the jump back.
    bool jumpOrCounterFollows = false;
    bool counterThenJump = false;
};

template <bool Up>
int StepFast(Run& run, Instruction& ins);
template <bool Up>
int CounterFast(Run& run, Instruction& ins);

// Fills what of StepCache may follow counter ins, from the builtins of the records after it. Never
// inlined: it runs once a counter, and StepFast keeps its registers for the steps.
template <bool Up>
[[gnu::noinline]] void FindFollowers(const Run& run, const Instruction& ins, StepCache& cache) {
    const Instruction* end = std::to_address(run.program.instructions.end());
    auto is = [end](const Instruction* record, FastHandler fast) {
        return record < end && record->entry && record->entry->fast == fast;
    };
    cache.counterThenJump = is(&ins + 1, StepFast<Up>) && is(&ins + 2, GotoFast);
    cache.jumpOrCounterFollows = cache.counterThenJump || is(&ins + 1, GotoFast);
}

// inc and dec of an integer variable by an integer, and inc by a stored text that is no number, which
// appends it whatever the variable holds. Never inlined: CounterFast, which calls nothing, would save
// registers for it.
template <bool Up>
[[gnu::noinline]] int StepFast(Run& run, Instruction& ins) {
    int slot = QuickNamedSlot(run, ins);
    if (slot < 0) return kTakeSlowPath;
    int32_t value, amount = 1;
    if (run.vars.IntAt(slot, value) && (ins.argc < 2 || QuickInt(run, ins, 1, amount))) {
        StepIntAt<Up>(run, slot, value, amount);
        if (ins.Expands(0) || (ins.argc > 1 && ins.quick[1] != QuickArg::kConstantInt)) return kContinue;
        // A counter by a constant: the first part takes the next run.
        if (!ins.cache) {
            ins.cache = std::make_unique<StepCache>();
            FindFollowers<Up>(run, ins, static_cast<StepCache&>(*ins.cache));
        }
        auto& cache = static_cast<StepCache&>(*ins.cache);
        cache.counter = {ins.nameSlot, ins.nameGeneration};
        cache.amount = amount;
        ins.fast = CounterFast<Up>;
        return kContinue;
    }
    if (Up && ins.argc > 1 && ins.QuickOf(1) == QuickArg::kConstantText &&
        AppendAmount(run, slot, ins.args[1]))
        return kContinue;
    return kTakeSlowPath;
}

// The checked build's assertion that a counter's cache names its variable, its amount and what
// follows it: records are only appended, so what followed the step when its cache was made still does.
template <bool Up>
void CheckCounter(Run& run, Instruction& ins, const StepCache& cache) {
    PELK_CHECK(!ins.Expands(0) && run.vars.SlotOf(ins.args[0]) == cache.counter.slot);
    PELK_CHECK(ins.argc < 2 ? cache.amount == 1
                            : ins.quick[1] == QuickArg::kConstantInt && ins.QuickValueOf(1) == cache.amount);
    StepCache now;
    FindFollowers<Up>(run, ins, now);
    PELK_CHECK((!cache.jumpOrCounterFollows || now.jumpOrCounterFollows) &&
               (!cache.counterThenJump || now.counterThenJump));
}

// The fast path of a counter once StepFast has filled its cache, with nothing called on the way, so
// that it saves no registers: an integer variable its cache knows, stepped by 1 or by a constant
// integer, then the loop's jump back and test where the step ends a loop's body, or where the next
// counter the same way ends it (x += 3 then i += 1), that one too. Anything else is StepFast, in a
// tail call.
template <bool Up>
int CounterFast(Run& run, Instruction& ins) {
    const auto* cache = static_cast<const StepCache*>(ins.cache.get());
    PELK_CHECK(cache);
    if (!run.vars.StepCachedKnownInt<Up>(cache->counter, cache->amount)) return StepFast<Up>(run, ins);
    if constexpr (kChecked) CheckCounter<Up>(run, ins, *cache);
    if (!cache->jumpOrCounterFollows) return kContinue;
    Instruction& next = (&ins)[1];
    if (next.fast == GotoConditionFast) return JumpBackAfter(run, ins);
    // The next counter, the body's last, with the jump back once both have their caches. A step its
    // cache cannot make is left to the dispatch.
    if (!cache->counterThenJump || next.fast != CounterFast<Up> || (&next)[1].fast != GotoConditionFast)
        return kContinue;
    const auto& last = static_cast<const StepCache&>(*next.cache);
    if (!run.vars.StepCachedKnownInt<Up>(last.counter, last.amount)) return kContinue;
    if constexpr (kChecked) CheckCounter<Up>(run, next, last);
    PELK_CHECK(&next - run.program.instructions.data() == run.pc);
    run.current = run.pc++;
    return JumpBackAfter(run, next);
}

// What defined's fast path learns of the records after it: whether the branch each outcome of its
// jump runs first steps the same name by 1 (found) or gives it a stored text (not found). The program
// only grows, so what a record's neighbours are stays. 0: not known yet, 1: yes, 2: no.
struct DefinedCache : InstructionCache {
    uint8_t stepWhenFound = 0, setWhenMissing = 0;
};

// Whether branch works on argument 0 of `test`, as written: with nothing run between, it names the
// same variable.
bool SameName(const Instruction& test, const Instruction& branch) {
    return branch.Expands(0) == test.Expands(0) && branch.args[0] == test.args[0];
}

uint8_t Decided(bool yes) {
    return yes ? 1 : 2;
}

// Whether ins is an inc with its fast path, before or after its counter's cache is filled.
bool IncrementsByFastPath(const Instruction& ins) {
    return ins.fast == StepFast<true> || ins.fast == CounterFast<true>;
}

// The branch's first record run here, on the slot just found, without a dispatch of its own: inc of
// an integer, or the name made with a stored text. False where it is left to the dispatch.
bool StepFound(Run& run, DefinedCache& cache, Instruction& test, Instruction& branch, int slot) {
    if (cache.stepWhenFound == 0)
        cache.stepWhenFound =
            Decided(IncrementsByFastPath(branch) && branch.argc == 1 && SameName(test, branch));
    int32_t value;
    if (cache.stepWhenFound != 1 || !run.vars.IntAt(slot, value)) return false;
    PELK_CHECK(QuickNamedSlot(run, branch) == slot);
    StepIntAt<true>(run, slot, value, 1);
    return true;
}

bool SetMissing(Run& run, DefinedCache& cache, Instruction& test, Instruction& branch) {
    if (cache.setWhenMissing == 0)
        cache.setWhenMissing =
            Decided(branch.fast == AssignFast && !branch.Expands(1) && SameName(test, branch));
    if (cache.setWhenMissing != 1) return false;
    PELK_CHECK(QuickNamedSlot(run, branch) < 0);
    if (test.Expands(0))
        run.MakeLastBuiltName(branch.args[1]);
    else
        run.vars.SetAt(QuickSlotForSetting(run, branch), branch.args[1]);
    return true;
}

[[gnu::noinline]] DefinedCache& MakeDefinedCache(Instruction& ins) {
    ins.cache = std::make_unique<DefinedCache>();
    return static_cast<DefinedCache&>(*ins.cache);
}

}  // namespace

// defined of a name stored or built at run time (found through the run's last built name, which the
// next instruction using the name finds again). When its jump follows (an if's), the jump is taken
// here, and so is the first record of the branch it lands on when that steps or sets the same name:
// `if (defined(count.%w%))` with `inc(count.%w%)`, or else `count.%w% = 1`.
int DefinedFast(Run& run, Instruction& ins) {
    const int slot = ins.Expands(0) ? run.FindBuiltName(ins, 0)
                                    : run.vars.FindCached(ins.args[0], ins.nameSlot, ins.nameGeneration);
    if (slot == Run::kNameNotBuilt) return kTakeSlowPath;
    const bool found = slot >= 0;
    run.SetResultInt(found ? 1 : 0);
    if (!TakeJumpAfter(run, ins, found)) return kContinue;
    Instruction* branch = run.program.instructions.data() + run.pc;
    if (branch == std::to_address(run.program.instructions.end())) return kContinue;
    DefinedCache& cache = ins.cache ? static_cast<DefinedCache&>(*ins.cache) : MakeDefinedCache(ins);
    if (found ? StepFound(run, cache, ins, *branch, slot) : SetMissing(run, cache, ins, *branch))
        run.current = run.pc++;
    return kContinue;
}

namespace {

// Locals made before an early return, as in
//     local(a, b)
//     if (%k% < 2)
//         return(%k%)
//     end
// The condition and the return read none of the locals, so where the condition holds nothing can see
// them before the return: it runs at once, and the locals are never made, which leaves every name as
// making and dropping them would.

// Whether local() makes the variable name.
bool MakesName(const Instruction& local, std::string_view name) {
    for (const std::string& made : local.args)
        if (EqualNoCase(made, name)) return true;
    return false;
}

// Whether the names from argument first on are plain, with no '*' that makes them prefixes.
bool PlainNames(Instruction& ins, int first) {
    for (int k = first; k < ins.argc; ++k)
        if (ins.PlanOf(k).Wildcard(ins.args[static_cast<size_t>(k)])) return false;
    return true;
}

// Whether test is a condition of three arguments with a stored operator, and its jump follows it.
bool TestWithItsJump(const Instruction& test, const Instruction& jump) {
    return test.fast == EvalFast && test.argc == 3 && !test.Expands(1) && jump.fast == JumpIfZeroFast;
}

// Whether operand i of ins is a constant integer or a reference to none of the names local makes.
bool ReadsNoLocal(Instruction& ins, int i, Instruction& local) {
    if (ins.QuickOf(i) == QuickArg::kConstantInt) return true;
    return ins.QuickOf(i) == QuickArg::kReference && !MakesName(local, ins.QuickReferenceOf(i).text);
}

bool FitsGuardedReturn(Run& run, Instruction& local) {
    const size_t at = static_cast<size_t>(&local - run.program.instructions.data());
    if (at + 3 >= run.program.instructions.size()) return false;
    Instruction* next = &local + 1;
    Instruction &test = next[0], &jump = next[1], &back = next[2];
    if (!TestWithItsJump(test, jump) || back.fast != ReturnFast || back.argc != 1 || !PlainNames(local, 0))
        return false;
    return ReadsNoLocal(test, 0, local) && ReadsNoLocal(test, 2, local) &&
           (!back.Expands(0) || ReadsNoLocal(back, 0, local));
}

// Whether making and dropping the locals would leave every name spelt as it is: a variable they save
// comes back spelt as the local spells it.
bool LocalsKeepSpelling(Run& run, Instruction& local) {
    for (int k = 0; k < local.argc; ++k) {
        ExpansionPlan& plan = local.plans[static_cast<size_t>(k)];
        const std::string_view name = local.args[static_cast<size_t>(k)];
        const int slot = run.vars.FindCached(name, plan.nameSlot, plan.nameGeneration);
        if (slot >= 0 && !run.vars.SpeltAs(slot, name)) return false;
    }
    return true;
}

// The locals in one step.
int StoredLocalsFast(Run& run, Instruction& ins) {
    if (run.LocalDepth() > 0) run.PushStoredLocals(ins);
    return kContinue;
}

int LocalsBeforeReturnFast(Run& run, Instruction& ins) {
    if (run.LocalDepth() == 0) return kContinue;
    PELK_CHECK(FitsGuardedReturn(run, ins));
    const int index = run.pc;  // the condition's
    Instruction& test = (&ins)[1];
    // The condition as its own first part reads it (the cache it keeps once it has run).
    const auto* cache = static_cast<const ConditionCache*>(test.cache.get());
    int32_t a, b;
    const bool holds = cache && cache->operands[0].Known(run.vars, a) &&
                       cache->operands[1].Known(run.vars, b) && ((cache->holds >> ((a >= b) + (a > b))) & 1);
    if constexpr (kChecked)
        if (holds) CheckCondition(run, test, index);
    if (holds && LocalsKeepSpelling(run, ins)) {
        const int at = index + 2;
        run.current = at;
        run.pc = at + 1;
        if (ReturnFast(run, (&ins)[3]) != kContinue) run.pc = at;
        return kContinue;
    }
    run.PushStoredLocals(ins);
    // The condition, decided here where its first part can, as the dispatch would run it next.
    DecideCondition(run, test, index);
    return kContinue;
}

// A function that begins with a guard returning at once, its locals perhaps declared before it:
//     function fib(k)
//         if (%k% < 2)
//             return(%k%)
//         end
// or whose condition, found false, jumps straight to a return:
//     function fib(k)
//         if (%k% >= 2)
//             ...
//         end
//         return(%k%)
// Where the guard leads to that return for the integers a call hands the parameters, the call takes
// the return itself: nothing between the entry and the return could see the frame, so it is never
// made, which leaves every name as making and dropping it would. The shape is found once per entry
// point.
struct GuardedEntry : InstructionCache {
    static constexpr int8_t kNoParameter = -1;
    bool fits = false;
    bool local = false;  // a local() stands between the entry and the guard
    // The outcomes (less, equal, greater: bits 0, 1, 2) that lead to the return, and the return's
    // record as an offset from the entry point's: right after the jump, or where the jump lands when
    // the condition is found false.
    uint8_t leads = 0;
    int32_t back = 0;
    // Where the condition's two operands and the return's value come from: a parameter's position, or
    // kNoParameter for a constant or another variable, read as the instruction would.
    int8_t from[3] = {kNoParameter, kNoParameter, kNoParameter};
    bool operator==(const GuardedEntry& other) const {
        return fits == other.fits && local == other.local && leads == other.leads && back == other.back &&
               std::equal(from, from + 3, other.from);
    }
};

// Where quick operand i of ins comes from (GuardedEntry::from); false where it is neither a constant
// integer nor a reference, or reads a name the local makes. A parameter named twice takes the later.
bool OperandFrom(Instruction& ins, int i, Instruction& entry, const Instruction* local, int8_t& from) {
    from = GuardedEntry::kNoParameter;
    if (ins.QuickOf(i) == QuickArg::kConstantInt) return true;
    if (ins.QuickOf(i) != QuickArg::kReference) return false;
    const std::string& name = ins.QuickReferenceOf(i).text;
    if (local && MakesName(*local, name)) return false;
    for (int k = 1; k < entry.argc; ++k)
        if (EqualNoCase(entry.args[static_cast<size_t>(k)], name)) from = static_cast<int8_t>(k - 1);
    return true;
}

bool FitsGuardedEntry(Run& run, Instruction& entry, GuardedEntry& guard) {
    guard = GuardedEntry{};
    if (!PlainNames(entry, 1)) return false;
    Instruction* const end = std::to_address(run.program.instructions.end());
    Instruction* next = &entry + 1;
    Instruction* local = nullptr;
    if (next < end && next->entry && next->entry->handler == LocalHandler) {
        if ((next->expandMask & 0xFFFFu) || !PlainNames(*next, 0)) return false;
        local = next++;
    }
    if (end - next < 3) return false;
    Instruction &test = next[0], &jump = next[1];
    if (!TestWithItsJump(test, jump)) return false;
    const auto returns = [](const Instruction& ins) { return ins.fast == ReturnFast && ins.argc == 1; };
    Instruction* records = run.program.instructions.data();
    if (returns(next[2])) {
        guard.back = static_cast<int32_t>(&next[2] - &entry);
    } else {
        // The jump's target, found as its handler finds it at its first run.
        const int from = static_cast<int>(&jump - records) + 1;
        int target;
        if (jump.Expands(0) || !run.FindTargetPrefix(&jump, 0, jump.args[0], from, target)) return false;
        const int landing = LandingFrom(run, target);
        if (landing >= run.program.Count() || !returns(records[landing])) return false;
        guard.back = static_cast<int32_t>(&records[landing] - &entry);
    }
    Instruction& back = (&entry)[guard.back];
    const int op = FindConditionOperator(test.args[1]);
    if (op < kOpLess || op > kOpNotEqual) return false;
    guard.leads = &back == &next[2] ? kHolds[op - kOpLess] : ~kHolds[op - kOpLess] & 7;
    guard.local = local != nullptr;
    guard.fits = OperandFrom(test, 0, entry, local, guard.from[0]) &&
                 OperandFrom(test, 2, entry, local, guard.from[1]) &&
                 (!back.Expands(0) || OperandFrom(back, 0, entry, local, guard.from[2]));
    return guard.fits;
}

// The integer of a guard's operand: the parameter's, where it is one and was handed, or what the
// condition's first part reads.
bool GuardOperand(Run& run, const ConditionCache::Operand& operand, int8_t from, const int32_t* handed,
                  int count, int32_t& out) {
    if (from == GuardedEntry::kNoParameter) return operand.Known(run.vars, out);
    if (from >= count) return false;
    out = handed[from];
    return true;
}

// Whether the guard at the start of entry's function holds for the parameters handed, its return
// then taken: the result register holds the value, and the caller goes on after its call.
[[gnu::always_inline]] inline bool GuardReturns(Run& run, Instruction& entry, const int32_t* handed,
                                                int count) {
    const GuardedEntry& guard = *static_cast<const GuardedEntry*>(entry.cache.get());
    PELK_CHECK(guard.fits);
    if constexpr (kChecked) {
        GuardedEntry found;
        FitsGuardedEntry(run, entry, found);
        PELK_CHECK(found == guard);
    }
    Instruction& test = (&entry)[guard.local ? 2 : 1];
    // The condition as its own first part reads it (the cache it keeps once it has run).
    const auto* cache = static_cast<const ConditionCache*>(test.cache.get());
    int32_t a, b;
    if (!cache || !GuardOperand(run, cache->operands[0], guard.from[0], handed, count, a) ||
        !GuardOperand(run, cache->operands[1], guard.from[1], handed, count, b) ||
        !((guard.leads >> ((a >= b) + (a > b))) & 1))
        return false;
    PELK_CHECK(cache->holds == kHolds[test.conditionOperator - kOpLess]);
    if (guard.local && !LocalsKeepSpelling(run, (&entry)[1])) return false;
    Instruction& back = (&entry)[guard.back];
    const int8_t from = guard.from[2];
    if (!back.Expands(0)) {
        run.SetResult(back.args[0]);
    } else if (from != GuardedEntry::kNoParameter) {
        if (from >= count) return false;
        run.SetResultInt(handed[from]);
    } else {
        return ResultFromReference(run, back);
    }
    return true;
}

// A call of a function that begins with a guard, every argument an integer: the return taken where the
// guard holds, else the frame made and, where the condition follows the entry point, the condition
// decided as the dispatch would run it next, and the locals it leads to made. Never inlined: the calls of
// other functions would save registers for it.
[[gnu::noinline]] int GuardedCall(Run& run, Instruction& entry, const int32_t* handed, int count) {
    if (GuardReturns(run, entry, handed, count)) return AssignReturned(run);
    EnterWithInts(run, entry, handed, count);
    Instruction& next = (&entry)[1];
    if (next.fast != EvalFast || !DecideCondition(run, next, run.pc) || run.pc >= run.program.Count())
        return kContinue;
    // Where it leads to locals (local(a, b) after the guard's end), they are made here too.
    Instruction& landed = run.program.instructions[static_cast<size_t>(run.pc)];
    if (landed.fast == StoredLocalsFast) {
        run.current = run.pc++;
        run.PushStoredLocals(landed);
    }
    return kContinue;
}

// An entry point whose function begins with a guard: run as any other, and known to the calls.
int GuardedEntryFast(Run& run, Instruction& ins) {
    return EntryPointFast(run, ins);
}

// Finds at the first run whether its function begins with a guard, and takes from then on the entry
// point's fast path for it, as GotoFast does.
int EntryPointFirstFast(Run& run, Instruction& ins) {
    if (ins.expandMask & 0xFFFFu) return kTakeSlowPath;
    auto guard = std::make_unique<GuardedEntry>();
    if (FitsGuardedEntry(run, ins, *guard)) {
        ins.cache = std::move(guard);
        ins.fast = GuardedEntryFast;
    } else {
        ins.fast = EntryPointFast;
    }
    return ins.fast(run, ins);
}

// Finds at the first run which of the two the instruction takes from then on, as GotoFast does.
int LocalFast(Run& run, Instruction& ins) {
    if (ins.expandMask & 0xFFFFu) return kTakeSlowPath;
    ins.fast = FitsGuardedReturn(run, ins) ? LocalsBeforeReturnFast : StoredLocalsFast;
    return ins.fast(run, ins);
}

const BuiltinEntry kCoreBuiltins[] = {
    {"_call_", CallHandler, 1, 16, 0, CallFast},
    {"_entrypt_", EntryPointHandler, 1, 16, kJumpTarget, EntryPointFirstFast},
    {"_setresult_", SetResultHandler, 0, 1, kDirectArgs},
    {"_negateresult_", NegateResultHandler, 0, 0, 0},
    {"_assign_", AssignHandler, 2, 2, kDirectArgs, AssignFast},
    {"_assignresult_", AssignResultHandler, 1, 1, 0, AssignResultFast},
    {"_jumpifzero_", JumpIfZeroHandler, 1, 1, 0, JumpIfZeroFast},
    {"return", ReturnHandler, 0, 1, 0, ReturnFast},
    {"local", LocalHandler, 0, 16, 0, LocalFast},
    {"eval", EvalHandler, 2, 3, kDirectArgs, EvalFast},
    {"goto", GotoHandler, 1, 1, 0, GotoFast},
    {"jump", GotoHandler, 1, 1, 0, GotoFast},
    {"halt", HaltHandler, 0, 0, kNoParamList},
    {"debug", DebugHandler, 1, 1, 0},
    {"++", IncrementHandler, 1, 1, kOperatorForm | kDirectArgs, StepFast<true>},
    {"inc", IncrementHandler, 1, 2, kDirectArgs, StepFast<true>},
    {"--", DecrementHandler, 1, 1, kOperatorForm | kDirectArgs, StepFast<false>},
    {"dec", DecrementHandler, 1, 2, kDirectArgs, StepFast<false>},
    {"free", FreeHandler, 1, 1, 0, FreeFast},
    {"casesensitive", CaseSensitiveHandler, 0, 1, 0},
    {"floatprecision", FloatPrecisionHandler, 0, 1, 0},
    {"error", ErrorHandler, 0, 0, 0},
    {"error.get", ErrorGetHandler, 0, 1, 0},
    {"error.set", ErrorSetHandler, 1, 2, 0},
    {"error.handler", ErrorHandlerHandler, 1, 1, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::CoreInstructions, kCoreBuiltins}));

}  // namespace

}  // namespace pelk
