#pragma once
// The array and record conventions over the variable store: "name[i]" with "name[size]", and the
// rectangle, area and date records "name.field". Shared by every module that reads or writes them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/checks.h"
#include "runtime/vars.h"

namespace pelk {

// Arrays.

// The element names of one array for code that visits many elements: each name is built in a kept
// buffer, and its hash is carried on from that of "name[".
class ArrayElementNames {
  public:
    explicit ArrayElementNames(std::string_view array);
    // "name[index]", valid until the next call.
    std::string_view Of(int32_t index);
    // The slot of element index, or -1 when that variable does not exist.
    int Find(const VarStore& vars, int32_t index);
    bool Lookup(const VarStore& vars, int32_t index, std::string_view& value);
    // Sets element index and returns its slot.
    int Set(VarStore& vars, int32_t index, std::string_view value);

  private:
    bool StepDigits(char* digits);

    std::string name_;
    size_t prefixLength_;
    uint32_t prefixHash_;
    // The name last built: its index, the length of its digits with the ']', its hash.
    int64_t last_ = INT64_MIN;  // none built yet
    size_t length_ = 0;
    uint32_t hash_ = 0;
};
// The stored "name[size]" when it is an integer (a negative one counts as 0); otherwise the elements
// are counted from 0 to the first missing one and a count of at least 1 is written to "name[size]".
int32_t ArraySize(VarStore& vars, std::string_view array);
// Stores the count; a negative count deletes "name[size]".
void ArraySetSize(VarStore& vars, std::string_view array, int32_t size);
// Element i, or false when that variable does not exist (no bounds check).
bool ArrayGet(const VarStore& vars, std::string_view array, int32_t index, std::string_view& value);
void ArraySet(VarStore& vars, std::string_view array, int32_t index, std::string_view value);
void ArrayAppend(VarStore& vars, std::string_view array, std::string_view value);
// Deletes the elements from the last down to 0, then the count.
void ArrayDestroy(VarStore& vars, std::string_view array);
// The slots of one array's elements, for code that visits the same array again and again: valid
// while the table's generation is the one they were found under, as any cached slot. The first
// kKept elements are kept.
class ElementSlots {
  public:
    static constexpr int32_t kKept = 1 << 16;
    // The slot of element index, or -1 when it does not exist; a slot searched for is kept.
    int Find(const VarStore& vars, ArrayElementNames& names, int32_t index) {
        if (generation_ == vars.Generation() && index >= 0 && static_cast<size_t>(index) < slots_.size()) {
            const int slot = vars.CachedLiveSlot(slots_[static_cast<size_t>(index)], generation_);
            if (slot >= 0) {
                PELK_CHECK(slot == names.Find(vars, index));
                return slot;
            }
        }
        return Search(vars, names, index);
    }
    void Remember(const VarStore& vars, int32_t index, int slot);

  private:
    int Search(const VarStore& vars, ArrayElementNames& names, int32_t index);
    void Current(const VarStore& vars);

    std::vector<int32_t> slots_;  // -1: not known
    uint32_t generation_ = 0;
};

// What the fast paths keep of one array from one run to the next: its name, the size variable's name
// and slot cache, the element names and the elements' slots.
struct ArrayState {
    explicit ArrayState(std::string_view array)
        : array(array), sizeName(std::string(array) + "[size]"), elements(array) {}
    std::string array, sizeName;
    ArrayElementNames elements;
    ElementSlots slots;
    int32_t sizeSlot = -1;
    uint32_t sizeGeneration = 0;
    // The size as ArraySize gives it while "name[size]" holds an integer, and that variable's slot;
    // -1 otherwise (nothing is counted or written).
    int CachedSize(VarStore& vars, int32_t& size) {
        const int slot = vars.FindCached(sizeName, sizeSlot, sizeGeneration);
        if (slot < 0 || !vars.IntAt(slot, size)) return -1;
        if (size < 0) size = 0;
        return slot;
    }
};

// The states of the arrays instructions name as they stand, one per name as written (a name spelt
// otherwise is another state: elements are made in the spelling of the instruction that makes
// them), so that every instruction on an array finds the slots the others found.
class ArrayStates {
  public:
    ArrayState& Of(std::string_view array);

  private:
    std::vector<std::unique_ptr<ArrayState>> states_;
};

// An array given new elements 0, 1, ... as ArrayDestroy followed by setting them would give it, but
// with the variables that exist set in place: only the old elements past the new ones are deleted.
class ArrayRefill {
  public:
    ArrayRefill(VarStore& vars, ArrayState& state);
    void Add(std::string_view value);
    // Deletes the surplus and stores the count, or deletes "name[size]" when nothing was added; returns
    // the count.
    int32_t Finish();

  private:
    VarStore& vars_;
    ArrayState& state_;
    int32_t oldSize_;
    int32_t size_ = 0;
};
// Every element below the size, a missing one (a hole) read as the empty text.
std::vector<std::string> ArrayItems(VarStore& vars, std::string_view array);

// Records. Integers are read with ParseInt; a record is valid only when all its required fields are
// present and parse.

struct RectRecord {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct AreaRecord {
    int32_t x = 0, y = 0, cx = 0, cy = 0;
};
struct DateRecord {
    int32_t year = 0, month = 0, date = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
};

bool ReadRect(const VarStore& vars, std::string_view record, RectRecord& out);
bool ReadArea(const VarStore& vars, std::string_view record, AreaRecord& out);
void WriteRect(VarStore& vars, std::string_view record, const RectRecord& rect);
void WriteArea(VarStore& vars, std::string_view record, const AreaRecord& area);

// A region in either form, the area fields tried first, converted to the form asked for.
bool ReadRegionAsRect(const VarStore& vars, std::string_view record, RectRecord& out);
bool ReadRegionAsArea(const VarStore& vars, std::string_view record, AreaRecord& out);

// `year`, `month`, `date`, `hour`, `minute` and `second` are required; `day` and `ms` are 0 when
// missing or malformed.
bool ReadDate(const VarStore& vars, std::string_view record, DateRecord& out);
void WriteDate(VarStore& vars, std::string_view record, const DateRecord& date);

// Signed 32-bit arithmetic that wraps instead of overflowing.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace pelk
