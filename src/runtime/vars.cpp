#include "runtime/vars.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/text.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// Allocation sizes follow the table's rule: length plus one, rounded up to 4, at least 8.
uint32_t AllocSize(size_t length) {
    size_t size = (length + 1 + 3) & ~size_t{3};
    return static_cast<uint32_t>(size < 8 ? 8 : size);
}

static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");

constexpr std::array<uint32_t, 9> kPowersOf33 = [] {
    std::array<uint32_t, 9> powers{1};
    for (size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * 33;
    return powers;
}();

// FoldAscii of each byte of a word: 0x20 added where the byte is 'A' to 'Z'.
uint64_t FoldAscii8(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t low = word & (0x7F * kOnes);
    const uint64_t fromA = low + (0x80 - 'A') * kOnes;      // bit 7 set where low >= 'A'
    const uint64_t pastZ = low + (0x80 - 'Z' - 1) * kOnes;  // bit 7 set where low > 'Z'
    const uint64_t capital = fromA & ~pastZ & ~word & (0x80 * kOnes);
    return word | (capital >> 2);
}

// h * 33 + c for each of a word's bytes in turn, computed lane by lane: each pair of bytes as
// b0 * 33 + b1 in a 16-bit lane, then each pair of those times 33^2 in a 32-bit lane, then the halves.
// No lane overflows: 255 * 33 + 255 = 8,670 and 8,670 * 1,089 + 8,670 < 2^32.
uint32_t HashWord8(uint32_t hash, uint64_t word) {
    constexpr uint64_t kBytes = 0x00FF00FF00FF00FFull, kPairs = 0x0000FFFF0000FFFFull;
    const uint64_t pairs = (word & kBytes) * 33 + ((word >> 8) & kBytes);
    const uint64_t quads = (pairs & kPairs) * kPowersOf33[2] + ((pairs >> 16) & kPairs);
    return hash * kPowersOf33[8] + static_cast<uint32_t>(quads) * kPowersOf33[4] +
           static_cast<uint32_t>(quads >> 32);
}

uint32_t HashWord4(uint32_t hash, uint32_t word) {
    constexpr uint32_t kBytes = 0x00FF00FFu;
    const uint32_t pairs = (word & kBytes) * 33 + ((word >> 8) & kBytes);
    return hash * kPowersOf33[4] + (pairs & 0xFFFFu) * kPowersOf33[2] + (pairs >> 16);
}

}  // namespace

uint32_t VarStore::HashMoreWide(uint32_t hash, std::string_view more) {
    const char* p = more.data();
    size_t n = more.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        hash = HashWord8(hash, FoldAscii8(word));
    }
    if (n >= 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        hash = HashWord4(hash, static_cast<uint32_t>(FoldAscii8(word)));
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n) hash = hash * 33 + FoldAscii(static_cast<unsigned char>(*p));
    return hash;
}

char* VarStore::NewText(std::string_view text, uint32_t& capacity) {
    const uint32_t size = AllocSize(text.size());
    capacity = TextPool::Capacity(size);
    char* p = pool_.Allocate(size);
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    return p;
}

void VarStore::FillKeptBuffer(char*& buffer, uint32_t& capacity, std::string_view value) {
    // No view can point into a deleted slot's buffer: the value is copied in place when it fits.
    if (buffer && value.size() < capacity) {
        if (!value.empty()) std::memmove(buffer, value.data(), value.size());
        buffer[value.size()] = 0;
        return;
    }
    pool_.Free(buffer, capacity);
    buffer = NewText(value, capacity);
}

uint32_t VarStore::NameCapacity(uint32_t length) {
    return TextPool::Capacity(AllocSize(length));
}

VarStore::VarStore() : capacity_(512), mask_(511), growAt_(384) {
    slots_ = static_cast<Slot*>(std::calloc(capacity_, sizeof(Slot)));
    if (!slots_) throw std::bad_alloc();
    IndexReset();
    scratch_.reserve(1024);
}

VarStore::~VarStore() {
    // The pool frees its blocks itself: only the texts too large for it are freed one by one.
    for (int i = 0; i < capacity_ && pool_.LargeTexts() > 0; ++i) {
        Slot& s = slots_[i];
        if (s.name && !TextPool::Pooled(NameCapacity(s.nameLen))) FreeName(s);
        if (s.value && !TextPool::Pooled(s.valueCap)) pool_.Free(s.value, s.valueCap);
    }
    std::free(slots_);
    std::free(index_);
}

// Twice the table's size: at most three eighths of the index is in use.
void VarStore::IndexReset() {
    const uint32_t size = static_cast<uint32_t>(capacity_) * 2;
    auto* index = static_cast<uint32_t*>(std::calloc(size, sizeof(uint32_t)));
    if (!index) throw std::bad_alloc();
    std::free(index_);
    index_ = index;
    indexMask_ = size - 1;
    indexShift_ = 32 - std::countr_zero(size);
}

void VarStore::IndexInsert(int slot) {
    uint32_t i = IndexHome(slots_[slot].hash);
    while (index_[i]) i = (i + 1) & indexMask_;
    index_[i] = static_cast<uint32_t>(slot) + 1;
    slots_[slot].indexed = true;
}

// Deletion by backward shift: later entries of the run move up, so no run is ever broken.
void VarStore::IndexErase(int slot) {
    uint32_t i = IndexHome(slots_[slot].hash);
    while (index_[i] != static_cast<uint32_t>(slot) + 1) i = (i + 1) & indexMask_;
    uint32_t hole = i;
    for (uint32_t j = (hole + 1) & indexMask_; index_[j]; j = (j + 1) & indexMask_) {
        const uint32_t home = IndexHome(slots_[index_[j] - 1].hash);
        // The entry at j may fill the hole unless its home lies cyclically in (hole, j].
        const bool homeAfterHole = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (homeAfterHole) continue;
        index_[hole] = index_[j];
        hole = j;
    }
    index_[hole] = 0;
    slots_[slot].indexed = false;
}

int VarStore::FindHashed(std::string_view name, uint32_t hash) const {
    for (uint32_t i = IndexHome(hash); index_[i]; i = (i + 1) & indexMask_) {
        const Slot& s = slots_[index_[i] - 1];
        if (s.hash == hash && s.live && EqualNoCase(std::string_view(s.name, s.nameLen), name))
            return static_cast<int>(index_[i] - 1);
    }
    return -1;
}

const char* VarStore::Get(std::string_view name) const {
    int i = Find(name);
    return i < 0 ? nullptr : Written(i).value;
}

bool VarStore::Lookup(std::string_view name, std::string_view& value) const {
    int i = Find(name);
    if (i < 0) return false;
    value = ValueAt(i);
    return true;
}

int VarStore::SlotOf(std::string_view name) const {
    return Find(name);
}

void VarStore::Reserve(int more) {
    int capacity = capacity_;
    while (count_ + more >= capacity / 4 * 3) capacity *= 2;
    if (capacity != capacity_) Grow(capacity);
}

void VarStore::Grow(int newCapacity) {
    Slot* old = slots_;
    int oldCapacity = capacity_;
    capacity_ = newCapacity;
    mask_ = static_cast<uint32_t>(capacity_ - 1);
    growAt_ = capacity_ / 4 * 3;
    slots_ = static_cast<Slot*>(std::calloc(capacity_, sizeof(Slot)));
    if (!slots_) throw std::bad_alloc();
    IndexReset();
    for (int k = 0; k < oldCapacity; ++k) {
        if (!Live(old[k])) {
            FreeName(old[k]);  // a deleted slot's remembered name and kept buffer
            pool_.Free(old[k].value, old[k].valueCap);
            continue;
        }
        uint32_t i = old[k].hash & mask_;
        while (slots_[i].name) i = (i + 1) & mask_;
        slots_[i] = old[k];
        IndexInsert(static_cast<int>(i));
    }
    std::free(old);
    ++generation_;
}

void VarStore::SetAt(int slot, std::string_view value) {
    Slot& s = slots_[slot];
    if (value.size() + 1 > s.valueCap) {
        // A value longer than the buffer cannot be a view into it.
        const uint32_t size = AllocSize(value.size());
        s.value = pool_.Resize(s.value, s.valueCap, size, 0);
        s.valueCap = TextPool::Capacity(size);
    }
    // Moved: the new value may be a view into the old one.
    MoveText(s.value, value.data(), value.size());
    s.value[value.size()] = 0;
    s.valueLen = static_cast<uint32_t>(value.size());
    s.intForm = IntForm::kUnknown;
}

void VarStore::AppendAt(int slot, std::string_view text) {
    Slot& s = Written(slot);
    const size_t length = s.valueLen + text.size();
    if (length + 1 > s.valueCap) {
        // The text may be a view of this very value: the reallocation keeps the value's bytes, so
        // the view is found again at the same offset of the new buffer.
        const bool own = ViewsInto(text, s);
        const size_t offset = own ? static_cast<size_t>(text.data() - s.value) : 0;
        size_t want = std::max<size_t>(length + 1, static_cast<size_t>(s.valueCap) + s.valueCap / 2);
        const uint32_t size = AllocSize(want - 1);
        s.value = pool_.Resize(s.value, s.valueCap, size, s.valueLen);
        s.valueCap = TextPool::Capacity(size);
        if (own) text = std::string_view(s.value + offset, text.size());
    }
    std::memmove(s.value + s.valueLen, text.data(), text.size());
    s.valueLen = static_cast<uint32_t>(length);
    s.value[length] = 0;
    s.intForm = IntForm::kUnknown;
}

void VarStore::MakeIntRoom(Slot& s) {
    s.value = pool_.Resize(s.value, s.valueCap, kIntRoom, 0);
    s.valueCap = TextPool::Capacity(kIntRoom);
}

void VarStore::CheckIntForm(const Slot& s) {
    if (s.intForm == IntForm::kUnknown) return;
    if (s.intForm == IntForm::kPending) {
        PELK_CHECK(s.valueCap >= kIntRoom);
        return;
    }
    int32_t value;
    const IntForm form = ClassifyInt({s.value, s.valueLen}, value);
    PELK_CHECK(form == s.intForm && (form == IntForm::kNone || value == s.intValue));
}

void VarStore::WriteIntText(Slot& s) {
    s.valueLen = static_cast<uint32_t>(FormatIntTo(s.value, s.intValue));
    s.value[s.valueLen] = 0;
    s.intForm = IntForm::kPlain;
}

void VarStore::CopyAt(int slot, int from) {
    if (slot == from) return;
    if (slots_[from].intForm == IntForm::kPending) {
        SetIntAt(slot, slots_[from].intValue);
        return;
    }
    SetAt(slot, ValueAt(from));
    slots_[slot].intValue = slots_[from].intValue;
    slots_[slot].intForm = slots_[from].intForm;
}

int VarStore::SetHashed(std::string_view name, uint32_t hash, std::string_view value) {
    int found = FindHashed(name, hash);
    if (found >= 0) {
        SetAt(found, value);
        return found;
    }
    return InsertNew(name, hash, value);
}

int VarStore::InsertHashed(std::string_view name, uint32_t hash, std::string_view value) {
    PELK_CHECK(FindHashed(name, hash) < 0);
    return InsertNew(name, hash, value);
}

[[gnu::always_inline]] inline int VarStore::InsertNew(std::string_view name, uint32_t hash,
                                                      std::string_view value) {
    std::string keptName, keptValue;
    if (count_ >= growAt_) {
        // Growing frees what deleted slots hold: texts handed in are kept safe across it.
        keptName.assign(name);
        keptValue.assign(value);
        name = keptName;
        value = keptValue;
        Grow(capacity_ * 2);
    }
    const uint32_t i = FirstNotLive(hash & mask_);
    Slot& target = slots_[i];
    char* nameCopy;
    bool indexed = target.indexed;
    if (target.name && EqualNoCase({target.name, target.nameLen}, name)) {
        // The variable comes back to the slot it was deleted from: cached lookups stay right. It is
        // a new variable all the same, spelt as it is now written.
        nameCopy = target.name;
        std::memcpy(nameCopy, name.data(), name.size());
    } else {
        // A deleted slot taken by another name changes what that slot means to a cached lookup.
        if (target.name) {
            if (indexed) IndexErase(static_cast<int>(i));
            indexed = false;
            FreeName(target);
            ++generation_;
        }
        uint32_t nameCapacity;
        nameCopy = NewText(name, nameCapacity);
    }
    char* valueCopy = target.value;
    uint32_t valueCap = target.valueCap;
    FillKeptBuffer(valueCopy, valueCap, value);
    const auto nameLen = static_cast<uint32_t>(name.size()), valueLen = static_cast<uint32_t>(value.size());
    slots_[i] =
        Slot{nameCopy, valueCopy, valueCap, nameLen, valueLen, 0, IntForm::kUnknown, true, indexed, hash};
    if (!indexed) IndexInsert(static_cast<int>(i));
    ++count_;
    ++births_;
    return static_cast<int>(i);
}

uint32_t VarStore::FirstNotLive(uint32_t i) const {
    for (;;) {
        // Runs of live slots are long where names of one stem crowd together: four are tested at once
        // while they lie before the table's end.
        const uint32_t end = static_cast<uint32_t>(capacity_) - 4;
        while (i <= end && (slots_[i].live & slots_[i + 1].live & slots_[i + 2].live & slots_[i + 3].live))
            i += 4;
        i &= mask_;  // four from the last four slots reach the table's end
        if (!Live(slots_[i])) return i;
        i = (i + 1) & mask_;
    }
}

bool VarStore::FirstFreeOnPath(uint32_t hash, uint32_t slot) const {
    for (uint32_t i = hash & mask_; i != slot; i = (i + 1) & mask_)
        if (!Live(slots_[i])) return false;
    return true;
}

int VarStore::SetCachedInTable(std::string_view name, std::string_view value, int32_t& slot,
                               uint32_t& generation) {
    if (generation == generation_ && slot >= 0 && slots_[slot].name) {
        Slot& s = slots_[slot];
        // Under the same generation the slot still holds this name, live or deleted.
        PELK_CHECK(EqualNoCase(std::string_view(s.name, s.nameLen), name));
        if (s.live) {
            SetAt(slot, value);
            return slot;
        }
        // A deleted slot keeps its name until another name takes it, which changes the generation.
        // The variable goes back there only where a new name would go: the first free slot of its
        // probe path.
        if (count_ < growAt_ && FirstFreeOnPath(s.hash, static_cast<uint32_t>(slot))) {
            Revive(s, value);
            Respell(s, name);
            ++count_;
            return slot;
        }
    }
    slot = Set(name, value);
    generation = generation_;
    return slot;
}

void VarStore::Remove(std::string_view name) {
    int found = Find(name);
    if (found >= 0) RemoveAt(found);
}

void VarStore::FreeValue(Slot& s) {
    pool_.Free(s.value, s.valueCap);
    s.value = nullptr;
    s.valueCap = 0;
}

void VarStore::Revive(Slot& s, std::string_view value) {
    s.live = true;
    ++births_;
    if (!s.indexed) IndexInsert(static_cast<int>(&s - slots_));
    s.intForm = IntForm::kUnknown;
    // A returning parameter or local mostly comes back empty, to be given its integer next.
    if (value.empty() && s.value)
        s.value[0] = 0;
    else
        FillKeptBuffer(s.value, s.valueCap, value);
    s.valueLen = static_cast<uint32_t>(value.size());
}

bool VarStore::Iterator::Next(std::string_view& name, std::string_view& value) {
    while (store_->capacity_ == capacity_ && index_ < capacity_) {
        const Slot& s = store_->slots_[index_++];
        if (!Live(s)) continue;
        if (s.intForm == IntForm::kPending) store_->Written(index_ - 1);
        std::string_view n(s.name, s.nameLen);
        if (!StartsWithNoCase(n, prefix_)) continue;
        name = n;
        value = std::string_view(s.value, s.valueLen);
        return true;
    }
    return false;
}

std::vector<std::string> VarStore::NamesWithPrefix(std::string_view prefix) const {
    std::vector<std::string> names;
    auto it = Iterate(prefix);
    std::string_view name, value;
    while (it.Next(name, value)) names.emplace_back(name);
    return names;
}

}  // namespace pelk
