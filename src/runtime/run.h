#pragma once
// One run of a script as the interpreter sees it: beside what builtins see (runtime/call.h), the
// registry, the program, the interpreter's stacks and registers and the debugger. Lives on the script
// thread from the core initialisation to the core clean-up.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/call.h"
#include "runtime/program.h"
#include "runtime/records.h"
#include "runtime/registry.h"

namespace pelk {

class DebugHooks;

class Run : public RunContext {
  public:
    static constexpr size_t kCallStackLimit = 4096;

    explicit Run(Startup& startup);
    ~Run();

    Registry registry;
    Program program;
    DebugHooks* debugger = nullptr;
    // What the array fast paths keep of each array, shared by the instructions that name it.
    ArrayStates arrays;

    // Off (PELK_NO_FAST_PATHS set in the environment): every instruction runs through its handler with
    // arguments expanded by the full rule and names found by a full lookup, so that the suite can show
    // the fast paths and caches give exactly what the rules give.
    bool FastPaths() const { return program.fastPaths; }

    // Interpreter registers.
    int pc = 0;
    int current = 0;
    std::array<std::string, kMaxParams> expansion;
    std::vector<int32_t> callStack;
    int lastLineShown = -1;

    // The same as ExpandText for a stored argument of an instruction, through the argument's cached
    // plan.
    void ExpandArgument(Instruction& ins, int i, std::string& out);
    // The same as ExpandArgument for a text of literal runs and references into a buffer of `room`
    // bytes (room <= kMaxText); false where it needs more room or the full rule.
    bool ExpandShort(Instruction& ins, int i, char* buffer, size_t room, size_t& length);
    // The slot of the variable argument i names by a nested reference alone (%value.%k%%, its plan
    // NestedOnly), -1 where the full rule could read it otherwise.
    int NestedSlot(Instruction& ins, int i);
    // The slot of the variable named by argument 0 (cached when the name is not built at run time);
    // -1 when undefined.
    int NameSlot(Instruction& ins, std::string_view name) {
        if ((ins.expandMask & 1u) || !FastPaths()) return vars.SlotOf(name);
        return vars.FindCached(name, ins.nameSlot, ins.nameGeneration);
    }
    // The slot of the variable whose name argument i of ins builds at run time (-1: undefined), or
    // kNameNotBuilt where the argument's plan cannot build it (the handler's expansion decides). The
    // last name built is remembered with its hash and slot, so that defined(count.%w%) and then
    // inc(count.%w%) search the table once.
    static constexpr int kNameNotBuilt = -2;
    int FindBuiltName(Instruction& ins, int i);
    // The same, the variable made (empty) when undefined; -1 where the plan cannot build the name.
    int BuiltNameForSetting(Instruction& ins, int i);
    // The name FindBuiltName last found undefined, made holding value without a second search: for
    // the instruction right after, whose argument builds the same name from the same text.
    int MakeLastBuiltName(std::string_view value = {});
    // The name cache of argument i (null when the name is built at run time).
    ExpansionPlan* ArgNameCache(Instruction& ins, int i) {
        return ins.Expands(i) || !FastPaths() ? nullptr : &ins.PlanOf(i);
    }

    // Stacks.
    // Inline: every call of a script function takes both.
    bool CallPush(int32_t index) {
        if (callStack.size() >= kCallStackLimit) return false;
        callStack.push_back(index);
        return true;
    }
    bool CallPop(int32_t& index) {
        if (callStack.empty()) return false;
        index = callStack.back();
        callStack.pop_back();
        return true;
    }
    // Saves name's value on the local stack and sets the new one (null: undefined); a name with '*'
    // saves and clears the whole prefix.
    // cache: the instruction's slot cache for this name, or null; with a cache, name is the
    // instruction's stored text, which lasts as long as the program.
    void LocalPush(std::string_view name, const Value* value, ExpansionPlan* cache = nullptr);
    void LocalPushFrame();
    // A function's frame in one step: a frame, then the names ins stores from argument `first` on,
    // each given the next parameter; the parameter stack is cleared.
    void PushFrame(Instruction& ins, int first);
    // The same with the first `count` parameters given as integers, and the parameter stack untouched.
    void PushFrameOfInts(Instruction& ins, const int32_t* handed, size_t count);
    // LocalPush of every name ins stores, made undefined, in one step.
    void PushStoredLocals(Instruction& ins);
    bool LocalPopFrame();
    size_t LocalDepth() const { return localTop_; }
    // The names the innermost function made local (its parameters and local()), in the order given;
    // a prefix made local keeps its '*'. Empty outside every function.
    std::vector<std::string> FrameLocalNames() const;

    // Jump targets (instructions with flag 0x1), searched from `from`, wrapping; with an instruction
    // the target cache is used and filled.
    bool FindTarget(Instruction* ins, int argIndex, std::string_view name, int from, int& found);
    bool FindTargetPrefix(Instruction* ins, int argIndex, std::string_view name, int from, int& found);

  private:
    bool ExpandNested(ExpansionPlan& plan, std::string& out);
    int NestedTarget(NestedReference& nested, size_t used);

    struct BuiltName {
        std::string text;
        uint32_t hash = 0;
        int32_t slot = -1;  // a slot cache of the name (VarStore::FindCached)
        uint32_t generation = 0;
        uint64_t absentAt = 0;  // the table's Births when the name was last found undefined
    };
    BuiltName lastBuilt_;
    std::string building_;  // the next name, compared with the last one

    // Entries above the top keep their buffers for the next call: pushing a frame allocates nothing
    // once the stack has been that deep before.
    struct LocalEntry {
        enum Kind : uint8_t { Frame, Saved, Wildcard } kind;
        std::string name;
        std::string_view storedName;  // the program's own text of the name, when there is one
        std::string_view Name() const { return storedName.data() ? storedName : std::string_view(name); }
        Value saved;
        // Keeps the value of a live slot, an integer not written yet as that integer.
        void Save(const VarStore& vars, int slot) {
            int32_t pending;
            if (vars.PendingIntAt(slot, pending))
                saved.SetInt(pending);
            else
                saved.SetText(vars.ValueAt(slot));
        }
        bool existed = false;
        // A slot cache of the name (VarStore::FindCached): where the return finds the variable.
        int32_t slot = -1;
        uint32_t generation = 0;
    };
    LocalEntry& NextLocal();
    LocalEntry& PushLocal(LocalEntry::Kind kind);
    void PushNamed(std::string_view name, const Value* value, ExpansionPlan* cache);
    void PushStoredName(std::string_view name, ExpansionPlan& cache, const int32_t* handed);
    bool FindTargetImpl(Instruction* ins, int argIndex, std::string_view name, int from, int& found,
                        bool prefix);

    std::vector<LocalEntry> localStack_;
    size_t localTop_ = 0;
    size_t localMade_ = 0;  // localStack_'s size, kept apart: a division by the entry's size otherwise
};

inline Call::Call(Run& run, int index)
    : run(run), index_(index), argc_(run.program.instructions[index].argc) {}
inline Run& Call::Interpreter() const {
    return static_cast<Run&>(run);
}
inline Instruction& Call::Ins() const {
    return Interpreter().program.instructions[static_cast<size_t>(index_)];
}

}  // namespace pelk
