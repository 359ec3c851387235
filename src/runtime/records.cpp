/*
 * Turns array and record operations into reads and writes of separately named text variables, with
 * integers passing through FormatInt and ParseInt. Array access runs through ArrayElementNames,
 * which builds an element's name and hash together so that the table need not hash the name again.
 * ElementSlots sits in front of it and remembers where elements were found until the table's
 * generation changes; ArrayRefill uses both to rewrite an array in place. The count bounds
 * deletion and listing, so it is read before elements are removed and stored after they are added.
 */
#include "runtime/records.h"

#include "runtime/values.h"
#include "runtime/vars.h"

namespace pelk {

namespace {

void FieldName(std::string_view record, std::string_view field, std::string& out) {
    out.assign(record);
    out += '.';
    out += field;
}

// The caller passes name as a scratch buffer, so reading several fields of a record reuses one
// allocation. An undefined variable and a text that is no integer fail alike.
bool ReadField(const VarStore& vars, std::string_view record, std::string_view field, std::string& name,
               int32_t& out) {
    FieldName(record, field, name);
    std::string_view value;
    return vars.Lookup(name, value) && ParseInt(value, out);
}

void WriteField(VarStore& vars, std::string_view record, std::string_view field, int32_t value,
                std::string& name) {
    FieldName(record, field, name);
    vars.Set(name, FormatInt(value));
}

}  // namespace

ArrayElementNames::ArrayElementNames(std::string_view array) {
    name_.assign(array);
    name_ += '[';
    prefixLength_ = name_.size();
    prefixHash_ = VarStore::NameHash(name_);
    // The longest index, -2147483648, takes 11 characters and the ']' one more. Sizing the buffer
    // here lets Of write the digits in place without moving it.
    name_.resize(prefixLength_ + 24);  // room for any index and the ']'
}

std::string_view ArrayElementNames::Of(int32_t index) {
    char* rest = name_.data() + prefixLength_;
    if (index == last_) return {name_.data(), prefixLength_ + length_};
    // Stepping works only upwards from a non-negative index: from -5 to -4 the last digit goes
    // down, not up. The test index > 0 also keeps index - 1 from overflowing.
    if (index > 0 && index - 1 == last_ && StepDigits(rest)) {
        last_ = index;
        return {name_.data(), prefixLength_ + length_};
    }
    // Also reached when StepDigits gave up halfway, as from 99 to 100, with the digits already 00
    // and hash_ altered. Both are rebuilt here from the prefix, so nothing of the failed step
    // remains.
    length_ = FormatIntTo(rest, index);
    rest[length_++] = ']';
    // Digits, '-' and ']' fold to themselves.
    uint32_t hash = prefixHash_;
    for (size_t i = 0; i < length_; ++i) hash = hash * 33 + static_cast<unsigned char>(rest[i]);
    hash_ = hash;
    last_ = index;
    return {name_.data(), prefixLength_ + length_};
}

// The hash is the sum of each character times 33 to the power of its distance from the end, so a
// digit changed by d changes it by d times its power: the next index costs the digits that change.
bool ArrayElementNames::StepDigits(char* digits) {
    uint32_t weight = 33;  // of the last digit, which the ']' follows
    size_t i = length_ - 1;
    while (i > 0 && digits[i - 1] == '9') {
        digits[i - 1] = '0';
        hash_ -= 9 * weight;
        weight *= 33;
        --i;
    }
    if (i == 0) return false;  // one digit more: built anew
    ++digits[i - 1];
    hash_ += weight;
    return true;
}

int ArrayElementNames::Find(const VarStore& vars, int32_t index) {
    // Of must run first, in its own statement: it updates hash_, and the order in which call
    // arguments are evaluated is not fixed.
    const std::string_view name = Of(index);
    return vars.FindHashed(name, hash_);
}

bool ArrayElementNames::Lookup(const VarStore& vars, int32_t index, std::string_view& value) {
    const int slot = Find(vars, index);
    if (slot < 0) return false;
    value = vars.ValueAt(slot);
    return true;
}

int ArrayElementNames::Set(VarStore& vars, int32_t index, std::string_view value) {
    const std::string_view name = Of(index);
    return vars.SetHashed(name, hash_, value);
}

int32_t ArraySize(VarStore& vars, std::string_view array) {
    std::string name(array);
    name += "[size]";
    std::string_view stored;
    int32_t size;
    if (vars.Lookup(name, stored) && ParseInt(stored, size)) return size < 0 ? 0 : size;
    // With elements 0, 1 and 3 and no usable count, the result is 2: the hole at 2 ends the count
    // and element 3 stays outside the array.
    ArrayElementNames elements(array);
    size = 0;
    while (elements.Find(vars, size) >= 0) ++size;
    // A count of 0 is not written, so asking for the size of an array that does not exist creates
    // no variable.
    if (size >= 1) vars.Set(name, FormatInt(size));
    return size;
}

// A size of 0 is stored as a number, unlike in ArrayRefill::Finish, which deletes the variable for
// an empty array.
void ArraySetSize(VarStore& vars, std::string_view array, int32_t size) {
    std::string name(array);
    name += "[size]";
    if (size < 0)
        vars.Remove(name);
    else
        vars.Set(name, FormatInt(size));
}

bool ArrayGet(const VarStore& vars, std::string_view array, int32_t index, std::string_view& value) {
    return ArrayElementNames(array).Lookup(vars, index, value);
}

void ArraySet(VarStore& vars, std::string_view array, int32_t index, std::string_view value) {
    ArrayElementNames(array).Set(vars, index, value);
}

void ArrayAppend(VarStore& vars, std::string_view array, std::string_view value) {
    // A negative stored count reads as 0 here, so the value goes to element 0 and the count
    // becomes 1.
    int32_t size = ArraySize(vars, array);
    ArraySet(vars, array, size, value);
    ArraySetSize(vars, array, size + 1);
}

void ArrayDestroy(VarStore& vars, std::string_view array) {
    ArrayElementNames elements(array);
    // The size is taken once, before anything is deleted. Holes are skipped, and elements at or
    // past the size are left in place.
    for (int32_t i = ArraySize(vars, array) - 1; i >= 0; --i) {
        const int slot = elements.Find(vars, i);
        if (slot >= 0) vars.RemoveAt(slot);
    }
    std::string name(array);
    name += "[size]";
    vars.Remove(name);
}

void ElementSlots::Current(const VarStore& vars) {
    if (generation_ == vars.Generation()) return;
    slots_.clear();
    generation_ = vars.Generation();
}

// A miss is not recorded, so an element created later is still found by the next search.
int ElementSlots::Search(const VarStore& vars, ArrayElementNames& names, int32_t index) {
    const int slot = names.Find(vars, index);
    if (slot >= 0) Remember(vars, index, slot);
    return slot;
}

void ElementSlots::Remember(const VarStore& vars, int32_t index, int slot) {
    // Drops slots of an older generation before the new one is added; otherwise they would pass as
    // current beside it.
    Current(vars);
    if (index < 0 || index >= kKept) return;
    const auto at = static_cast<size_t>(index);
    if (at == slots_.size())
        slots_.push_back(slot);  // the array read in order
    else if (at > slots_.size())
        slots_.resize(at + 1, -1);
    slots_[at] = slot;
}

// Compares the spelling exactly. The states are held by pointer, so a returned reference stays
// good when the vector grows.
ArrayState& ArrayStates::Of(std::string_view array) {
    for (const auto& state : states_)
        if (state->array == array) return *state;
    return *states_.emplace_back(std::make_unique<ArrayState>(array));
}

ArrayRefill::ArrayRefill(VarStore& vars, ArrayState& state) : vars_(vars), state_(state) {
    // The old size must be known before the first Add, since Finish deletes from it downwards.
    // ArraySize steps in when no integer count is stored, and may then count the elements and
    // write the count.
    if (state.CachedSize(vars, oldSize_) < 0) oldSize_ = ArraySize(vars, state.array);
}

void ArrayRefill::Add(std::string_view value) {
    const int32_t index = size_++;
    const int slot = state_.slots.Find(vars_, state_.elements, index);
    if (slot < 0) {
        // Set runs before the body of Remember, so the slot is filed under the generation the
        // table has after the element was made.
        state_.slots.Remember(vars_, index, state_.elements.Set(vars_, index, value));
    } else {
        vars_.SetAt(slot, value);
        // Below the old size it would have been deleted and made anew, spelt as now written (its
        // index and brackets have no case).
        if (index < oldSize_) vars_.RespellAt(slot, state_.array);
    }
}

int32_t ArrayRefill::Finish() {
    // With an old size of 5 and three values added, elements 4 and 3 go. When the array has grown
    // or kept its size, the loop does not run.
    for (int32_t i = oldSize_ - 1; i >= size_; --i) {
        const int slot = state_.slots.Find(vars_, state_.elements, i);
        if (slot >= 0) vars_.RemoveAt(slot);
    }
    const int slot = vars_.FindCached(state_.sizeName, state_.sizeSlot, state_.sizeGeneration);
    if (size_ == 0) {
        if (slot >= 0) vars_.RemoveAt(slot);
    } else if (slot >= 0) {
        vars_.SetIntAt(slot, size_);
        // Deleting and making the count anew would have given it this spelling, so the variable
        // kept in place takes it too.
        vars_.RespellAt(slot, state_.sizeName);
    } else {
        vars_.SetCached(state_.sizeName, FormatInt(size_), state_.sizeSlot, state_.sizeGeneration);
    }
    return size_;
}

std::vector<std::string> ArrayItems(VarStore& vars, std::string_view array) {
    const int32_t size = ArraySize(vars, array);
    // The items are copies, so they outlast later writes to the variables, which views of the
    // values would not.
    std::vector<std::string> items;
    items.reserve(static_cast<size_t>(size));
    ArrayElementNames elements(array);
    for (int32_t i = 0; i < size; ++i) {
        std::string_view value;
        items.emplace_back(elements.Lookup(vars, i, value) ? value : std::string_view());
    }
    return items;
}

bool ReadRect(const VarStore& vars, std::string_view record, RectRecord& out) {
    std::string name;
    // Filled apart from out, so a record with a missing or malformed field leaves the caller's
    // value untouched.
    RectRecord r;
    if (!ReadField(vars, record, "left", name, r.left) || !ReadField(vars, record, "top", name, r.top) ||
        !ReadField(vars, record, "right", name, r.right) ||
        !ReadField(vars, record, "bottom", name, r.bottom))
        return false;
    out = r;
    return true;
}

bool ReadArea(const VarStore& vars, std::string_view record, AreaRecord& out) {
    std::string name;
    AreaRecord a;
    if (!ReadField(vars, record, "x", name, a.x) || !ReadField(vars, record, "y", name, a.y) ||
        !ReadField(vars, record, "cx", name, a.cx) || !ReadField(vars, record, "cy", name, a.cy))
        return false;
    out = a;
    return true;
}

void WriteRect(VarStore& vars, std::string_view record, const RectRecord& rect) {
    std::string name;
    WriteField(vars, record, "left", rect.left, name);
    WriteField(vars, record, "top", rect.top, name);
    WriteField(vars, record, "right", rect.right, name);
    WriteField(vars, record, "bottom", rect.bottom, name);
}

void WriteArea(VarStore& vars, std::string_view record, const AreaRecord& area) {
    std::string name;
    WriteField(vars, record, "x", area.x, name);
    WriteField(vars, record, "y", area.y, name);
    WriteField(vars, record, "cx", area.cx, name);
    WriteField(vars, record, "cy", area.cy, name);
}

bool ReadRegionAsRect(const VarStore& vars, std::string_view record, RectRecord& out) {
    AreaRecord a;
    if (ReadArea(vars, record, a)) {
        // x 10 and cx 5 give right 15. A sum past the largest integer wraps to a negative edge
        // instead of being undefined behaviour.
        out = RectRecord{a.x, a.y, WrapAdd(a.x, a.cx), WrapAdd(a.y, a.cy)};
        return true;
    }
    return ReadRect(vars, record, out);
}

bool ReadRegionAsArea(const VarStore& vars, std::string_view record, AreaRecord& out) {
    if (ReadArea(vars, record, out)) return true;
    RectRecord r;
    if (!ReadRect(vars, record, r)) return false;
    // The edges are not put in order: left 10 and right 4 give cx -6.
    out = AreaRecord{r.left, r.top, WrapSub(r.right, r.left), WrapSub(r.bottom, r.top)};
    return true;
}

bool ReadDate(const VarStore& vars, std::string_view record, DateRecord& out) {
    std::string name;
    DateRecord d;
    if (!ReadField(vars, record, "year", name, d.year) || !ReadField(vars, record, "month", name, d.month) ||
        !ReadField(vars, record, "date", name, d.date) || !ReadField(vars, record, "hour", name, d.hour) ||
        !ReadField(vars, record, "minute", name, d.minute) ||
        !ReadField(vars, record, "second", name, d.second))
        return false;
    // Set to 0 explicitly, so the result does not depend on what a failed parse leaves in the
    // field.
    if (!ReadField(vars, record, "day", name, d.day)) d.day = 0;
    if (!ReadField(vars, record, "ms", name, d.ms)) d.ms = 0;
    out = d;
    return true;
}

// All eight fields are written, so a date read without day or ms gains both as 0 when written
// back.
void WriteDate(VarStore& vars, std::string_view record, const DateRecord& date) {
    std::string name;
    WriteField(vars, record, "year", date.year, name);
    WriteField(vars, record, "month", date.month, name);
    WriteField(vars, record, "date", date.date, name);
    WriteField(vars, record, "day", date.day, name);
    WriteField(vars, record, "hour", date.hour, name);
    WriteField(vars, record, "minute", date.minute, name);
    WriteField(vars, record, "second", date.second, name);
    WriteField(vars, record, "ms", date.ms, name);
}

}  // namespace pelk
