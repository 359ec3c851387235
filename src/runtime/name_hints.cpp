/*
 * Turns an unknown name into a "Did you mean" line, or into an empty text when nothing is close
 * enough. FunctionHint and LabelHint collect candidates from the registry and the program as views
 * and hand them to DidYouMean, which asks a fixed table of foreign words first and then ranks the
 * candidates by edit distance. The run is only read and nothing is kept between calls.
 */
#include "runtime/name_hints.h"

#include <algorithm>

#include "runtime/run.h"
#include "runtime/text.h"

namespace pelk {

namespace {

// Words that newcomers bring from other languages, and what this one writes instead.
struct ForeignWord {
    std::string_view word;
    std::string_view ours;
};
constexpr ForeignWord kForeignWords[] = {
    {"elif", "elseif"},   {"elsif", "elseif"},    {"elsef", "elseif"},  {"endif", "end"},
    {"fi", "end"},        {"wend", "end"},        {"endwhile", "end"},  {"next", "end"},
    {"done", "end"},      {"endfunction", "end"}, {"endfor", "end"},    {"loop", "end"},
    {"def", "function"},  {"func", "function"},   {"sub", "function"},  {"proc", "procedure"},
    {"echo", "print"},    {"puts", "print"},      {"println", "print"}, {"len", "strlen"},
    {"length", "strlen"}, {"exit", "halt"},       {"quit", "halt"},     {"foreach", "enum"},
    {"repeat", "do"},     {"input", "readln"},
};

// Edit distance with transpositions, ASCII letters compared without case.
size_t Distance(std::string_view a, std::string_view b) {
    // Three rows are enough: a swap of neighbours looks back two rows, the other edits one.
    // Because a swap costs 1, "pritn" is 1 away from "print" instead of 2.
    const size_t n = a.size(), m = b.size();
    std::vector<size_t> previous2(m + 1), previous(m + 1), current(m + 1);
    for (size_t j = 0; j <= m; ++j) previous[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        current[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            const bool same = FoldAscii(a[i - 1]) == FoldAscii(b[j - 1]);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && FoldAscii(a[i - 1]) == FoldAscii(b[j - 2]) &&
                FoldAscii(a[i - 2]) == FoldAscii(b[j - 1]))
                current[j] = std::min(current[j], previous2[j - 2] + 1);
        }
        // After both swaps the finished row is in previous, and the oldest is in current to be
        // overwritten.
        previous2.swap(previous);
        previous.swap(current);
    }
    return previous[m];
}

// Engine-made names (with '?') and the interpreter's own builtins ("_call_") are nobody's typo.
bool Suggestable(std::string_view known) {
    return !known.empty() && known.find('?') == std::string_view::npos && known[0] != '_';
}

// The views point into the program's argument texts, so the program must not change while names is
// in use.
void AddJumpTargets(const Run& run, std::vector<std::string_view>& names) {
    for (const Instruction& ins : run.program.instructions)
        if (ins.entry && (ins.entry->flags & kJumpTarget) && ins.argc > 0) names.emplace_back(ins.args[0]);
}

}  // namespace

std::string DidYouMean(std::string_view name, const std::vector<std::string_view>& known) {
    // This comes before known is looked at, so "fi" gives "end" even when a known name is one
    // letter away.
    for (const ForeignWord& foreign : kForeignWords)
        if (EqualNoCase(name, foreign.word)) return "Did you mean " + std::string(foreign.ours) + "?";
    if (name.size() < 2) return {};
    // A third of the name may be wrong: "prnt" finds print, "x" finds nothing.
    const size_t allowed = std::max<size_t>(1, name.size() / 3);
    // One above the limit, so the first candidate within it becomes the best. Later ones at the
    // same distance join it, and a closer one empties the list.
    size_t best = allowed + 1;
    std::vector<std::string_view> nearest;
    for (std::string_view candidate : known) {
        if (!Suggestable(candidate) || EqualNoCase(candidate, name)) continue;
        const size_t d = Distance(name, candidate);
        if (d > allowed || d > best) continue;
        if (d < best) nearest.clear(), best = d;
        if (std::none_of(nearest.begin(), nearest.end(),
                         [&](std::string_view n) { return EqualNoCase(n, candidate); }))
            nearest.push_back(candidate);
    }
    if (nearest.empty()) return {};
    // Sorting before the cut makes the line independent of the order of the candidates; three
    // names read "a, b or c".
    std::sort(nearest.begin(), nearest.end());
    if (nearest.size() > 3) nearest.resize(3);
    std::string text = "Did you mean ";
    for (size_t i = 0; i < nearest.size(); ++i) {
        if (i) text += i + 1 == nearest.size() ? " or " : ", ";
        text += nearest[i];
    }
    return text + "?";
}

std::string FunctionHint(const Run& run, std::string_view name) {
    std::vector<std::string_view> names;
    for (const BuiltinEntry* entry : run.registry.All())
        if (!(entry->flags & kDirective)) names.emplace_back(entry->name);
    AddJumpTargets(run, names);
    return DidYouMean(name, names);
}

std::string LabelHint(const Run& run, std::string_view name) {
    std::vector<std::string_view> names;
    AddJumpTargets(run, names);
    return DidYouMean(name, names);
}

}  // namespace pelk
