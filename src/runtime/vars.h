#pragma once
// The one table of named variables: open addressing, case-insensitive names, values as texts.
//
// The aliasing rule. Every write (Set, SetHashed, SetCached, SetAt, AppendAt, CopyAt) takes its source
// as a view, and that view may point into any live variable's value, the destination's included: a
// handler passes what ValueAt or Lookup gave it, or an argument passed as a view of a variable. A write
// keeps such a source readable until it has copied it, whatever it frees or moves on the way (the
// destination's buffer when it grows, deleted slots' kept buffers and the slot array when the table
// grows). A view stays valid until its own variable is next written or deleted: a handler that removes
// a variable no longer reads views of it.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/checks.h"
#include "runtime/text.h"
#include "runtime/text_pool.h"
#include "runtime/value.h"

namespace pelk {

// A copy of a name's slot cache (VarStore::FindCached) held where a fast path's first part reads it:
// the slot holds that name while generation is the table's. Whoever refreshes the cache copies it.
struct SlotCopy {
    int32_t slot = 0;
    uint32_t generation = 0;
};

class VarStore {
  public:
    VarStore();
    ~VarStore();
    VarStore(const VarStore&) = delete;
    VarStore& operator=(const VarStore&) = delete;

    // The value, or null when undefined; valid until the variable is next set or deleted.
    const char* Get(std::string_view name) const;
    // The same with the value's length (values may hold NUL bytes).
    bool Lookup(std::string_view name, std::string_view& value) const;
    // Returns the slot the variable lives in.
    int Set(std::string_view name, std::string_view value) { return SetHashed(name, NameHash(name), value); }

    // The hash of a name, and the hash of a name's start carried on over the rest: code that builds
    // many names from one start (the elements of an array) hashes only what differs.
    static uint32_t NameHash(std::string_view name) { return HashMore(kHashSeed, name); }
    static uint32_t HashMore(uint32_t hash, std::string_view more) {
        for (unsigned char c : more) hash = hash * 33 + FoldAscii(c);
        return hash;
    }
    // The same, eight and then four bytes at a time: for the long names built at run time.
    static uint32_t HashMoreWide(uint32_t hash, std::string_view more);
    // Find and Set for a name whose NameHash is known.
    int FindHashed(std::string_view name, uint32_t hash) const;
    int SetHashed(std::string_view name, uint32_t hash, std::string_view value);
    // Set for a name that is not defined: the search for it is left out (the checked build makes it).
    int InsertHashed(std::string_view name, uint32_t hash, std::string_view value);
    // Spells the start of a live slot's name as written: the same text but for ASCII case.
    void RespellAt(int slot, std::string_view start) {
        CheckLive(slot);
        PELK_CHECK(StartsWithNoCase(std::string_view(slots_[slot].name, slots_[slot].nameLen), start));
        std::memcpy(slots_[slot].name, start.data(), start.size());
    }
    // Deletes; nothing happens when the name does not exist.
    void Remove(std::string_view name);
    void RemoveAt(int slot) {
        Slot& s = slots_[slot];
        if (!s.live) return;
        // The name stays: a deleted slot remembers whose it was, so the same variable can return to
        // it. A small buffer stays too, so that a function's parameters come and go without
        // allocations.
        if (s.valueCap > kKeptBuffer) FreeValue(s);
        s.valueLen = 0;
        s.live = false;
        s.intForm = IntForm::kUnknown;
        --count_;
    }

    // Changes whenever a slot may come to hold another name than before (a deleted slot reused, a
    // growth), so a cached slot index is valid while its generation is current and the slot is live.
    uint32_t Generation() const { return generation_; }
    // Changes whenever a name becomes defined, so a name found undefined stays so while it is current.
    uint64_t Births() const { return births_; }
    // The slot of name, trying the cached slot first and refreshing the cache; -1 when undefined.
    int FindCached(std::string_view name, int32_t& slot, uint32_t& generation) const {
        if (generation == generation_ && slot >= 0) return CachedSlot(name, slot);
        return Refresh(FindHashed(name, NameHash(name)), slot, generation);
    }
    // The same for a name whose NameHash is known.
    int FindCached(std::string_view name, uint32_t hash, int32_t& slot, uint32_t& generation) const {
        if (generation == generation_ && slot >= 0) return CachedSlot(name, slot);
        return Refresh(FindHashed(name, hash), slot, generation);
    }
    // The slot a cache of name holds while its generation is current, live or deleted (a deleted one
    // means the name is undefined); -1 when the cache is not current. Calls nothing.
    int CurrentSlot(std::string_view name, int32_t slot, uint32_t generation) const {
        if (generation != generation_ || slot < 0) return -1;
        PELK_CHECK(EqualNoCase(std::string_view(slots_[slot].name, slots_[slot].nameLen), name));
        PELK_CHECK(Find(name) == (Live(slots_[slot]) ? slot : -1));
        return slot;
    }
    bool LiveAt(int slot) const { return Live(slots_[slot]); }
    // Whether a live slot's name is spelt exactly as name (not only the same but for ASCII case).
    bool SpeltAs(int slot, std::string_view name) const {
        CheckLive(slot);
        return std::string_view(slots_[slot].name, slots_[slot].nameLen) == name;
    }
    // A deleted slot that CurrentSlot gave for name made live again holding an integer, where the
    // table's rule puts the name back without a search (its home, below the growth threshold); false
    // otherwise, with nothing changed. Calls nothing: a function's parameters and locals come and go
    // through it at every call.
    bool ReviveIntAt(int slot, std::string_view name, int32_t value) {
        Slot& s = slots_[slot];
        PELK_CHECK(!s.live && s.name && s.indexed);
        if (s.valueCap < kIntRoom || (s.hash & mask_) != static_cast<uint32_t>(slot) || count_ >= growAt_)
            return false;
        s.live = true;
        s.intValue = value;
        s.intForm = IntForm::kPending;
        Respell(s, name);
        ++count_;
        ++births_;
        return true;
    }
    std::string_view ValueAt(int slot) const {
        CheckLive(slot);
        const Slot& s = Written(slot);
        return {s.value, s.valueLen};
    }
    // Set through a cached slot: a variable deleted from that slot returns to it without a search.
    int SetCached(std::string_view name, std::string_view value, int32_t& slot, uint32_t& generation) {
        if (value.empty()) {
            const int home = ReturnHome(name, slot, generation);
            if (home >= 0) return home;
        }
        return SetCachedInTable(name, value, slot, generation);
    }
    // Appends to the value of a live slot, growing its buffer geometrically so that building a
    // text by appends costs linear time.
    void AppendAt(int slot, std::string_view text);
    // Replaces the value of a live slot.
    void SetAt(int slot, std::string_view value);
    // Stores an integer and remembers it, so reading it back needs no parse; its decimal text is
    // written when the text is first read.
    void SetIntAt(int slot, int32_t value) {
        CheckLive(slot);
        Slot& s = slots_[slot];
        if (s.valueCap < kIntRoom) MakeIntRoom(s);
        s.intValue = value;
        s.intForm = IntForm::kPending;
    }
    // ParseInt of a live slot's value, remembered until the value changes.
    bool IntAt(int slot, int32_t& out) {
        CheckLive(slot);
        Slot& s = slots_[slot];
        if (s.intForm == IntForm::kUnknown) s.intForm = ClassifySlotInt(s);
        if constexpr (kChecked) CheckIntForm(s);
        out = s.intValue;
        return s.intForm != IntForm::kNone;  // IntForm::kPending included
    }
    // The same, true only when the value is written in the integer's own decimal form (no leading
    // zeros, a '-' only before a negative one): the text FormatInt gives, which in an expression reads
    // as that one number.
    bool PlainIntAt(int slot, int32_t& out) {
        CheckLive(slot);
        Slot& s = slots_[slot];
        if (s.intForm == IntForm::kUnknown) s.intForm = ClassifySlotInt(s);
        if constexpr (kChecked) CheckIntForm(s);
        out = s.intValue;
        return s.intForm == IntForm::kPlain || s.intForm == IntForm::kPending;
    }
    // The slot a cache names while it holds a live variable, else -1 (a search may still find it): a
    // first step that calls nothing.
    int CachedLiveSlot(int32_t slot, uint32_t generation) const {
        return generation == generation_ && slot >= 0 && Live(slots_[slot]) ? slot : -1;
    }
    // Steps the integer of the variable a slot copy names, already known (IntAt read it before), by
    // amount, when the buffer has room for the digits; false otherwise, with nothing changed. Calls
    // nothing.
    template <bool Up>
    bool StepCachedKnownInt(const SlotCopy& cache, int32_t amount) {
        Slot* s;
        if (!Current(cache, s) || s->intForm == IntForm::kUnknown || s->intForm == IntForm::kNone ||
            s->valueCap < kIntRoom)
            return false;
        const uint32_t v = static_cast<uint32_t>(s->intValue), a = static_cast<uint32_t>(amount);
        s->intValue = static_cast<int32_t>(Up ? v + a : v - a);
        s->intForm = IntForm::kPending;
        return true;
    }
    // IntAt of the variable a slot copy names whose value has been read as a number before; false when
    // it has not or holds none. Calls nothing.
    bool CachedKnownInt(const SlotCopy& cache, int32_t& out) const {
        Slot* s;
        if (!Current(cache, s)) return false;
        out = s->intValue;
        return s->intForm != IntForm::kUnknown && s->intForm != IntForm::kNone;
    }
    // The same, true only for a plain integer as PlainIntAt gives it.
    bool CachedPlainInt(const SlotCopy& cache, int32_t& out) const {
        Slot* s;
        if (!Current(cache, s)) return false;
        out = s->intValue;
        constexpr unsigned kPlainForms = 1u << int(IntForm::kPlain) | 1u << int(IntForm::kPending);
        return (kPlainForms >> int(s->intForm)) & 1;
    }
    // SetIntAt of the variable name whose slot copy this is, made again where SetCached would make it
    // without a search (a function's local returning to its slot), when its buffer has room for the
    // digits; false, with nothing changed, otherwise. Calls nothing.
    bool SetCachedIntAt(std::string_view name, const SlotCopy& cache, int32_t value) {
        Slot* s;
        if (!Current(cache, s) || s->valueCap < kIntRoom ||
            (!s->live && ReturnHome(name, cache.slot, cache.generation) < 0))
            return false;
        PELK_CHECK(Find(name) == cache.slot);
        s->intValue = value;
        s->intForm = IntForm::kPending;
        return true;
    }
    // Whether a live slot holds an integer whose text is not written yet, and which.
    bool PendingIntAt(int slot, int32_t& out) const {
        const Slot& s = slots_[slot];
        out = s.intValue;
        return s.intForm == IntForm::kPending;
    }
    // Copies a live slot's value, with its remembered integer, into another live slot.
    void CopyAt(int slot, int from);

    // Makes room for `more` new variables in one growth, for a caller about to set that many. Like any
    // growth it may move values, so no view into the store may be held across it.
    void Reserve(int more);

    int Count() const { return count_; }
    int Capacity() const { return capacity_; }
    // Slot of a name, for tests of the probing rules; -1 when undefined.
    int SlotOf(std::string_view name) const;

    // Slot-order walk over names beginning with prefix (case-insensitive). Deleting the entry just
    // returned is allowed; the walk ends early when the table grows.
    class Iterator {
      public:
        bool Next(std::string_view& name, std::string_view& value);

      private:
        friend class VarStore;
        Iterator(const VarStore& store, std::string_view prefix)
            : store_(&store), prefix_(prefix), capacity_(store.capacity_) {}
        const VarStore* store_;
        std::string prefix_;
        int capacity_;
        int index_ = 0;
    };
    Iterator Iterate(std::string_view prefix) const { return Iterator(*this, prefix); }

    // Names (copied) of the variables beginning with prefix, in slot order.
    std::vector<std::string> NamesWithPrefix(std::string_view prefix) const;

    // The buffer the expansion passes reuse.
    std::string& Scratch() { return scratch_; }

  private:
    // Under the same generation the slot still holds this name, live or deleted; when deleted the
    // variable is undefined, since it could only come back to that slot or change the generation.
    int CachedSlot(std::string_view name, int slot) const {
        const int cached = Live(slots_[slot]) ? slot : -1;
        PELK_CHECK(cached == Find(name));
        return cached;
    }
    int Refresh(int found, int32_t& slot, uint32_t& generation) const {
        if (found >= 0) {
            slot = found;
            generation = generation_;
        }
        return found;
    }

    struct Slot {
        char* name;   // null: empty; a deleted slot keeps its last name
        char* value;  // a deleted slot keeps a small buffer for the variable's return, or null
        uint32_t valueCap;
        uint32_t nameLen;
        uint32_t valueLen;
        int32_t intValue;
        IntForm intForm;  // the value's integer, as a Value keeps it
        bool live;
        bool indexed;   // in the index: a live slot, or a deleted one still holding its name
        uint32_t hash;  // of the name: names along a probe path are told apart without comparing
    };
    // The slot a copy names, when the copy is current: live, or deleted with its integer forgotten, so
    // that a known integer is a live variable's.
    bool Current(const SlotCopy& cache, Slot*& out) const {
        if (cache.generation != generation_) return false;
        PELK_CHECK(cache.slot >= 0 && cache.slot < capacity_);
        out = &slots_[cache.slot];
        PELK_CHECK(out->live || out->intForm == IntForm::kUnknown);
        if constexpr (kChecked) CheckIntForm(*out);
        return true;
    }

    static constexpr uint32_t kHashSeed = 5381;
    // The live slots also sit in an index of their own, open-addressed on the stored hash, so that a
    // lookup never walks the table's runs of deleted slots. A deleted slot keeps its entry until
    // another name takes the slot or the table grows: a variable that comes back to its slot (a
    // function's parameters and locals, at every call) changes nothing in the index. With one entry
    // at most per slot the index is never more than half full. Where a variable lives is still the
    // table's own rule; the index only finds it.
    uint32_t IndexHome(uint32_t hash) const { return (hash * 2654435769u) >> indexShift_; }
    void IndexInsert(int slot);
    void IndexErase(int slot);
    void IndexReset();  // an empty index for the table's capacity
    static IntForm ClassifySlotInt(Slot& s) { return ClassifyInt({s.value, s.valueLen}, s.intValue); }
    // The slot with its text written. The table's texts are its contents, so writing a pending
    // integer's digits is no change even where the store is read as const.
    Slot& Written(int slot) const {
        Slot& s = slots_[slot];
        if (s.intForm == IntForm::kPending) WriteIntText(s);
        return s;
    }
    static void WriteIntText(Slot& s);
    static constexpr uint32_t kIntRoom = kIntDigitsRoom;
    void MakeIntRoom(Slot& s);
    bool FirstFreeOnPath(uint32_t hash, uint32_t slot) const;
    // The first slot from i on (wrapping) that holds no live variable: where a new name goes.
    uint32_t FirstNotLive(uint32_t i) const;
    int Find(std::string_view name) const { return FindHashed(name, NameHash(name)); }
    void Grow(int newCapacity);
    int InsertNew(std::string_view name, uint32_t hash, std::string_view value);
    static bool Live(const Slot& s) { return s.live; }
    void CheckLive(int slot) const { PELK_CHECK(slot >= 0 && slot < capacity_ && Live(slots_[slot])); }
    // A remembered integer agrees with the text it was read from; a pending one has room for its digits.
    static void CheckIntForm(const Slot& s);
    // Whether text points into the slot's buffer.
    static bool ViewsInto(std::string_view text, const Slot& s) {
        return s.value && std::less_equal<const char*>()(s.value, text.data()) &&
               std::less<const char*>()(text.data(), s.value + s.valueCap);
    }
    // A returning variable's slot name spelt as it is now written (the same name but for ASCII case):
    // byte by byte, since such names are short and want no call.
    static void Respell(Slot& s, std::string_view name) {
        PELK_CHECK(EqualNoCase(std::string_view(s.name, s.nameLen), name));
        for (size_t k = 0; k < name.size(); ++k) s.name[k] = name[k];
    }
    // Makes a deleted slot hold value again.
    void Revive(Slot& s, std::string_view value);
    // SetCached of an empty value for a deleted variable whose cached slot is its home, the first
    // slot of its probe path, where the table's rule puts it back: a function's parameter at every
    // call, done without a call. -1 where SetCachedInTable has the work to do.
    int ReturnHome(std::string_view name, int32_t slot, uint32_t generation) {
        if (generation != generation_ || slot < 0) return -1;
        Slot& s = slots_[slot];
        if (s.live || !s.name || !s.indexed || !s.value || (s.hash & mask_) != static_cast<uint32_t>(slot) ||
            count_ >= growAt_)
            return -1;
        s.live = true;
        s.intForm = IntForm::kUnknown;
        s.value[0] = 0;
        s.valueLen = 0;
        Respell(s, name);
        ++count_;
        ++births_;
        return slot;
    }
    int SetCachedInTable(std::string_view name, std::string_view value, int32_t& slot, uint32_t& generation);
    static constexpr uint32_t kKeptBuffer = 64;
    void FreeValue(Slot& s);

    // A copy of text in a buffer of the pool; capacity receives the buffer's size.
    char* NewText(std::string_view text, uint32_t& capacity);
    static uint32_t NameCapacity(uint32_t length);
    // A deleted slot's kept buffer takes value when it is large enough; otherwise a new one replaces it.
    void FillKeptBuffer(char*& buffer, uint32_t& capacity, std::string_view value);
    void FreeName(Slot& s) { pool_.Free(s.name, NameCapacity(s.nameLen)); }

    TextPool pool_;  // destroyed after the slots' large texts are freed
    Slot* slots_;
    uint32_t* index_ = nullptr;  // slot + 1 of each live slot; 0: empty
    uint32_t indexMask_ = 0;
    int indexShift_ = 0;
    int capacity_;
    uint32_t mask_;
    int count_ = 0;
    int growAt_;
    uint32_t generation_ = 1;
    uint64_t births_ = 1;
    std::string scratch_;
};

}  // namespace pelk
