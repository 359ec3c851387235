#pragma once
// Arrays as the value conventions define them: "name[i]" for i below "name[size]".
#include <string>
#include <string_view>
#include <vector>

#include "runtime/run.h"
#include "runtime/values.h"

namespace pelk {

inline std::string ArrayElementName(std::string_view array, int index) {
    std::string name(array);
    name += '[';
    AppendInt(name, index);
    name += ']';
    return name;
}

// The size rule: a missing or non-integer size variable is replaced by the count of elements from 0 up
// to the first missing one.
inline int ArraySize(Run& run, std::string_view array) {
    std::string sizeName = std::string(array) + "[size]";
    std::string_view text;
    int32_t size = 0;
    if (run.vars.Lookup(sizeName, text) && ParseInt(text, size) && size >= 0) return size;
    size = 0;
    while (run.vars.Lookup(ArrayElementName(array, size), text)) ++size;
    run.SetIntVar(sizeName, size);
    return size;
}

inline void ArrayDestroy(Run& run, std::string_view array) {
    int size = ArraySize(run, array);
    for (int i = 0; i < size; ++i) run.vars.Remove(ArrayElementName(array, i));
    run.vars.Remove(std::string(array) + "[size]");
}

// Destroys the array and stores the items as its elements.
inline void ArrayAssign(Run& run, std::string_view array, const std::vector<std::string>& items) {
    ArrayDestroy(run, array);
    for (size_t i = 0; i < items.size(); ++i) run.vars.Set(ArrayElementName(array, static_cast<int>(i)), items[i]);
    run.SetIntVar(std::string(array) + "[size]", static_cast<int64_t>(items.size()));
}

inline std::vector<std::string> ArrayItems(Run& run, std::string_view array) {
    std::vector<std::string> items;
    int size = ArraySize(run, array);
    for (int i = 0; i < size; ++i) {
        std::string_view value;
        items.emplace_back(run.vars.Lookup(ArrayElementName(array, i), value) ? value : std::string_view());
    }
    return items;
}

}  // namespace pelk
