/*
 * Holds the working state of a running program and the operations on it. ExpandText and
 * ExpandArgument turn %name% references into values, and FindTarget finds jump targets and caches
 * them in the instruction. Expansion and locals work on the shared store vars, whose slots and
 * generations let lookups be cached. LocalPushFrame must come before a function's LocalPush calls,
 * because LocalPopFrame restores entries back to that mark. Call's methods pass results and
 * failures on to the Run.
 */
#include "runtime/run.h"

#include <climits>
#include <cstring>

#include "runtime/checks.h"
#include "platform/environment.h"
#include "runtime/errors.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// A value that keeps yielding a literal '%' and a reference to itself would expand forever.
constexpr int kMaxExpansionPasses = 32;
// A longer name is cut to this length for the lookup, though the whole reference is replaced.
constexpr size_t kMaxNameChars = 1023;

}  // namespace

Run::Run(Startup& s) : startup(s) {
    program.fastPaths = !GetEnvironmentVariable("PELK_NO_FAST_PATHS");
    result_.Buffer().reserve(kMaxText + 1);
    callStack.reserve(kCallStackLimit);
    localStack_.reserve(128);
    viewSlots.fill(-1);
}

Run::~Run() { DropStates(); }

void Run::DropStates() {
    // Later modules may hold on to earlier ones' state: release in reverse init order.
    for (int i = static_cast<int>(moduleStates_.size()) - 1; i >= 0; --i) moduleStates_[i].reset();
}

void Run::SetIntVar(std::string_view name, int64_t value) { vars.Set(name, FormatInt(value)); }
void Run::SetFloatVar(std::string_view name, double value) { vars.Set(name, FormatFloat(value)); }
void Run::SetPtrVar(std::string_view name, uintptr_t value) { vars.Set(name, FormatPtr(value)); }
std::string Run::FormatFloat(double value) const { return pelk::FormatFloat(value, floatPrecision); }
int Run::CompareValues(std::string_view a, std::string_view b) const {
    return pelk::CompareValues(a, b, caseSensitive);
}

// Replaces references from left to right without looking into the inserted values. True asks for
// another pass: a value was inserted and a '%' was kept as text, and together they may form a new
// reference. With x = 5, "%%x%" gives "%5" and true.
bool Run::ExpandPass(std::string_view source, std::string& out) {
    out.clear();
    int substitutions = 0, literals = 0;
    size_t i = 0;
    const size_t n = source.size();
    auto room = [&] { return out.size() < kMaxText; };
    while (i < n && room()) {
        char c = source[i];
        if (c != '%') {
            size_t next = source.find('%', i);
            if (next == std::string_view::npos) next = n;
            size_t take = std::min(next - i, kMaxText - out.size());
            out.append(source.data() + i, take);
            i += take;
            continue;
        }
        size_t close = source.find('%', i + 1);
        if (close == std::string_view::npos) {
            out += '%';
            ++i;
            continue;
        }
        if (close == i + 1) {
            out += '%';
            ++literals;
            ++i;
            continue;
        }
        std::string_view name = source.substr(i + 1, std::min(close - i - 1, kMaxNameChars));
        std::string_view value;
        if (vars.Lookup(name, value)) {
            out.append(value.data(), std::min(value.size(), kMaxText - out.size()));
            ++substitutions;
            i = close + 1;
        } else {
            out += '%';
            ++literals;
            // Only the opening '%' is passed over, so the closing one may open the next reference:
            // with "no" undefined and x = 5, "%no%x%" gives "%no5".
            ++i;
        }
    }
    return substitutions > 0 && literals > 0;
}

void Run::ExpandText(std::string_view source, std::string& out) {
    if (!ExpandPass(source, out)) return;
    std::string& scratch = vars.Scratch();
    for (int pass = 1; pass < kMaxExpansionPasses; ++pass) {
        // ExpandPass clears out before it reads, so its source has to be a copy. Counting the pass
        // above, at most 32 run; an unchanged text ends them early.
        scratch.assign(out);
        if (!ExpandPass(scratch, out) || out == scratch) return;
    }
}

void Run::ExpandArgument(Instruction& ins, int i, std::string& out) {
    if (!FastPaths()) {
        ExpandText(ins.args[i], out);
        return;
    }
    ExpansionPlan& plan = ins.PlanOf(i);
    if (!plan.built) BuildExpansionPlan(ins.args[i], plan);
    if (!plan.general) {
        out.clear();
        bool defined = true;
        for (ExpansionSegment& segment : plan.segments) {
            std::string_view piece = segment.text;
            if (segment.isReference) {
                int slot = vars.FindCached(segment.text, segment.slot, segment.generation);
                if (slot < 0) {
                    // An undefined reference stays in the text and its closing '%' may start
                    // another, which is left to the full scan. ExpandText clears the pieces joined
                    // so far.
                    defined = false;
                    break;
                }
                piece = vars.ValueAt(slot);
            }
            out.append(piece.data(), std::min(piece.size(), kMaxText - out.size()));
        }
        if (defined) {
            if constexpr (kChecked) {
                std::string full;
                ExpandText(ins.args[i], full);
                PELK_CHECK(full == out);
            }
            return;
        }
    }
    ExpandText(ins.args[i], out);
}

bool Run::CallPush(int32_t index) {
    if (callStack.size() >= kCallStackLimit) return false;
    callStack.push_back(index);
    return true;
}

bool Run::CallPop(int32_t& index) {
    if (callStack.empty()) return false;
    index = callStack.back();
    callStack.pop_back();
    return true;
}

void Run::ParamPush(std::string_view text) {
    if (paramCount_ >= static_cast<size_t>(kMaxParams)) throw FatalStop{"Error: Parameter stack overflow."};
    paramStack_[paramCount_++].SetText(text);
}

void Run::ParamPushInt(int64_t value) {
    // A number outside 32 bits, such as 2147483648, is passed as its digits, since SetInt is given
    // an int32_t.
    if (value < INT32_MIN || value > INT32_MAX) {
        ParamPush(FormatInt(value));
        return;
    }
    if (paramCount_ >= static_cast<size_t>(kMaxParams)) throw FatalStop{"Error: Parameter stack overflow."};
    paramStack_[paramCount_++].SetInt(static_cast<int32_t>(value));
}

// Popped entries stay in localStack_ for reuse, so old contents are reset here; saved is not, and
// counts only when existed is set. The reference lasts until the next push, which may move the
// entries.
Run::LocalEntry& Run::PushLocal(LocalEntry::Kind kind) {
    if (localTop_ == localStack_.size()) localStack_.emplace_back();
    LocalEntry& entry = localStack_[localTop_++];
    entry.kind = kind;
    entry.storedName = {};
    entry.existed = false;
    entry.slot = -1;
    return entry;
}

void Run::LocalPushFrame() { PushLocal(LocalEntry::Frame); }

// Saves the variable's present value on the stack and gives it the new one; with a null value it
// is removed and starts undefined. A name with '*' saves and removes every variable that starts
// with the text before it, and value is not used. With a cache the name is kept as a view, so its
// text must last until the frame is popped.
void Run::LocalPush(std::string_view name, const Value* value, ExpansionPlan* cache) {
    size_t star = name.find('*');
    if (star == std::string_view::npos) {
        int slot = cache ? vars.FindCached(name, cache->nameSlot, cache->nameGeneration) : vars.SlotOf(name);
        LocalEntry& entry = PushLocal(LocalEntry::Saved);
        if (cache)
            entry.storedName = name;
        else
            entry.name.assign(name);
        // An integer is handed on as an integer: its digits, when not written yet, never need to be.
        int32_t handed;
        const bool isInt = value && value->KnownInt(handed);
        const std::string_view text = value && !isInt ? std::string_view(value->Text()) : std::string_view();
        if (slot >= 0) {
            entry.existed = true;
            int32_t pending;
            if (vars.PendingIntAt(slot, pending))
                entry.saved.SetInt(pending);
            else
                entry.saved.SetText(vars.ValueAt(slot));
            if (!value) vars.RemoveAt(slot);
        } else if (value) {
            // Creates the variable. For an integer, text is empty here and SetIntAt below puts in
            // the number; a new text needs no second write.
            slot = cache ? vars.SetCached(name, text, cache->nameSlot, cache->nameGeneration) : vars.Set(name, text);
        }
        if (value) {
            if (isInt)
                vars.SetIntAt(slot, handed);
            else if (entry.existed)
                vars.SetAt(slot, text);
            entry.slot = slot;
            // Taken after the writes, so that LocalPopFrame can tell whether the slot still
            // belongs to this name.
            entry.generation = vars.Generation();
        }
        return;
    }
    std::string_view prefix = name.substr(0, star);
    for (const std::string& n : vars.NamesWithPrefix(prefix)) {
        LocalEntry& entry = PushLocal(LocalEntry::Saved);
        entry.name = n;
        entry.saved.SetText(vars.Get(n));
        entry.existed = true;
        vars.Remove(n);
    }
    // Pushed last so that it is popped first: the function's own variables with the prefix are
    // deleted before the saved ones return. The other way round, the restored ones would be
    // deleted.
    PushLocal(LocalEntry::Wildcard).name.assign(prefix);
}

// Undoes entries from the top down to the nearest frame mark. If a function made x local twice,
// saving 1 and then 2, 2 is restored first and 1 last, so the caller's value remains. Without a
// mark, all entries are undone and the answer is false.
bool Run::LocalPopFrame() {
    while (localTop_ > 0) {
        LocalEntry& entry = localStack_[--localTop_];
        switch (entry.kind) {
            case LocalEntry::Frame: return true;
            case LocalEntry::Wildcard:
                for (const std::string& n : vars.NamesWithPrefix(entry.name)) vars.Remove(n);
                break;
            case LocalEntry::Saved: {
                // The slot the function's value lived in, unless the table changed under it.
                const bool known = vars.SlotValid(entry.slot, entry.generation, entry.Name());
                int32_t savedInt;
                if (entry.existed && entry.saved.PendingInt(savedInt)) {
                    int slot = known ? entry.slot : vars.Set(entry.Name(), std::string_view());
                    vars.SetIntAt(slot, savedInt);
                } else if (entry.existed && !IsNoValue(entry.saved.Text())) {
                    if (known)
                        vars.SetAt(entry.slot, entry.saved.Text());
                    else
                        vars.Set(entry.Name(), entry.saved.Text());
                } else if (known) {
                    // Here the variable did not exist before, or its saved text counts as no
                    // value, so the function's variable just goes.
                    vars.RemoveAt(entry.slot);
                } else {
                    vars.Remove(entry.Name());
                }
                break;
            }
        }
    }
    return false;
}

bool Run::FindTargetImpl(Instruction* ins, int argIndex, std::string_view name, int from, int& found,
                         bool prefix) {
    // A cached target is answered without looking at name, so it may only be set where the name
    // cannot change.
    if (ins && ins->target >= 0) {
        found = ins->target;
        return true;
    }
    const int count = program.Count();
    if (count == 0) return false;
    if (from < 0 || from >= count) from = 0;
    int index = from;
    bool hit = false;
    // Tests each instruction at most once, wrapping at the end: with 5 instructions and from = 3
    // the order is 3, 4, 0, 1, 2, and the first match wins.
    do {
        const Instruction& candidate = program.instructions[index];
        if (candidate.entry && (candidate.entry->flags & kJumpTarget) && candidate.argc > 0) {
            std::string_view target = candidate.args[0];
            // Prefix search minds case; the search for a whole name does not.
            hit = prefix ? (target.size() >= name.size() && target.compare(0, name.size(), name) == 0)
                         : EqualNoCase(target, name);
            if (hit) break;
        }
        index = index + 1 == count ? 0 : index + 1;
    } while (index != from);
    if (!hit) return false;
    found = index;
    if (ins && ins->target != kTargetDynamic) {
        // An argument such as %where% may name another target next time, so the instruction is
        // marked dynamic and the search is repeated. A miss leaves target as it was.
        bool dynamic = argIndex < ins->argc && NeedsExpansion(ins->args[argIndex]);
        ins->target = dynamic ? kTargetDynamic : index;
    }
    return true;
}

bool Run::FindTarget(Instruction* ins, int argIndex, std::string_view name, int from, int& found) {
    return FindTargetImpl(ins, argIndex, name, from, found, false);
}

bool Run::FindTargetPrefix(Instruction* ins, int argIndex, std::string_view name, int from, int& found) {
    return FindTargetImpl(ins, argIndex, name, from, found, true);
}

// --- Call ---

void Call::SetResultInt(int64_t value) {
    if (value >= INT32_MIN && value <= INT32_MAX) {
        run.SetResultInt(static_cast<int32_t>(value));
        return;
    }
    std::string& out = run.ResultBuffer();
    out.clear();
    AppendInt(out, value);
}

void Call::SetResultFloat(double value) {
    std::string& out = run.ResultBuffer();
    out.clear();
    AppendFloat(out, value, run.floatPrecision);
}

void Call::SetResultPtr(uintptr_t value) { run.SetResult(FormatPtr(value)); }

int Call::Fail(int code, std::string_view message) { return ReportFailure(run, code, &message, Ins()); }
int Call::FailNoText(int code) { return ReportFailure(run, code, nullptr, Ins()); }
int Call::FailSystem(int osCode) {
    std::string_view text = SystemErrorText(run, osCode);
    return ReportFailure(run, osCode, &text, Ins());
}
int Call::SetErrorCode(int code) { return pelk::SetErrorCode(run, code); }
int Call::SyntaxError(std::string_view format, std::string_view arg) {
    return pelk::SyntaxError(run, format, arg, Ins());
}
int Call::RuntimeError(std::string_view format, std::string_view arg) {
    return pelk::RuntimeError(run, format, arg, Ins());
}

bool Call::ArgIntSlow(int i, int32_t& out) {
    Instruction& ins = Ins();
    // Without references the text stays the same on every run, so the instruction answers for it;
    // otherwise the text from Arg is parsed.
    if (!ins.Expands(i)) return ins.ConstantInt(i, out);
    return ParseInt(Arg(i), out);
}

// On failure code holds what InvalidNumeric returned; on success it is left untouched.
bool Call::IntArg(int i, int32_t& out, int& code) {
    if (ArgInt(i, out)) return true;
    code = InvalidNumeric(i);
    return false;
}

bool Call::FloatArg(int i, double& out, int& code) {
    if (ParseFloat(Arg(i), out)) return true;
    code = InvalidNumeric(i);
    return false;
}

}  // namespace pelk
