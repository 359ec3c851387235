/*
 * Copies variables out of the store as text lines for the debugger. One prefix walk serves both
 * the full listing and starred watch items, while plain items take a single lookup each.
 */
#include "debugger/watch.h"

#include "runtime/vars.h"

namespace pelk {

namespace {

void AddPrefixed(const VarStore& vars, std::string_view prefix, std::vector<std::string>& out) {
    auto it = vars.Iterate(prefix);
    std::string_view name, value;
    while (it.Next(name, value)) out.push_back(std::string(name) + "=" + std::string(value));
}

}  // namespace

std::vector<std::string> SplitWatchList(std::string_view list) {
    std::vector<std::string> items;
    size_t start = 0;
    // start always lands beyond end, so the loop finishes: "a, b" gives "a", an empty piece at 2,
    // then "b", and start becomes 5, past size 4.
    while (start <= list.size()) {
        size_t end = list.find_first_of(",; ", start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) items.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::vector<std::string> EnvironmentLines(const VarStore& vars) {
    std::vector<std::string> out;
    AddPrefixed(vars, "", out);
    return out;
}

std::vector<std::string> WatchLines(const VarStore& vars, std::string_view list) {
    std::vector<std::string> out;
    for (const std::string& item : SplitWatchList(list)) {
        const size_t star = item.find('*');
        // Text after the first star is ignored, and a lone "*" lists everything. A prefix without
        // matches adds no line.
        if (star != std::string::npos) {
            AddPrefixed(vars, std::string_view(item).substr(0, star), out);
            continue;
        }
        std::string_view value;
        if (vars.Lookup(item, value)) {
            out.push_back(item + "=" + std::string(value));
        } else {
            out.push_back(item + "=<undefined>");
        }
    }
    return out;
}

}  // namespace pelk
