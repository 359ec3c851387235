#pragma once
// What Environment and Update Watch list: "name=value" lines of the variable store.
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class VarStore;

// The items of a watch list, cut at ',', ';' and ' '; empty items dropped.
std::vector<std::string> SplitWatchList(std::string_view list);

// One "name=value" line per variable, hidden ones included.
std::vector<std::string> EnvironmentLines(const VarStore& vars);

// For each item: with a '*', every variable whose name begins with the text before it; otherwise the
// variable, or "name=<undefined>".
std::vector<std::string> WatchLines(const VarStore& vars, std::string_view list);

}  // namespace pelk
