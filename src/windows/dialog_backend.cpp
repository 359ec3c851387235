/*
 * Prepares two things for a file dialog without touching a toolkit: the list of filters it offers
 * and the spot where it opens. Filter text is first cut at its bars into parts, then read as pairs
 * whose second half is cut again at semicolons. The functions share no state and can be called in
 * any order.
 */
#include "windows/dialog_backend.h"

#include <algorithm>

#include "runtime/text.h"

namespace pelk {

namespace {

constexpr std::string_view kAllFilesPair = "All Files (*.*)|*.*||";

std::vector<std::string> SplitPatterns(std::string_view text) {
    std::vector<std::string> patterns;
    while (!text.empty()) {
        const size_t end = text.find(';');
        std::string_view pattern = TrimBlanks(text.substr(0, end));
        // The system's "*.*" matches names without a dot too; here that takes "*".
        if (pattern == "*.*") pattern = "*";
        if (!pattern.empty()) patterns.emplace_back(pattern);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return patterns;
}

}  // namespace

// "Text|*.txt;*.md" gives two filters: Text with two patterns, then the appended pair with "*".
std::vector<FileFilter> ConvertFileFilter(std::string_view scriptFilter) {
    std::string list;
    if (!scriptFilter.empty()) {
        list = scriptFilter;
        list += '|';
    }
    list += kAllFilesPair;

    std::vector<std::string_view> parts;
    std::string_view rest = list;
    for (;;) {
        const size_t bar = rest.find('|');
        parts.push_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    std::vector<FileFilter> filters;
    // Parts are read two at a time, and a last part without a partner is ignored.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty()) break;
        std::vector<std::string> patterns = SplitPatterns(parts[i + 1]);
        // A pattern that is empty ends the list as well: the system reads its terminator as the end.
        if (patterns.empty()) break;
        filters.push_back({std::string(parts[i]), std::move(patterns)});
    }
    return filters;
}

// With a screen 1000 wide at x 0 and a dialog 600 wide, an owner at 100 gives x 164, and one at
// 700 gives 400 instead of 764.
void PlaceFileDialog(const DialogRect* owner, DialogRect& dialog, const DialogRect& screen) {
    if (!owner) {
        dialog.x = screen.x + (screen.width - dialog.width) / 2;
        dialog.y = screen.y + (screen.height - dialog.height) / 2;
        return;
    }
    dialog.x = std::max(0, std::min(owner->x + 64, screen.x + screen.width - dialog.width));
    dialog.y = std::max(0, std::min(owner->y + 64, screen.y + screen.height - dialog.height));
}

}  // namespace pelk
