/*
 * Expands instruction arguments through cached plans, resolves variable names to slots, saves and
 * restores the variables that script functions make local, and searches the program for jump
 * targets. A fast path answers only where it must agree with the full rule; elsewhere it reports
 * failure and the fallback, such as ExpandText, decides. Slot caches (a slot with a generation)
 * sit in the plans, the last built name and the local stack's entries, while vars.Births() dates
 * the knowledge that a name is undefined. A function's frame marker goes on the local stack before
 * its names, and LocalPopFrame undoes the entries down to it, newest first.
 */
#include "runtime/run.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/environment.h"
#include "runtime/checks.h"
#include "runtime/errors.h"
#include "runtime/quick_args.h"
#include "runtime/values.h"

namespace pelk {

Run::Run(Startup& s) : RunContext(s) {
    program.fastPaths = !GetEnvironmentVariable("PELK_NO_FAST_PATHS");
    // CallPush refuses an entry past kCallStackLimit, so its push_back stays within this
    // reservation and moves nothing.
    callStack.reserve(kCallStackLimit);
    localStack_.reserve(128);
}

Run::~Run() {
    // The registry, program and arrays still exist here: members are destroyed only after the
    // destructor's body.
    DropStates();
}

namespace {

bool HoldsPercent(std::string_view text) {
    return std::memchr(text.data(), '%', text.size()) != nullptr;
}

// The plan's literal runs and references appended to out; false at an undefined reference, or at a
// value holding a '%' where the text takes another pass (`rescanned`).
[[gnu::always_inline]] inline bool AppendSegments(VarStore& vars, std::vector<ExpansionSegment>& segments,
                                                  std::string& out, bool rescanned) {
    // On false, out may already hold the pieces before the failing one, so a caller must not use
    // it as a result.
    for (ExpansionSegment& segment : segments) {
        std::string_view piece = segment.text;
        if (segment.isReference) {
            const int slot = vars.FindCached(segment.text, segment.slot, segment.generation);
            if (slot < 0) return false;
            piece = vars.ValueAt(slot);
            if (rescanned && HoldsPercent(piece)) return false;
        }
        // Text past kMaxText is cut: with 3 characters of room left, a 10-character piece adds its
        // first 3. Callers start from an empty out, so the subtraction cannot wrap below zero.
        out.append(piece.data(), std::min(piece.size(), kMaxText - out.size()));
    }
    return true;
}

// A key of up to 16 bytes in two words, zero past its end, and the pair of entries of the table of
// reached variables it may take: a few keys sharing a pair do not push each other out.
struct ReachedKey {
    // 2 << 6 = 128 entries, that is 64 pairs; the assertion ties the shift in the constructor to
    // the table's real size.
    static constexpr int kPairBits = 6;
    static_assert(NestedReference::kReachedEntries == size_t{2} << kPairBits);
    uint64_t words[2] = {};
    uint32_t size;
    size_t pair;
    explicit ReachedKey(std::string_view key) : size(static_cast<uint32_t>(key.size())) {
        // Nothing here limits the copy, so the key must fit the 16 bytes of words; NestedTarget
        // passes an empty view in place of a longer key.
        MoveText(reinterpret_cast<char*>(words), key.data(), key.size());
        const uint64_t mixed = (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full) ^ size;
        // The top 6 bits choose one of 64 pairs; doubled, they give the even index 0 to 126 of the
        // pair's first entry, and the second is the one after it.
        pair = static_cast<size_t>((mixed * 0x9E3779B97F4A7C15ull) >> (64 - kPairBits)) * 2;
    }
    // The size is compared too because of the zero padding: a one-byte key and the same byte
    // followed by a zero byte have equal words.
    bool Holds(const NestedReference::Reached& entry) const {
        return entry.size == size && entry.key[0] == words[0] && entry.key[1] == words[1];
    }
};

}  // namespace

// The variable a nested reference names under the full rule, after `used` characters of output: the
// name "prefix" + the inner value + "suffix", while the prefix is not a variable's name, the inner
// value holds no '%' and the first pass's "%name%" + tail fits the text. -1 wherever a step could go
// otherwise.
int Run::NestedTarget(NestedReference& nested, size_t used) {
    // For %value.%k%% the first pass would take "%value.%" as a reference if a variable "value."
    // existed. Its absence is looked up again only when Births() differs from the value noted at
    // the last search.
    if (!nested.prefix.empty() && nested.prefixAbsentAt != vars.Births()) {
        if (vars.FindHashed(nested.prefix, nested.prefixHash) >= 0) return -1;
        nested.prefixAbsentAt = vars.Births();
    }
    PELK_CHECK(nested.prefix.empty() || vars.FindHashed(nested.prefix, nested.prefixHash) < 0);
    const int inner = vars.FindCached(nested.inner.text, nested.inner.slot, nested.inner.generation);
    if (inner < 0) return -1;
    const std::string_view key = vars.ValueAt(inner);
    const size_t nameLength = nested.prefix.size() + key.size() + nested.suffix.size();
    // The 2 stands for the '%' on each side of the name in the first pass's text: prefix "value."
    // and key "12" make a name of 8 characters and 10 characters of text. The first test also
    // keeps the copies below inside name.
    if (nameLength > kMaxNameChars || used + nameLength + 2 + nested.tail.size() >= kMaxText) return -1;
    // A key reached before, whose variable is still in the slot found then.
    const bool memo = key.size() <= NestedReference::kReachedKeyBytes;
    const ReachedKey reachedKey(memo ? key : std::string_view());
    if (memo && nested.reached) {
        // Either entry of the pair may hold the key. A match whose slot is no longer live under
        // its generation is not an answer: the search goes on, and the full lookup below decides.
        for (size_t k = 0; k < 2; ++k) {
            const NestedReference::Reached& seen = (*nested.reached)[reachedKey.pair + k];
            if (!reachedKey.Holds(seen)) continue;
            const int slot = vars.CachedLiveSlot(seen.slot, seen.generation);
            // A key enters the table only after passing the '%' test below, so a hit can skip
            // scanning it.
            PELK_CHECK(slot < 0 || !HoldsPercent(key));
            if (slot >= 0) return slot;
        }
    }
    if (HoldsPercent(key)) return -1;
    char name[kMaxNameChars];
    std::copy(nested.suffix.begin(), nested.suffix.end(),
              std::copy(key.begin(), key.end(), std::copy(nested.prefix.begin(), nested.prefix.end(), name)));
    // The hash runs on from the prefix's stored hash over the key and the suffix, so it must come
    // out equal to the hash of the joined name, or FindHashed would miss the variable.
    uint32_t hash = VarStore::HashMoreWide(nested.prefixHash, key);
    if (!nested.suffix.empty()) hash = VarStore::HashMoreWide(hash, nested.suffix);
    const int outer = vars.FindHashed({name, nameLength}, hash);
    // Only names that were found are remembered; an undefined one is searched for again each time.
    if (outer >= 0 && memo) {
        using Table = std::array<NestedReference::Reached, NestedReference::kReachedEntries>;
        if (!nested.reached) nested.reached = std::make_unique<Table>();
        // The key goes where it was (a variable that moved), else to the pair's emptier or older entry.
        NestedReference::Reached* pair = &(*nested.reached)[reachedKey.pair];
        // An entry already holding the key must be taken first, or the pair could hold the key
        // twice with different slots. Age here means the last write: a hit above returns without
        // changing the older marks.
        NestedReference::Reached& seen = reachedKey.Holds(pair[0])   ? pair[0]
                                         : reachedKey.Holds(pair[1]) ? pair[1]
                                         : pair[0].older             ? pair[0]
                                                                     : pair[1];
        seen.key[0] = reachedKey.words[0];
        seen.key[1] = reachedKey.words[1];
        seen.size = reachedKey.size;
        seen.slot = outer;
        seen.generation = vars.Generation();
        seen.older = false;
        (&seen == pair ? pair[1] : pair[0]).older = true;
    }
    return outer;
}

// Both passes of the full rule at once. The first copies the segments and then "%prefix" + the inner
// value + "suffix%" + the tail, having found the prefix undefined; the second finds that name, and
// stops there, since it leaves no literal '%'. Wherever a step could go otherwise: false.
bool Run::ExpandNested(ExpansionPlan& plan, std::string& out) {
    out.clear();
    if (!AppendSegments(vars, plan.segments, out, true)) return false;
    NestedReference& nested = *plan.nested;
    // out now holds the text before the reference, and its length counts towards the limit on the
    // first pass's text.
    const int outer = NestedTarget(nested, out.size());
    if (outer < 0) return false;
    const std::string_view value = vars.ValueAt(outer);
    // NestedTarget bounded the text with the name in it, not with the value, which may be far
    // longer; hence the cut here and again for the tail.
    out.append(value.data(), std::min(value.size(), kMaxText - out.size()));
    if (!nested.tail.empty())
        out.append(nested.tail.data(), std::min(nested.tail.size(), kMaxText - out.size()));
    return true;
}

// The argument's plan must already be built and be a nested reference alone. A result of -1 does
// not mean undefined, only that the full rule has to decide.
int Run::NestedSlot(Instruction& ins, int i) {
    ExpansionPlan& plan = ins.PlanOf(i);
    PELK_CHECK(plan.built && plan.NestedOnly());
    // No text stands before the reference, so no characters are used yet.
    const int slot = NestedTarget(*plan.nested, 0);
    if constexpr (kChecked) {
        if (slot >= 0) {
            std::string full;
            ExpandText(ins.args[static_cast<size_t>(i)], full);
            // The full rule cuts its result at kMaxText while the slot holds the whole value, so
            // the value is cut before comparing.
            PELK_CHECK(full == vars.ValueAt(slot).substr(0, kMaxText));
        }
    }
    return slot;
}

// The plan is built at the first use and kept with the instruction. A general plan can only be
// served by its nested form; where that or a plain plan fails, for instance at an undefined
// reference, ExpandText produces the text from the stored argument.
void Run::ExpandArgument(Instruction& ins, int i, std::string& out) {
    if (FastPaths()) {
        ExpansionPlan& plan = ins.PlanOf(i);
        if (!plan.built) BuildExpansionPlan(ins.args[i], plan);
        const bool planned = plan.general ? plan.nested && ExpandNested(plan, out)
                                          : (out.clear(), AppendSegments(vars, plan.segments, out, false));
        if (planned) {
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

// Does not ask FastPaths() itself. On false, buffer and length may hold part of the text and mean
// nothing; on true, the text has no terminating zero.
bool Run::ExpandShort(Instruction& ins, int i, char* buffer, size_t room, size_t& length) {
    ExpansionPlan& plan = ins.PlanOf(i);
    if (!plan.built) BuildExpansionPlan(ins.args[static_cast<size_t>(i)], plan);
    if (plan.general) return false;
    length = 0;
    for (ExpansionSegment& segment : plan.segments) {
        std::string_view piece = segment.text;
        if (segment.isReference) {
            const int slot = vars.FindCached(segment.text, segment.slot, segment.generation);
            if (slot < 0) return false;
            piece = vars.ValueAt(slot);
        }
        // A piece that does not fit is refused, not cut. length never exceeds room, so the
        // difference cannot wrap: with room 8 and 5 bytes written, a piece of 4 is refused because
        // only 3 are left.
        if (piece.size() > room - length) return false;
        MoveText(buffer + length, piece.data(), piece.size());
        length += piece.size();
    }
    if constexpr (kChecked) {
        std::string full;
        ExpandText(ins.args[static_cast<size_t>(i)], full);
        PELK_CHECK(full == std::string_view(buffer, length));
    }
    return true;
}

int Run::FindBuiltName(Instruction& ins, int i) {
    ExpansionPlan& plan = ins.PlanOf(i);
    if (!plan.built) BuildExpansionPlan(ins.args[i], plan);
    // Built in a separate string, so that a failure leaves the remembered name and its slot as
    // they were.
    building_.clear();
    if (plan.general || !AppendSegments(vars, plan.segments, building_, false)) return kNameNotBuilt;
    if constexpr (kChecked) {
        std::string full;
        ExpandText(ins.args[i], full);
        PELK_CHECK(full == building_);
    }
    BuiltName& last = lastBuilt_;
    if (building_ != last.text) {
        // Swapping keeps both buffers in use, so that alternating names need not allocate again.
        last.text.swap(building_);
        // The name starts with the plan's leading literal run, unless the cut at kMaxText took part of it.
        const bool literal = !plan.segments.empty() && !plan.segments[0].isReference;
        // For count.%w% with w holding "ab", the text is "count.ab" and lead is 6: hashing goes on
        // from leadHash over "ab" alone. If the cut left fewer characters than lead, leadHash
        // covers too much and the whole text is hashed from the start.
        const size_t lead = literal ? plan.segments[0].text.size() : 0;
        last.hash = lead <= last.text.size()
                        ? VarStore::HashMoreWide(plan.leadHash, std::string_view(last.text).substr(lead))
                        : VarStore::HashMoreWide(VarStore::NameHash({}), last.text);
        // The slot and the noted absence belong to the previous name and must not answer for this
        // one.
        last.slot = -1;
        last.absentAt = 0;
    }
    // Found undefined before, and Births() has not changed since, so the search can be skipped.
    if (last.slot < 0 && last.absentAt == vars.Births()) {
        PELK_CHECK(vars.FindHashed(last.text, last.hash) < 0);
        return -1;
    }
    const int slot = vars.FindCached(last.text, last.hash, last.slot, last.generation);
    if (slot < 0) last.absentAt = vars.Births();
    return slot;
}

int Run::BuiltNameForSetting(Instruction& ins, int i) {
    const int slot = FindBuiltName(ins, i);
    // Two codes change meaning here: kNameNotBuilt (-2) becomes the caller's -1, while -1, an
    // undefined name, leads to making the variable from what FindBuiltName left in lastBuilt_.
    if (slot != -1) return slot == kNameNotBuilt ? -1 : slot;
    return MakeLastBuiltName();
}

// Inserts without searching, so it is valid only straight after FindBuiltName returned -1, with no
// variable made in between.
int Run::MakeLastBuiltName(std::string_view value) {
    PELK_CHECK(lastBuilt_.absentAt == vars.Births() && vars.FindHashed(lastBuilt_.text, lastBuilt_.hash) < 0);
    lastBuilt_.slot = vars.InsertHashed(lastBuilt_.text, lastBuilt_.hash, value);
    // Read after the insertion, so that slot and generation describe the same state of the table.
    // absentAt may stay as it is, since FindBuiltName looks at it only while slot is negative.
    lastBuilt_.generation = vars.Generation();
    return lastBuilt_.slot;
}

// A reused entry still carries the fields of its last use, so the caller must reset those it
// relies on. The reference holds only until the next push, which may move the vector.
[[gnu::always_inline]] inline Run::LocalEntry& Run::NextLocal() {
    if (localTop_ == localMade_) {
        localStack_.emplace_back();
        ++localMade_;
    }
    return localStack_[localTop_++];
}

// Leaves name and saved as they were: a caller with no stored name must assign name, and saved is
// read only where existed is true.
[[gnu::always_inline]] inline Run::LocalEntry& Run::PushLocal(LocalEntry::Kind kind) {
    LocalEntry& entry = NextLocal();
    entry.kind = kind;
    entry.storedName = {};
    entry.existed = false;
    entry.slot = -1;
    return entry;
}

void Run::LocalPushFrame() {
    PushLocal(LocalEntry::Frame);
}

void Run::PushNamed(std::string_view name, const Value* value, ExpansionPlan* cache) {
    if (cache ? cache->Wildcard(name) : name.find('*') != std::string_view::npos) {
        std::string_view prefix = name.substr(0, name.find('*'));
        for (const std::string& n : vars.NamesWithPrefix(prefix)) {
            LocalEntry& entry = PushLocal(LocalEntry::Saved);
            entry.name = n;
            // The value has to be copied out before the removal below.
            entry.saved.SetText(vars.Get(n));
            entry.existed = true;
            vars.Remove(n);
        }
        // Pushed after the saved names, so that the return meets it first: for "item.*" it removes
        // whatever the function left under "item.", and only then do the older entries bring back
        // item.a and item.b.
        PushLocal(LocalEntry::Wildcard).name.assign(prefix);
        return;
    }
    LocalEntry& entry = PushLocal(LocalEntry::Saved);
    int slot;
    if (cache) {
        entry.storedName = name;
        // The lookup comes before the two copies below, so that they take the cache as it stands
        // after the search.
        slot = vars.FindCached(name, cache->nameSlot, cache->nameGeneration);
        entry.slot = cache->nameSlot;
        entry.generation = cache->nameGeneration;
    } else {
        entry.name.assign(name);
        slot = vars.SlotOf(name);
    }
    // An integer is handed on as an integer: its digits, when not written yet, never need to be.
    int32_t handed;
    const bool isInt = value && value->KnownInt(handed);
    const std::string_view text = value && !isInt ? std::string_view(value->Text()) : std::string_view();
    if (slot >= 0) {
        entry.existed = true;
        // The old value must be saved before the variable is removed or overwritten.
        entry.Save(vars, slot);
        if (!value) vars.RemoveAt(slot);
    } else if (value) {
        // A new variable gets its text here, so the step below sets text only where the variable
        // existed. An integer arrives with empty text and is written by SetIntAt.
        slot =
            cache ? vars.SetCached(name, text, cache->nameSlot, cache->nameGeneration) : vars.Set(name, text);
    }
    if (value) {
        if (isInt)
            vars.SetIntAt(slot, handed);
        else if (entry.existed)
            vars.SetAt(slot, text);
    }
    // The entry keeps a slot cache of the name for the return: the variable's slot, live or deleted
    // (a deleted slot keeps its name under the same generation), or the instruction's own cache.
    if (slot >= 0) {
        entry.slot = slot;
        entry.generation = vars.Generation();
    }
}

void Run::LocalPush(std::string_view name, const Value* value, ExpansionPlan* cache) {
    PushNamed(name, value, cache);
}

// PushNamed of a name the program stores, with its slot cache, known to hold no '*', given an integer
// (handed) or made undefined (null): a function's parameters and locals, at every call. Where the
// cache is current, the variable is saved and set in its slot with nothing called.
[[gnu::always_inline]] inline void Run::PushStoredName(std::string_view name, ExpansionPlan& cache,
                                                       const int32_t* handed) {
    // Taken with NextLocal, without PushLocal's resets: each path below has to set existed, slot
    // and generation itself. A stale name does no harm, as Name() prefers storedName.
    LocalEntry& entry = NextLocal();
    entry.kind = LocalEntry::Saved;
    entry.storedName = name;
    // The slot may be that of a deleted variable, so LiveAt has to be asked before its value is
    // saved.
    int slot = vars.CurrentSlot(name, cache.nameSlot, cache.nameGeneration);
    if (slot >= 0) {
        entry.slot = slot;
        entry.generation = cache.nameGeneration;
        entry.existed = vars.LiveAt(slot);
        if (entry.existed) {
            entry.Save(vars, slot);
            if (handed)
                vars.SetIntAt(slot, *handed);
            else
                vars.RemoveAt(slot);
            return;
        }
        // With a deleted variable, a name to be made undefined needs nothing more. If the integer
        // cannot be put back in the slot, the full path below sets every field again.
        if (!handed || vars.ReviveIntAt(slot, name, *handed)) return;
    }
    slot = vars.FindCached(name, cache.nameSlot, cache.nameGeneration);
    entry.existed = slot >= 0;
    if (slot >= 0) {
        entry.Save(vars, slot);
        if (!handed) vars.RemoveAt(slot);
    } else if (handed) {
        slot = vars.SetCached(name, {}, cache.nameSlot, cache.nameGeneration);
    }
    if (handed) vars.SetIntAt(slot, *handed);
    if (slot >= 0) {
        entry.slot = slot;
        entry.generation = vars.Generation();
    } else {
        // The name is undefined and stays so; the entry takes the instruction's own cache as its
        // starting point for the return.
        entry.slot = cache.nameSlot;
        entry.generation = cache.nameGeneration;
    }
}

void Run::PushFrame(Instruction& ins, int first) {
    const size_t argc = static_cast<size_t>(ins.argc);
    // Done before any plan is referred to, since resizing may move them all.
    if (ins.plans.size() < argc) ins.plans.resize(argc);
    PushLocal(LocalEntry::Frame);
    for (size_t k = static_cast<size_t>(first); k < argc; ++k) {
        ExpansionPlan& plan = ins.plans[k];
        // Parameters are counted from the first name: with first = 1, argument 3 takes parameter
        // 2, counting from 0. A null value makes the name undefined in the function.
        const Value* value = ParamValue(k - static_cast<size_t>(first));
        int32_t handed;
        // The short way needs a name already known to hold no '*', and an integer or nothing to
        // hand on; KnownInt fills handed in the same test.
        if (plan.wildcard == 1 && (!value || value->KnownInt(handed)))
            PushStoredName(ins.args[k], plan, value ? &handed : nullptr);
        else
            PushNamed(ins.args[k], value, &plan);
    }
    // Comes last because the loop reads the values through pointers to the parameters.
    ParamClear();
}

void Run::PushFrameOfInts(Instruction& ins, const int32_t* handed, size_t count) {
    const size_t argc = static_cast<size_t>(ins.argc);
    if (ins.plans.size() < argc) ins.plans.resize(argc);
    PushLocal(LocalEntry::Frame);
    for (size_t k = 1; k < argc; ++k) {
        ExpansionPlan& plan = ins.plans[k];
        // Argument 0 is skipped. With count 2, arguments 1 and 2 take handed[0] and handed[1], and
        // argument 3 gets null and becomes undefined.
        const int32_t* value = k <= count ? handed + (k - 1) : nullptr;
        if (plan.wildcard == 1) {
            PushStoredName(ins.args[k], plan, value);
        } else {
            Value given;
            if (value) given.SetInt(*value);
            PushNamed(ins.args[k], value ? &given : nullptr, &plan);
        }
    }
}

// Pushes no frame marker, so the names join the innermost frame. A name that is already a
// parameter is saved twice: with 5 outside and 7 as the parameter, the return puts back 7 and then
// 5.
void Run::PushStoredLocals(Instruction& ins) {
    const size_t argc = static_cast<size_t>(ins.argc);
    if (ins.plans.size() < argc) ins.plans.resize(argc);
    for (size_t k = 0; k < argc; ++k) {
        ExpansionPlan& plan = ins.plans[k];
        if (plan.wildcard == 1)
            PushStoredName(ins.args[k], plan, nullptr);
        else
            PushNamed(ins.args[k], nullptr, &plan);
    }
}

std::vector<std::string> Run::FrameLocalNames() const {
    std::vector<std::string> names;
    // k is one past the entry being read, so the unsigned index stops at 0. The walk goes from the
    // newest entry down, hence the reversal afterwards.
    for (size_t k = localTop_; k > 0 && localStack_[k - 1].kind != LocalEntry::Frame; --k) {
        const LocalEntry& entry = localStack_[k - 1];
        names.push_back(entry.kind == LocalEntry::Wildcard ? entry.name + "*" : std::string(entry.Name()));
    }
    std::reverse(names.begin(), names.end());
    return names;
}

// True when a frame marker was reached and taken off; false when the stack ran out first, with all
// its entries undone. The newest entry is undone first, so the oldest saved value of a repeated
// name is the one that remains.
bool Run::LocalPopFrame() {
    while (localTop_ > 0) {
        LocalEntry& entry = localStack_[--localTop_];
        if (entry.kind == LocalEntry::Frame) return true;
        if (entry.kind == LocalEntry::Wildcard) {
            for (const std::string& n : vars.NamesWithPrefix(entry.name)) vars.Remove(n);
            continue;
        }
        // An integer or no variable back in the slot the entry's cache holds, with nothing called.
        int32_t savedInt;
        // The saved cache may lead to a live variable or a deleted one. A live one is settled
        // here; a deleted one is done if the name was undefined before or its integer can be
        // revived, and a saved text goes on to the general way below.
        const int cached = vars.CurrentSlot(entry.Name(), entry.slot, entry.generation);
        if (cached >= 0) {
            const bool pending = entry.existed && entry.saved.PendingInt(savedInt);
            if (vars.LiveAt(cached)) {
                if (!entry.existed) {
                    vars.RemoveAt(cached);
                    continue;
                }
                if (pending) {
                    vars.SetIntAt(cached, savedInt);
                } else if (const std::string& text = entry.saved.Text(); IsNoValue(text)) {
                    // A saved text that IsNoValue accepts is restored by removing the variable,
                    // here as in the general way below.
                    vars.RemoveAt(cached);
                } else {
                    vars.SetAt(cached, text);
                }
                continue;
            } else if (!entry.existed || (pending && vars.ReviveIntAt(cached, entry.Name(), savedInt))) {
                continue;
            }
        }
        // The variable as the function left it.
        const int slot = vars.FindCached(entry.Name(), entry.slot, entry.generation);
        if (entry.existed && entry.saved.PendingInt(savedInt)) {
            const int at = slot >= 0 ? slot : vars.SetCached(entry.Name(), {}, entry.slot, entry.generation);
            vars.SetIntAt(at, savedInt);
        } else if (entry.existed && !IsNoValue(entry.saved.Text())) {
            if (slot >= 0)
                vars.SetAt(slot, entry.saved.Text());
            else
                vars.SetCached(entry.Name(), entry.saved.Text(), entry.slot, entry.generation);
        } else if (slot >= 0) {
            vars.RemoveAt(slot);
        }
    }
    return false;
}

bool Run::FindTargetImpl(Instruction* ins, int argIndex, std::string_view name, int from, int& found,
                         bool prefix) {
    // A filled cache answers without looking at name, from or the kind of match, which is why only
    // an argument that needs no expansion may fill it.
    if (ins && ins->target >= 0) {
        found = ins->target;
        return true;
    }
    const int count = program.Count();
    if (count == 0) return false;
    if (from < 0 || from >= count) from = 0;
    // Starts at from itself and wraps, visiting each instruction at most once: with 5 instructions
    // and from = 3 the order is 3, 4, 0, 1, 2.
    int index = from;
    bool hit = false;
    do {
        const Instruction& candidate = program.instructions[index];
        if (candidate.entry && (candidate.entry->flags & kJumpTarget) && candidate.argc > 0) {
            std::string_view target = candidate.args[0];
            // A prefix is compared byte by byte, a whole name without regard to case. An empty
            // prefix matches the first jump target met.
            hit = prefix ? (target.size() >= name.size() && target.compare(0, name.size(), name) == 0)
                         : EqualNoCase(target, name);
            if (hit) break;
        }
        index = index + 1 == count ? 0 : index + 1;
    } while (index != from);
    // A miss leaves the cache unfilled, so the next call searches again.
    if (!hit) return false;
    found = index;
    if (ins && ins->target != kTargetDynamic) {
        // An argument that needs expansion may name another target at each run. kTargetDynamic
        // records this, so that later calls search without repeating the test; it has to stay
        // negative, or it would be taken for a found index.
        bool dynamic = argIndex < ins->argc && NeedsExpansion(ins->args[argIndex]);
        ins->target = dynamic ? kTargetDynamic : index;
    }
    return true;
}

bool Run::FindTarget(Instruction* ins, int argIndex, std::string_view name, int from, int& found) {
    return FindTargetImpl(ins, argIndex, name, from, found, false);
}

// Fills the same ins->target as FindTarget, so an instruction must keep to one of the two
// searches.
bool Run::FindTargetPrefix(Instruction* ins, int argIndex, std::string_view name, int from, int& found) {
    return FindTargetImpl(ins, argIndex, name, from, found, true);
}

}  // namespace pelk
