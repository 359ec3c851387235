// The array module: whole-array operations over the "name[i]" / "name[size]" convention.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/interpreter.h"
#include "runtime/module_table.h"
#include "runtime/program.h"
#include "runtime/quick_args.h"
#include "runtime/records.h"
#include "runtime/run.h"
#include "runtime/text.h"
#include "runtime/values.h"

namespace pelk {
namespace {

enum SortOrder : int { kAscending = 0, kDescending = 1 };
const KeywordTable kArrayKeywords{{"ascending", kAscending}, {"descending", kDescending}};

// An element variable missing below the size (a hole) reads as the empty text.
std::string_view ElementText(const VarStore& vars, std::string_view array, int32_t index) {
    std::string_view value;
    return ArrayGet(vars, array, index, value) ? value : std::string_view();
}

// Indexes are non-negative integers.
bool IndexArg(Call& call, int i, int32_t& index, int& code) {
    if (ParseInt(call.Arg(i), index) && index >= 0) return true;
    code = call.InvalidNumeric(i);
    return false;
}

// Moves element `from` onto element `to`; a hole moves as a hole.
void MoveElement(VarStore& vars, ArrayElementNames& elements, int32_t from, int32_t to) {
    std::string_view value;
    if (elements.Lookup(vars, from, value)) {
        elements.Set(vars, to, value);
        return;
    }
    const int slot = elements.Find(vars, to);
    if (slot >= 0) vars.RemoveAt(slot);
}

int DestroyHandler(Call& call) {
    ArrayDestroy(call.run.vars, call.Arg(0));
    return kContinue;
}

int SizeHandler(Call& call) {
    call.SetResultInt(ArraySize(call.run.vars, call.Arg(0)));
    return kContinue;
}

int AddHandler(Call& call) {
    ArrayAppend(call.run.vars, call.Arg(0), call.Arg(1));
    return kContinue;
}

// array.size, array.add and array.get of an array named as it stands, whose size variable holds an
// integer: the size is found through a cached slot, the elements' names are built in a kept buffer and
// the slots found are shared with every instruction on the array (an enum's array.get finds each
// element where tokenize put it, or array.sort found it).
struct ArrayCache : InstructionCache {
    explicit ArrayCache(ArrayState& state) : state(state) {}
    ArrayState& state;
};

[[gnu::noinline]] ArrayState& MakeCache(Run& run, Instruction& ins) {
    ArrayState& state = run.arrays.Of(ins.args[0]);
    ins.cache = std::make_unique<ArrayCache>(state);
    return state;
}

// Made at the first run: every later one takes it without a call.
ArrayState& StateOf(Run& run, Instruction& ins) {
    return ins.cache ? static_cast<ArrayCache&>(*ins.cache).state : MakeCache(run, ins);
}

int SizeFast(Run& run, Instruction& ins) {
    int32_t size;
    if (ins.Expands(0) || StateOf(run, ins).CachedSize(run.vars, size) < 0) return kTakeSlowPath;
    run.SetResultInt(size);
    return kContinue;
}

int AddFast(Run& run, Instruction& ins) {
    std::string_view value;
    int32_t size;
    if (ins.Expands(0) || !QuickText(run, ins, 1, value)) return kTakeSlowPath;
    ArrayState& state = StateOf(run, ins);
    int sizeSlot = state.CachedSize(run.vars, size);
    if (sizeSlot < 0) return kTakeSlowPath;
    const uint32_t generation = run.vars.Generation();
    state.elements.Set(run.vars, size, value);
    // Setting the element may have grown the table: the size's slot is looked up again.
    if (run.vars.Generation() != generation)
        sizeSlot = run.vars.FindCached(state.sizeName, state.sizeSlot, state.sizeGeneration);
    run.vars.SetIntAt(sizeSlot, size + 1);
    return kContinue;
}

int GetFast(Run& run, Instruction& ins) {
    int32_t index, size;
    if (ins.Expands(0) || !QuickInt(run, ins, 1, index) || index < 0) return kTakeSlowPath;
    ArrayState& state = StateOf(run, ins);
    if (state.CachedSize(run.vars, size) < 0) return kTakeSlowPath;
    const int slot = index < size ? state.slots.Find(run.vars, state.elements, index) : -1;
    if (slot < 0) {
        run.SetNoValue();
        return kContinue;
    }
    run.SetResult(run.vars.ValueAt(slot));
    return kContinue;
}

int GetHandler(Call& call) {
    int32_t index;
    int code;
    if (!IndexArg(call, 1, index, code)) return code;
    VarStore& vars = call.run.vars;
    std::string_view value;
    if (index < ArraySize(vars, call.Arg(0)) && ArrayGet(vars, call.Arg(0), index, value))
        call.SetResult(value);
    else
        call.SetNoValue();
    return kContinue;
}

int SetHandler(Call& call) {
    int32_t index;
    int code;
    if (!IndexArg(call, 1, index, code)) return code;
    VarStore& vars = call.run.vars;
    const int32_t size = ArraySize(vars, call.Arg(0));
    if (index > size) return kContinue;
    ArraySet(vars, call.Arg(0), index, call.Arg(2));
    if (index == size) ArraySetSize(vars, call.Arg(0), size + 1);
    return kContinue;
}

int InsertHandler(Call& call) {
    int32_t index;
    int code;
    if (!IndexArg(call, 1, index, code)) return code;
    VarStore& vars = call.run.vars;
    std::string_view array = call.Arg(0);
    const int32_t size = ArraySize(vars, array);
    if (index > size) return kContinue;
    ArrayElementNames elements(array);
    for (int32_t k = size; k > index; --k) MoveElement(vars, elements, k - 1, k);
    ArraySet(vars, array, index, call.Arg(2));
    ArraySetSize(vars, array, size + 1);
    return kContinue;
}

int DeleteHandler(Call& call) {
    int32_t index;
    int code;
    if (!IndexArg(call, 1, index, code)) return code;
    VarStore& vars = call.run.vars;
    std::string_view array = call.Arg(0);
    const int32_t size = ArraySize(vars, array);
    if (index >= size) return kContinue;
    ArrayElementNames elements(array);
    for (int32_t k = index; k < size - 1; ++k) MoveElement(vars, elements, k + 1, k);
    const int last = elements.Find(vars, size - 1);
    if (last >= 0) vars.RemoveAt(last);
    ArraySetSize(vars, array, size - 1);
    return kContinue;
}

int FindHandler(Call& call) {
    RunContext& run = call.run;
    std::string_view array = call.Arg(0);
    const int32_t size = ArraySize(run.vars, array);
    ArrayElementNames elements(array);
    for (int32_t i = 0; i < size; ++i) {
        std::string_view value;
        if (!elements.Lookup(run.vars, i, value)) value = {};
        if (run.CompareValues(value, call.Arg(1)) == 0) {
            call.SetResultInt(i);
            return kContinue;
        }
    }
    call.SetResultInt(-1);
    return kContinue;
}

struct SortKey {
    uint64_t prefix;  // the first eight bytes of the text, big-endian, zero-padded
    int32_t index;
};

uint64_t PrefixOf(std::string_view text) {
    uint64_t prefix = 0;
    if (text.size() >= 8) {
        std::memcpy(&prefix, text.data(), 8);
        if constexpr (std::endian::native == std::endian::little) prefix = __builtin_bswap64(prefix);
        return prefix;
    }
    for (size_t k = 0; k < 8; ++k)
        prefix = (prefix << 8) | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0u);
    return prefix;
}

// A stable sort of the keys by their texts' bytes: a radix sort on the prefixes, one pass for each
// of their bytes that varies, then each run of equal prefixes by the whole texts (textOf(index)).
template <class TextOf>
void SortKeys(std::vector<SortKey>& keys, bool descending, const TextOf& textOf) {
    const size_t n = keys.size();
    if (n < 2) return;
    static constexpr int kBytes = 8;
    std::vector<std::array<uint32_t, 256>> counts(kBytes, std::array<uint32_t, 256>{});
    for (const SortKey& key : keys)
        for (int b = 0; b < kBytes; ++b) ++counts[b][(key.prefix >> (8 * b)) & 255];
    std::vector<SortKey> sorted(n);
    for (int b = 0; b < kBytes; ++b) {
        if (counts[b][(keys[0].prefix >> (8 * b)) & 255] == n) continue;  // a byte all keys share
        uint32_t offsets[256];
        uint32_t total = 0;
        for (int k = 0; k < 256; ++k) {
            const int digit = descending ? 255 - k : k;
            offsets[digit] = total;
            total += counts[b][digit];
        }
        for (const SortKey& key : keys) sorted[offsets[(key.prefix >> (8 * b)) & 255]++] = key;
        keys.swap(sorted);
    }
    auto before = [&](const SortKey& a, const SortKey& b) {
        const int c = CompareBytes(textOf(a.index), textOf(b.index));
        return descending ? c > 0 : c < 0;
    };
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && keys[j].prefix == keys[i].prefix) ++j;
        if (j - i > 1) std::stable_sort(keys.begin() + i, keys.begin() + j, before);
        i = j;
    }
}

// A stable sort gives exactly the order of an insertion sort with the same comparison, without its
// quadratic number of variable writes; only the elements whose text changed are written back.
int SortHandler(Call& call) {
    int order = kAscending;
    if (call.HasArg(1)) {
        order = kArrayKeywords.Find(call.Arg(1));
        if (order < 0) return call.Unrecognized(1);
    }
    RunContext& run = call.run;
    std::string_view array = call.Arg(0);
    const int32_t size = ArraySize(run.vars, array);
    // The elements' texts side by side in one buffer; a hole (no slot) reads as the empty text.
    std::string texts;
    std::vector<size_t> starts;
    std::vector<int32_t> slots;
    starts.reserve(static_cast<size_t>(size) + 1);
    slots.reserve(static_cast<size_t>(size));
    // An array named as it stands is read through the slots its other instructions share, which
    // then know where every element is.
    Run& interpreter = call.Interpreter();
    ArrayState* state =
        interpreter.FastPaths() && !call.Ins().Expands(0) ? &interpreter.arrays.Of(array) : nullptr;
    ArrayElementNames names(array);
    for (int32_t i = 0; i < size; ++i) {
        const int slot = state ? state->slots.Find(run.vars, state->elements, i) : names.Find(run.vars, i);
        slots.push_back(slot);
        starts.push_back(texts.size());
        if (slot >= 0) texts.append(run.vars.ValueAt(slot));
    }
    starts.push_back(texts.size());
    auto textIn = [&](const std::string& bytes, int32_t i) {
        return std::string_view(bytes).substr(starts[i], starts[i + 1] - starts[i]);
    };
    // Without case, texts compare as their folded bytes do: fold once, then compare bytes.
    auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    const bool fold = !run.caseSensitive && std::any_of(texts.begin(), texts.end(), capital);
    const std::string folded = fold ? ToLowerAscii(texts) : std::string();
    const std::string& keyBytes = fold ? folded : texts;
    std::vector<SortKey> keys(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) keys[i] = SortKey{PrefixOf(textIn(keyBytes, i)), i};
    SortKeys(keys, order == kDescending, [&](int32_t i) { return textIn(keyBytes, i); });
    // Elements are written back through the slots they were read from, until filling a hole changes
    // the table.
    const uint32_t generation = run.vars.Generation();
    for (int32_t i = 0; i < size; ++i) {
        const int32_t from = keys[i].index;
        const bool present = slots[i] >= 0;
        if (from == i && present) continue;
        const std::string_view placed = textIn(texts, from);
        if (present && textIn(texts, i) == placed) continue;
        if (present && run.vars.Generation() == generation)
            run.vars.SetAt(slots[i], placed);
        else
            ArraySet(run.vars, array, i, placed);
    }
    return kContinue;
}

int EnumHandler(Call& call) {
    RunContext& run = call.run;
    std::string_view array = call.Arg(0);
    return EnumerateWithCallback(call, "array", 1, [&](int index) {
        if (index >= ArraySize(run.vars, array)) return false;
        run.ParamPush(ElementText(run.vars, array, index));
        return true;
    });
}

// The source is read whole before the destination is destroyed, so a copy onto itself keeps it.
int CopyHandler(Call& call) {
    VarStore& vars = call.run.vars;
    std::string_view source = call.Arg(0);
    const std::vector<std::string> elements = ArrayItems(vars, source);
    std::string_view destination = call.Arg(1);
    ArrayDestroy(vars, destination);
    for (const std::string& text : elements) ArrayAppend(vars, destination, text);
    return kContinue;
}

const BuiltinEntry kArrayBuiltins[] = {
    {"array.destroy", DestroyHandler, 1, 1, 0},     {"array.init", DestroyHandler, 1, 1, 0},
    {"array.size", SizeHandler, 1, 1, 0, SizeFast}, {"array.add", AddHandler, 2, 2, 0, AddFast},
    {"array.get", GetHandler, 2, 2, 0, GetFast},    {"array.set", SetHandler, 3, 3, 0},
    {"array.insert", InsertHandler, 3, 3, 0},       {"array.delete", DeleteHandler, 2, 2, 0},
    {"array.find", FindHandler, 2, 2, 0},           {"array.sort", SortHandler, 1, 2, 0},
    {"array.enum", EnumHandler, 2, 2, 0},           {"array.copy", CopyHandler, 2, 2, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Arrays, kArrayBuiltins}));

}  // namespace
}  // namespace pelk
