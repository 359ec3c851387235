#pragma once
// The "Did you mean" line of a report that names something unknown: the nearest known names, and
// the words other languages use where this one has its own.
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class Run;

// "Did you mean x?" naming the known names nearest to name (or the word this language uses for a
// word of another language); empty when none is near.
std::string DidYouMean(std::string_view name, const std::vector<std::string_view>& known);

// The builtins and the script's functions and labels near name, as a "Did you mean" line.
std::string FunctionHint(const Run& run, std::string_view name);
// The script's labels and functions near name.
std::string LabelHint(const Run& run, std::string_view name);

}  // namespace pelk
