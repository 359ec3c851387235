#pragma once
// The compiled program: a flat array of instruction records.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/registry.h"
#include "runtime/termination.h"

namespace pelk {

// Jump-target cache values besides a resolved index.
inline constexpr int kTargetUnresolved = -1;
inline constexpr int kTargetDynamic = -2;  // the name is built at run time: search every time
inline constexpr int kTargetNative = -3;   // _call_ names a native procedure

inline constexpr uint32_t kContinuationBit = 0x80000000u;

// A flagged argument cut once into literal runs and %name% references, so that executing it needs no
// rescan and each reference finds its variable through a cached slot. Valid only while every reference
// is defined and the text holds no literal '%'; otherwise the full expansion rule applies.
struct ExpansionSegment {
    std::string text;  // the literal run, or the referenced name
    bool isReference = false;
    int32_t slot = -1;  // the variable table's slot, valid while the table's generation is `generation`
    uint32_t generation = 0;
};
// The end of a text the plain cut cannot take: a reference whose name another builds, as in
// %value.%k%%. Under the full rule it reads as the variable prefix + value(inner) + suffix, then the
// tail, while the prefix is not a variable's name and no value on the way holds a '%'.
struct NestedReference {
    std::string prefix, suffix, tail;
    uint32_t prefixHash = 0;      // the name hash of the prefix, carried on over the rest of the name
    uint64_t prefixAbsentAt = 0;  // the table's Births when the prefix was last found undefined
    ExpansionSegment inner;
    // The variables names built before reached, by the inner value that built them (up to 16 bytes,
    // as written): a loop over an array's keys finds each variable again without hashing its name.
    struct Reached {
        uint64_t key[2] = {};
        uint32_t size = UINT32_MAX;  // of the key; none held
        int32_t slot = -1;           // a slot cache of the variable (VarStore::FindCached)
        uint32_t generation = 0;
        bool older = true;  // of its pair, the entry a new key takes
    };
    static constexpr size_t kReachedKeyBytes = 16, kReachedEntries = 128;
    std::unique_ptr<std::array<Reached, kReachedEntries>> reached;  // made at the first name found
};
struct ExpansionPlan {
    bool built = false;
    bool general = false;  // the text needs the full rule
    std::vector<ExpansionSegment> segments;
    // For a general text ending in a nested reference: what comes after the segments.
    std::unique_ptr<NestedReference> nested;
    // The name hash of the literal run the text starts with (of nothing when it starts with a
    // reference): a name built from the text hashes only the rest.
    uint32_t leadHash = 0;
    // An argument stored without references is a constant: its ParseInt is remembered.
    uint8_t constantInt = 0;  // 0 unknown, 1 an integer, 2 not one, 3 an integer in its own decimal form
    // The argument taken as the name of a local: whether it holds a '*' (all names of a prefix).
    uint8_t wildcard = 0;  // 0 unknown, 1 a plain name, 2 a pattern
    int32_t constantValue = 0;
    // The argument taken as a variable's name: its slot, cached as for references.
    int32_t nameSlot = -1;
    uint32_t nameGeneration = 0;
    bool Wildcard(std::string_view name) {
        if (wildcard == 0) wildcard = name.find('*') == std::string_view::npos ? 1 : 2;
        return wildcard == 2;
    }
    bool SingleReference() const { return !general && segments.size() == 1 && segments[0].isReference; }
    // The whole text is one nested reference: it reads as one variable's value.
    bool NestedOnly() const { return nested && segments.empty() && nested->tail.empty(); }
};

// How a fast path reads one of an instruction's first arguments, decided at its first reading: as a
// constant integer (the plan's constantValue), as exactly one %name% reference (the first segment
// of the argument's plan), as one nested reference alone (%value.%k%%), or as none of these.
// A constant that is no number at all (kConstantText) is told apart from one that is a float.
enum class QuickArg : uint8_t { kUndecided, kConstantInt, kConstantText, kReference, kNested, kOther };

// What a fast path derives from an instruction's stored arguments at its first execution.
struct InstructionCache {
    virtual ~InstructionCache() = default;
};

struct Instruction {
    int argc = 0;
    uint32_t expandMask = 0;        // bit i: argument i is expanded; bit 31: continuation record
    std::vector<std::string> args;  // argc texts, stored unexpanded
    const BuiltinEntry* entry = nullptr;
    FastHandler fast = nullptr;  // the entry's fast path, kept here for the dispatch
    int target = kTargetUnresolved;
    int line = 0;
    const std::string* file = nullptr;
    std::vector<ExpansionPlan> plans;  // per argument, made at the first execution
    int32_t nameSlot = -1;             // cached slot of argument 0 taken as a variable name
    uint32_t nameGeneration = 0;
    int32_t landing = -1;  // a jump's: the first instruction at its target that is not a label
    static constexpr int kQuickArgs = 3;
    QuickArg quick[kQuickArgs] = {};
    int8_t conditionOperator = -1;            // a comparison's operator, found at its first execution
    std::unique_ptr<InstructionCache> cache;  // a fast path's own derived form

    bool IsContinuation() const { return (expandMask & kContinuationBit) != 0; }
    bool Expands(int i) const { return (expandMask & (1u << i)) != 0; }
    // The plan record of argument i (made empty at first; the caller builds it when it needs segments).
    ExpansionPlan& PlanOf(int i) {
        if (plans.size() <= static_cast<size_t>(i)) plans.resize(static_cast<size_t>(argc));
        return plans[static_cast<size_t>(i)];
    }
    // ParseInt of the stored text of argument i, remembered: for arguments that are not expanded.
    bool ConstantInt(int i, int32_t& out) {
        ExpansionPlan& plan = PlanOf(i);
        if (plan.constantInt == 0) ParseConstant(plan, i);
        out = plan.constantValue;
        return plan.constantInt == 1 || plan.constantInt == 3;
    }
    // The same, true only for an integer written as FormatInt writes it, which may travel as a number.
    bool PlainConstantInt(int i, int32_t& out) {
        ExpansionPlan& plan = PlanOf(i);
        if (plan.constantInt == 0) ParseConstant(plan, i);
        out = plan.constantValue;
        return plan.constantInt == 3;
    }

    // The quick reading of argument i (below kQuickArgs).
    QuickArg QuickOf(int i) {
        if (quick[i] == QuickArg::kUndecided) DecideQuick(i);
        return quick[i];
    }
    // The value of a kConstantInt argument, and the reference of a kReference one.
    int32_t QuickValueOf(int i) const { return plans[static_cast<size_t>(i)].constantValue; }
    ExpansionSegment& QuickReferenceOf(int i) { return plans[static_cast<size_t>(i)].segments[0]; }

  private:
    void ParseConstant(ExpansionPlan& plan, int i);
    void DecideQuick(int i);

  public:
    const char* Name() const { return entry ? entry->name : "<None>"; }
};

// Cuts a text into the segments of its plan.
void BuildExpansionPlan(std::string_view text, ExpansionPlan& plan);

// Whether a stored argument text needs expansion before each execution: it holds two or more '%'.
bool NeedsExpansion(std::string_view text);

class Program {
  public:
    static constexpr int kMaxFiles = 128;

    std::vector<Instruction> instructions;
    // Whether records get their builtin's fast path; set before the program is built.
    bool fastPaths = true;

    int Count() const { return static_cast<int>(instructions.size()); }
    // Builds a record for entry with the given arguments and the expansion bits they need.
    Instruction& Append(const BuiltinEntry* entry, std::vector<std::string> args, const std::string* file,
                        int line, uint32_t extraFlags = 0);
    // The stored copy of a file name (names differing in case are different files); null when the
    // table is full.
    const std::string* InternFile(std::string_view name);
    const std::deque<std::string>& Files() const { return files_; }

  private:
    std::deque<std::string> files_;  // a deque keeps the stored names where they are
};

}  // namespace pelk
