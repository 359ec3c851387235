#pragma once
// A loop's test and its jump back, decided without a dispatch of their own: the fast paths of the
// condition, of the jump back to it and of the step that ends a loop's body share these.
#include <cstdint>

#include "runtime/checks.h"
#include "runtime/program.h"
#include "runtime/run.h"

namespace pelk {

// A condition followed by its jump, as the first part of its fast path reads it: each operand a
// constant or a copy of its reference's slot cache (refreshed by the rest of the fast path), the
// operator as the outcomes it holds for, and the jump's landing once known. The jump after a condition
// stays that jump, and a landing stays right while the program only grows.
struct ConditionCache : InstructionCache {
    struct Operand {
        bool constant = false;
        int32_t value = 0;  // a constant's
        SlotCopy reference;
        bool Known(const VarStore& vars, int32_t& out) const {
            out = value;
            return constant || vars.CachedKnownInt(reference, out);
        }
    };
    Operand operands[2];
    uint8_t holds = 0;  // bit 0, 1 or 2: whether the operator holds for less, equal or greater
    int32_t landing = -1;
};

// The checked build's assertions that a condition's cache, and a jump's landing, read what the rules
// read.
void CheckCondition(Run& run, Instruction& ins, int index);
void CheckLanding(const Run& run, const Instruction& jump);

// A loop's or an if's test, record index, decided with nothing called on the way, so that it saves no
// registers: two integers its cache knows, compared, and the jump after it taken (when not taken,
// where its landing is known). False, with nothing changed, where the rest of the fast path must
// decide.
[[gnu::always_inline]] inline bool DecideCondition(Run& run, Instruction& ins, int index) {
    const auto* cache = static_cast<const ConditionCache*>(ins.cache.get());
    int32_t a, b;
    if (!cache || !cache->operands[0].Known(run.vars, a) || !cache->operands[1].Known(run.vars, b))
        return false;
    const bool value = (cache->holds >> ((a >= b) + (a > b))) & 1;
    if (!value && cache->landing < 0) return false;
    if constexpr (kChecked) CheckCondition(run, ins, index);
    run.SetResultInt(value ? 1 : 0);
    run.current = index + 1;
    run.pc = value ? index + 2 : cache->landing;
    return true;
}

// A jump that lands on a condition (a loop's jump back to its test) decides the condition without a
// dispatch of its own: the jump's fast path becomes this one once it has landed there. Where the
// condition's first part cannot decide, the dispatch runs it. Never inlined: the step before it jumps
// here in a tail call instead of holding its registers.
[[gnu::noinline]] inline int GotoConditionFast(Run& run, Instruction& ins) {
    if constexpr (kChecked) CheckLanding(run, ins);
    const int landing = ins.landing;
    if (!DecideCondition(run, run.program.instructions[static_cast<size_t>(landing)], landing))
        run.pc = landing;
    return kContinue;
}

// After the last record of a loop's body, ins, has run by its fast path: the jump back and the test
// too, in a tail call, where the record after it is that jump. A record follows ins.
[[gnu::always_inline]] inline int JumpBackAfter(Run& run, Instruction& ins) {
    PELK_CHECK(&ins + 1 < std::to_address(run.program.instructions.end()));
    Instruction& next = (&ins)[1];
    if (next.fast != GotoConditionFast) return kContinue;
    // The jump's index is no record's to keep in run.current: the test sets it, or the dispatch does.
    PELK_CHECK(&next - run.program.instructions.data() == run.pc);
    return GotoConditionFast(run, next);
}

}  // namespace pelk
