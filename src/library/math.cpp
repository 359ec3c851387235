// The math module: the evaluator's builtins, trigonometry in degrees, logarithms, conversions to
// integers, absolute values and the random numbers of the engine's generator.
#include <climits>
#include <cmath>
#include <memory>

#include "library/evaluator.h"
#include "platform/clock.h"
#include "runtime/checks.h"
#include "runtime/errors.h"
#include "runtime/loop_tests.h"
#include "runtime/module_table.h"
#include "runtime/program.h"
#include "runtime/quick_args.h"
#include "runtime/run.h"
#include "runtime/values.h"

namespace pelk {
namespace {

// Pi / 180, and the constant below it is the inverse factor, so the trigonometric helpers multiply
// on the way in or on the way out: 30 degrees becomes about 0.5236 radians, whose sine is 0.5.
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kPi = 3.141592653589793;

bool HasPoint(std::string_view text) {
    return text.find('.') != std::string_view::npos;
}

// Returns what a handler must return. The syntax error is raised before the hint is attached to
// it, and floatMode must match the evaluator that gave the code, since the detail is derived from
// text, mode and code together.
int EvalFailure(Call& call, int code, std::string_view text, bool floatMode) {
    return AddHint(call.run, call.SyntaxError(EvalErrorMessage(code)),
                   EvalErrorDetail(text, floatMode, code));
}

// Float arithmetic when the text holds a ".", integer arithmetic otherwise.
int CalcHandler(Call& call) {
    std::string_view text = call.Arg(0);
    // One point anywhere switches the whole text: "7/2.0" goes entirely to the float evaluator,
    // "7/2" to the integer one.
    if (HasPoint(text)) {
        double value;
        if (int code = EvaluateFloat(text, value)) return EvalFailure(call, code, text, true);
        call.SetResultFloat(value);
    } else {
        int32_t value;
        if (int code = EvaluateInt(text, value)) return EvalFailure(call, code, text, false);
        call.SetResultInt(value);
    }
    return kContinue;
}

// An integer expression over variables, compiled at its first run: the texts of math.calc and
// math.int in loops such as (%total% + %r%) & 1048575.
struct CalcCache : InstructionCache {
    static constexpr size_t kMaxReferences = 60;
    // What the first part reads, for a template of wrapping steps whose result is assigned: copies of
    // the references' slot caches and of the assigned variable's, refreshed by the rest.
    bool wrapAssigns = false;
    SlotCopy referenceSlots[IntTemplate::kMaxWrapSteps + 1], target;
    bool recordFollows = false;  // the assignment may end a loop's body
    bool usable = false;
    IntTemplate compiled;
    std::vector<size_t> references;  // the plan segment of each reference, in order
    // The next record is this statement's _assignresult_ (x = (...)), run here with the integer.
    bool assigns = false;
};

// Joins the plan into one text in which each reference is the mark and an index byte: (%total% +
// %r%) & 1048575 becomes "(", mark 0x80, " + ", mark 0x81, ") & 1048575". The index is also the
// position in cache.references and in the values CalcFast passes.
void CompileCalc(Instruction& ins, CalcCache& cache) {
    ExpansionPlan& plan = ins.PlanOf(0);
    if (!plan.built) BuildExpansionPlan(ins.args[0], plan);
    if (plan.general) return;
    std::string text;
    size_t longest = 0;  // the expanded text must never reach the cut at kMaxText
    for (size_t k = 0; k < plan.segments.size(); ++k) {
        const ExpansionSegment& segment = plan.segments[k];
        if (segment.isReference) {
            // Leaving the list partly filled does no harm: CalcFast reads it only when usable is
            // set.
            if (cache.references.size() == CalcCache::kMaxReferences) return;
            text += kReferenceMark;
            text += static_cast<char>(0x80 + cache.references.size());
            cache.references.push_back(k);
            longest += 11;  // "-2147483647"
        } else {
            // A mark in the literal text would be read as a reference that has no entry in the
            // list.
            if (segment.text.find(kReferenceMark) != std::string::npos) return;
            text += segment.text;
            longest += segment.text.size();
        }
    }
    // An upper bound, as 11 characters is the widest a 32-bit integer gets: the example above
    // counts 1 + 11 + 3 + 11 + 11 = 37. Past the limit the handler could see a shortened text and
    // give another result.
    if (longest > kMaxText) return;
    cache.usable = CompileIntTemplate(text, cache.compiled);
}

// The template gives what the handler's expansion and evaluation give.
void CheckCalc(Run& run, Instruction& ins, int32_t result) {
    std::string text;
    run.ExpandText(ins.args[0], text);
    int32_t full;
    PELK_CHECK(!HasPoint(text) && EvaluateInt(text, full) == kEvalOk && full == result);
}

// Whether the record after ins is the assignment of its result, with a fast path to give way to.
// Records are only ever appended, so the answer holds for the program's life.
bool AssignsNext(const Run& run, const Instruction& ins) {
    const size_t next = static_cast<size_t>(&ins - run.program.instructions.data()) + 1;
    if (next >= run.program.instructions.size()) return false;
    const Instruction& assign = run.program.instructions[next];
    return assign.IsContinuation() && assign.fast && assign.entry &&
           std::string_view(assign.entry->name) == "_assignresult_";
}

int CalcInPlaceFast(Run& run, Instruction& ins);

// Gives way to the handler unless every reference holds a plain integer that reads in the expanded
// text as the number the template takes, and the evaluation succeeds (the handler reports errors).
// Never inlined: CalcInPlaceFast, which calls nothing, would save registers for it.
[[gnu::noinline]] int CalcFast(Run& run, Instruction& ins) {
    if (!ins.Expands(0)) return kTakeSlowPath;
    auto* cache = static_cast<CalcCache*>(ins.cache.get());
    if (!cache) {
        auto made = std::make_unique<CalcCache>();
        CompileCalc(ins, *made);
        made->assigns = AssignsNext(run, ins);
        cache = made.get();
        ins.cache = std::move(made);
    }
    if (!cache->usable) return kTakeSlowPath;
    int32_t values[CalcCache::kMaxReferences];
    std::vector<ExpansionSegment>& segments = ins.plans[0].segments;
    for (size_t k = 0; k < cache->references.size(); ++k) {
        ExpansionSegment& segment = segments[cache->references[k]];
        int slot = run.vars.FindCached(segment.text, segment.slot, segment.generation);
        if (slot < 0 || !run.vars.PlainIntAt(slot, values[k])) return kTakeSlowPath;
        if (values[k] == INT_MIN) return kTakeSlowPath;
    }
    int32_t result;
    if (EvaluateIntTemplate(cache->compiled, values, result) != kEvalOk) return kTakeSlowPath;
    if constexpr (kChecked) CheckCalc(run, ins, result);
    run.SetResultInt(result);
    if (cache->assigns) {
        // The assignment without a dispatch of its own, as its fast path would run it.
        PELK_CHECK(&run.program.instructions[static_cast<size_t>(run.pc) - 1] == &ins);
        Instruction& assign = run.program.instructions[static_cast<size_t>(run.pc)];
        const int slot = QuickSlotForSetting(run, assign);
        if (slot >= 0) {
            run.vars.SetIntAt(slot, result);
            run.current = run.pc++;
            cache->wrapAssigns = cache->compiled.wrapSteps > 0 && !assign.Expands(0);
            for (size_t k = 0; cache->wrapAssigns && k < cache->references.size(); ++k) {
                const ExpansionSegment& segment = segments[cache->references[k]];
                cache->referenceSlots[k] = {segment.slot, segment.generation};
            }
            cache->target = {assign.nameSlot, assign.nameGeneration};
            cache->recordFollows = run.pc < run.program.Count();
            if (cache->wrapAssigns) ins.fast = CalcInPlaceFast;
        }
    }
    return kContinue;
}

// The integer of a reference whose cache is current and whose value is a plain integer, which reads in
// the expanded text as that number: the smallest integer does not (its digits alone overflow).
[[gnu::always_inline]] inline bool KnownPlainInt(const Run& run, const SlotCopy& reference, int32_t& out) {
    return run.vars.CachedPlainInt(reference, out) && out != INT_MIN;
}

// The fast path of x = (%x% + 1), x = (%a% * 3 + %b%) once CalcFast has filled its cache, with nothing
// called on the way, so that it saves no registers: the integers its cache knows, the steps, and the
// result set in the assigned variable's slot. Anything else is CalcFast, in a tail call, which computes
// the same.
int CalcInPlaceFast(Run& run, Instruction& ins) {
    const auto* cache = static_cast<const CalcCache*>(ins.cache.get());
    PELK_CHECK(cache && cache->wrapAssigns);
    const IntTemplate& compiled = cache->compiled;
    // Each reference but the first is the right operand of one step, in order.
    int32_t result;
    if (!KnownPlainInt(run, cache->referenceSlots[0], result)) return CalcFast(run, ins);
    if (compiled.wrapSteps == 1 && !compiled.wrap[0].byReference) {
        // The commonest text, %i% + 1, without the loop.
        result = ApplyWrapStep(compiled.wrap[0].op, result, compiled.wrap[0].operand);
    } else {
        for (int k = 0; k < compiled.wrapSteps; ++k) {
            const IntTemplate::WrapStep& step = compiled.wrap[k];
            int32_t right = step.operand;
            if (step.byReference && !KnownPlainInt(run, cache->referenceSlots[step.operand], right))
                return CalcFast(run, ins);
            result = ApplyWrapStep(step.op, result, right);
        }
    }
    if constexpr (kChecked) {
        // Before the assignment, which may change what the text expands to.
        CheckCalc(run, ins, result);
        const std::vector<ExpansionSegment>& segments = ins.plans[0].segments;
        for (int k = 0; k < compiled.references; ++k)
            PELK_CHECK(run.vars.SlotOf(segments[cache->references[static_cast<size_t>(k)]].text) ==
                       cache->referenceSlots[k].slot);
    }
    Instruction& assign = (&ins)[1];  // the record after the calc
    const std::string& target = assign.args[0];
    if (!run.vars.SetCachedIntAt(target, cache->target, result)) return CalcFast(run, ins);
    run.SetResultInt(result);
    run.current = run.pc++;
    return cache->recordFollows ? JumpBackAfter(run, assign) : kContinue;
}

// With a point the text is evaluated as a float and the fraction dropped: "2.5+1" gives 3.5, then
// 3.
int IntHandler(Call& call) {
    std::string_view text = call.Arg(0);
    int32_t value;
    if (HasPoint(text)) {
        double d;
        if (int code = EvaluateFloat(text, d)) return EvalFailure(call, code, text, true);
        // The evaluation itself succeeded here, as with "3000000000.0", so the error code is
        // chosen by hand.
        if (!TruncateToInt(d, value))
            return AddHint(call.run, call.SyntaxError(EvalErrorMessage(kEvalInvalidValue)),
                           "The value lies outside the integer range.");
    } else if (int code = EvaluateInt(text, value)) {
        return EvalFailure(call, code, text, false);
    }
    call.SetResultInt(value);
    return kContinue;
}

// Needs no point to use float arithmetic: "1/4" goes to the float evaluator here, but to the
// integer one in math.calc.
int FloatHandler(Call& call) {
    double value;
    if (int code = EvaluateFloat(call.Arg(0), value)) return EvalFailure(call, code, call.Arg(0), true);
    call.SetResultFloat(value);
    return kContinue;
}

// One float in, one float out.
template <double (*F)(double)>
int FloatFunction(Call& call) {
    double x;
    int code;
    // A failed conversion has already put the handler's return value in code.
    if (!call.FloatArg(0, x, code)) return code;
    call.SetResultFloat(F(x));
    return kContinue;
}

double SinDeg(double x) {
    return std::sin(x * kDegreesToRadians);
}
double CosDeg(double x) {
    return std::cos(x * kDegreesToRadians);
}
// 90 degrees gives a huge finite number, since the double nearest to pi / 2 is not exactly pi / 2.
double TanDeg(double x) {
    return std::tan(x * kDegreesToRadians);
}
// Outside -1 to 1 the result is NaN, which is passed on as the value; the arc cosine does the
// same.
double AsinDeg(double x) {
    return std::asin(x) * kRadiansToDegrees;
}
double AcosDeg(double x) {
    return std::acos(x) * kRadiansToDegrees;
}
double AtanDeg(double x) {
    return std::atan(x) * kRadiansToDegrees;
}
double Square(double x) {
    return x * x;
}
double SquareRoot(double x) {
    return std::sqrt(x);
}
double Fabs(double x) {
    return std::fabs(x);
}
double ToDegrees(double x) {
    return x * kRadiansToDegrees;
}
double ToRadians(double x) {
    return x * kDegreesToRadians;
}
// Zero gives minus infinity and a negative number NaN, without an error.
double NaturalLog(double x) {
    return std::log(x);
}
double DecimalLog(double x) {
    return std::log10(x);
}

int AbsHandler(Call& call) {
    int32_t x;
    int code;
    // The negation below is done unsigned because negating the smallest integer as a signed value
    // is undefined.
    if (!call.IntArg(0, x, code)) return code;
    // The magnitude of the smallest integer wraps to itself, as the other integer arithmetic does.
    call.SetResultInt(x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x);
    return kContinue;
}

int PiHandler(Call& call) {
    double factor = 1;
    int code;
    if (call.HasArg(0) && !call.FloatArg(0, factor, code)) return code;
    call.SetResultFloat(kPi * factor);
    return kContinue;
}

// The sign of n picks the mode: negative seeds the generator and returns no value, positive gives
// 0 to n - 1, and zero or no argument gives all 32 bits as a signed integer, which may be
// negative.
int RandHandler(Call& call) {
    int32_t n = 0;
    int code;
    if (call.HasArg(0) && !call.IntArg(0, n, code)) return code;
    if (n < 0) {
        // Unsigned negation turns -5 into seed 5 and also works for the smallest integer, which
        // gives 2147483648.
        call.run.random.Seed(0u - static_cast<uint32_t>(n));
        call.SetNoValue();
        return kContinue;
    }
    uint32_t output = call.run.random.Next();
    if (n > 0)
        call.SetResultInt(output % static_cast<uint32_t>(n));
    else
        call.SetResultInt(static_cast<int32_t>(output));
    return kContinue;
}

// Draws from the same generator as math.rand, so seeding there affects this too. The largest
// 32-bit output divides to exactly 1, so x itself is a possible result.
int FrandHandler(Call& call) {
    double x = 1;
    int code;
    if (call.HasArg(0) && !call.FloatArg(0, x, code)) return code;
    call.SetResultFloat(call.run.random.Next() / 4294967295.0 * x);
    return kContinue;
}

// A value the 32-bit integers cannot hold is the invalid-numeric error of the parameter.
int IntegerResult(Call& call, double value) {
    int32_t out;
    if (!TruncateToInt(value, out)) return call.InvalidNumeric(0);
    call.SetResultInt(out);
    return kContinue;
}

int TruncHandler(Call& call) {
    double x;
    int code;
    if (!call.FloatArg(0, x, code)) return code;
    return IntegerResult(call, x);
}

int RoundHandler(Call& call) {
    double x;
    int code;
    if (!call.FloatArg(0, x, code)) return code;
    // Halves go away from zero because the conversion truncates: 2.5 becomes 3.0 and gives 3, -2.5
    // gives -3. The range is checked after the shift, so 2147483647.5 is an error.
    return IntegerResult(call, x >= 0 ? x + 0.5 : x - 0.5);
}

// Name, handler, fewest and most arguments, flags and an optional fast path. The handlers that
// evaluate their text themselves take it raw. math.float has no fast path, as CalcFast yields
// integers only.
const BuiltinEntry kMathBuiltins[] = {
    {"math.calc", CalcHandler, 1, 1, kRawArgument, CalcFast},
    {"calc", CalcHandler, 1, 1, kRawArgument, CalcFast},
    {"math.int", IntHandler, 1, 1, kRawArgument, CalcFast},
    {"int", IntHandler, 1, 1, kRawArgument, CalcFast},
    {"math.float", FloatHandler, 1, 1, kRawArgument},
    {"float", FloatHandler, 1, 1, kRawArgument},
    {"math.sin", FloatFunction<SinDeg>, 1, 1, 0},
    {"math.cos", FloatFunction<CosDeg>, 1, 1, 0},
    {"math.tan", FloatFunction<TanDeg>, 1, 1, 0},
    {"math.asin", FloatFunction<AsinDeg>, 1, 1, 0},
    {"math.acos", FloatFunction<AcosDeg>, 1, 1, 0},
    {"math.atan", FloatFunction<AtanDeg>, 1, 1, 0},
    {"math.sqr", FloatFunction<Square>, 1, 1, 0},
    {"math.sqrt", FloatFunction<SquareRoot>, 1, 1, 0},
    {"math.abs", AbsHandler, 1, 1, 0},
    {"math.fabs", FloatFunction<Fabs>, 1, 1, 0},
    {"math.pi", PiHandler, 0, 1, 0},
    {"math.deg", FloatFunction<ToDegrees>, 1, 1, 0},
    {"math.rad", FloatFunction<ToRadians>, 1, 1, 0},
    {"math.log", FloatFunction<NaturalLog>, 1, 1, 0},
    {"math.log10", FloatFunction<DecimalLog>, 1, 1, 0},
    {"math.rand", RandHandler, 0, 1, 0},
    {"rand", RandHandler, 0, 1, 0},
    {"math.frand", FrandHandler, 0, 1, 0},
    {"math.trunc", TruncHandler, 1, 1, 0},
    {"math.round", RoundHandler, 1, 1, 0},
};

void MathInit(RunContext& run) {
    run.random.Seed(static_cast<uint32_t>(TickMs()));
}

// The inner parentheses keep the commas of the braces within one macro argument.
PELK_MODULE((ModuleDef{ModuleSlot::Math, kMathBuiltins, MathInit}));

}  // namespace
}  // namespace pelk
