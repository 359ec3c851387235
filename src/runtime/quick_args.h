#pragma once
// Reading an instruction's arguments for a fast path: from the stored texts and the cached slots of
// single references, without expanding anything into a copy. Each reader answers false where the
// handler's own preparation would be needed; the fast path then gives way to the handler.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "runtime/program.h"
#include "runtime/run.h"
#include "runtime/text.h"

namespace pelk {

// The slot of argument i when it is exactly one %name% reference to a defined variable; -1 otherwise.
[[gnu::always_inline]] inline int QuickReference(Run& run, Instruction& ins, int i) {
    if (i < Instruction::kQuickArgs) {
        if (ins.QuickOf(i) != QuickArg::kReference) return -1;
        ExpansionSegment& reference = ins.QuickReferenceOf(i);
        return run.vars.FindCached(reference.text, reference.slot, reference.generation);
    }
    ExpansionPlan& plan = ins.PlanOf(i);
    if (!plan.built) BuildExpansionPlan(ins.args[static_cast<size_t>(i)], plan);
    if (!plan.SingleReference()) return -1;
    ExpansionSegment& reference = plan.segments[0];
    return run.vars.FindCached(reference.text, reference.slot, reference.generation);
}

// The slot of the variable whose value argument i is: a single reference, or a nested one alone
// (%value.%k%%); -1 otherwise.
[[gnu::always_inline]] inline int QuickValueSlot(Run& run, Instruction& ins, int i) {
    if (i < Instruction::kQuickArgs) {
        const QuickArg quick = ins.QuickOf(i);
        if (quick == QuickArg::kReference) {
            ExpansionSegment& reference = ins.QuickReferenceOf(i);
            return run.vars.FindCached(reference.text, reference.slot, reference.generation);
        }
        return quick == QuickArg::kNested ? run.NestedSlot(ins, i) : -1;
    }
    const int slot = QuickReference(run, ins, i);
    if (slot >= 0 || !ins.PlanOf(i).NestedOnly()) return slot;
    return run.NestedSlot(ins, i);
}

// Argument i as the handler would see it: a view of a variable's value where the argument is exactly
// that value (slot: its slot), else the stored text or the text expanded into the run's expansion
// register i (slot: -1). A view lasts until the next write of a variable.
[[gnu::always_inline]] inline std::string_view QuickArgument(Run& run, Instruction& ins, int i, int& slot) {
    slot = -1;
    if (!ins.Expands(i)) return ins.args[static_cast<size_t>(i)];
    const int found = QuickValueSlot(run, ins, i);
    if (found >= 0) {
        const std::string_view value = run.vars.ValueAt(found);
        if (value.size() <= kMaxText) {
            slot = found;
            return value;
        }
    }
    std::string& expanded = run.expansion[static_cast<size_t>(i)];
    run.ExpandArgument(ins, i, expanded);
    return expanded;
}

// The slot of the variable argument 0 names, stored as it stands or built at run time; -1 when it is
// undefined or its name needs the handler's expansion.
[[gnu::always_inline]] inline int QuickNamedSlot(Run& run, Instruction& ins) {
    if (ins.Expands(0)) return std::max(run.FindBuiltName(ins, 0), -1);
    return run.vars.FindCached(ins.args[0], ins.nameSlot, ins.nameGeneration);
}

// The slot of the variable argument 0 names, made when it is undefined: placed where the table's rule
// puts a new name, which is where a deleted variable's cached slot lies when it may return there. -1
// when the name needs the handler's expansion.
[[gnu::always_inline]] inline int QuickSlotForSetting(Run& run, Instruction& ins) {
    if (ins.Expands(0)) return run.BuiltNameForSetting(ins, 0);
    int slot = run.vars.FindCached(ins.args[0], ins.nameSlot, ins.nameGeneration);
    if (slot < 0)
        slot = run.vars.SetCached(ins.args[0], std::string_view(), ins.nameSlot, ins.nameGeneration);
    return slot;
}

// ParseInt of argument i as the handler would see it.
[[gnu::always_inline]] inline bool QuickInt(Run& run, Instruction& ins, int i, int32_t& out) {
    if (i < Instruction::kQuickArgs) {
        if (ins.QuickOf(i) == QuickArg::kConstantInt) {
            out = ins.QuickValueOf(i);
            return true;
        }
    } else if (!ins.Expands(i)) {
        return ins.ConstantInt(i, out);
    }
    const int slot = QuickReference(run, ins, i);
    return slot >= 0 && run.vars.IntAt(slot, out);
}

// The text of argument i as the handler would see it: the stored text, or a single reference's value.
[[gnu::always_inline]] inline bool QuickText(Run& run, Instruction& ins, int i, std::string_view& out) {
    if (!ins.Expands(i)) {
        out = ins.args[static_cast<size_t>(i)];
        return true;
    }
    int slot = QuickReference(run, ins, i);
    if (slot < 0) return false;
    out = run.vars.ValueAt(slot);
    return out.size() <= kMaxText;
}

}  // namespace pelk
