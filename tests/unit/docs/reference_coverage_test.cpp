#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/registry.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;

// Builtins whose modules write their own pages when they land: a prefix ends with '.', any other entry
// is one name. The lead empties this list as those pages arrive. An entry whose registered builtins are
// all documented fails the test, so the list cannot keep entries that no longer need it.
constexpr std::array<std::string_view, 0> kPendingPages{};

bool Covers(std::string_view entry, std::string_view name) {
    return entry.ends_with('.') ? name.starts_with(entry) : name == entry;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The code spans of one page, lower-cased, as Markdown reads them: a run of n backticks opens a span
// that the next run of exactly n closes (so ``a ` b`` holds a backtick). Fenced blocks are examples,
// not entries, and are skipped.
void AddCodeSpans(std::istream& in, std::vector<std::string>& spans) {
    std::string prose;
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent != std::string::npos && line.compare(indent, 3, "```") == 0) {
            fenced = !fenced;
            continue;
        }
        if (!fenced) prose += line + '\n';
    }
    // The backtick runs in order: where each starts and how long it is.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t at = prose.find('`'); at != std::string::npos;) {
        const size_t end = std::min(prose.find_first_not_of('`', at), prose.size());
        runs.emplace_back(at, end - at);
        at = prose.find('`', end);
    }
    for (size_t open = 0; open < runs.size(); ++open) {
        size_t close = open + 1;
        while (close < runs.size() && runs[close].second != runs[open].second) ++close;
        if (close == runs.size()) continue;  // an unmatched run is literal text
        const size_t start = runs[open].first + runs[open].second;
        std::string span = prose.substr(start, runs[close].first - start);
        if (runs[open].second > 1 && span.size() >= 2 && span.front() == ' ' && span.back() == ' ')
            span = span.substr(1, span.size() - 2);
        spans.push_back(Lower(std::move(span)));
        open = close;
    }
}

// Every code span of the reference pages.
std::vector<std::string> CodeSpans() {
    std::vector<std::string> spans;
    for (const auto& entry : std::filesystem::directory_iterator(PELK_DOCS "/reference")) {
        if (entry.path().extension() != ".md") continue;
        std::ifstream in(entry.path());
        AddCodeSpans(in, spans);
    }
    return spans;
}

// A name is documented when a code span is the name itself or starts with it followed by its
// parameter list or a space: `file.open(name)` documents file.open, `file.openx` does not. An operator
// written before its operand (`++x`) is documented by any span it begins.
bool Documented(const std::vector<std::string>& spans, const BuiltinEntry& entry) {
    const std::string name = Lower(entry.name);
    const bool operatorForm = (entry.flags & kOperatorForm) != 0;
    return std::any_of(spans.begin(), spans.end(), [&](const std::string& span) {
        if (!span.starts_with(name)) return false;
        if (span.size() == name.size() || operatorForm) return true;
        const char next = span[name.size()];
        return next == '(' || next == ' ';
    });
}

TEST(ReferenceCoverage, EveryRegisteredBuiltinAndAliasIsDocumented) {
    TestRun t;
    const std::vector<std::string> spans = CodeSpans();
    ASSERT_FALSE(spans.empty()) << "no reference pages under " << PELK_DOCS "/reference";

    std::set<std::string> missing;
    // Per pending entry: how many registered builtins it covers, and how many of them are documented.
    std::vector<std::pair<int, int>> pending(std::size(kPendingPages));
    size_t seen = 0;
    for (const BuiltinEntry* entry : t.run().registry.All()) {
        const std::string name = entry->name;
        ++seen;
        const bool documented = Documented(spans, *entry);
        // Statements and directives belong to the language page, never to a module's pending page.
        const bool compiled = (entry->flags & (kStatement | kDirective)) != 0;
        bool isPending = false;
        for (size_t i = 0; i < std::size(kPendingPages) && !compiled; ++i) {
            if (!Covers(kPendingPages[i], name)) continue;
            isPending = true;
            ++pending[i].first;
            if (documented) ++pending[i].second;
        }
        if (!isPending && !documented) missing.insert(name);
    }
    ASSERT_GT(seen, 0u);

    std::string missingList;
    for (const std::string& name : missing) missingList += "\n  " + name;
    EXPECT_TRUE(missing.empty()) << "builtins without a reference entry:" << missingList;

    std::string staleList;
    for (size_t i = 0; i < std::size(kPendingPages); ++i)
        if (pending[i].first > 0 && pending[i].first == pending[i].second)
            staleList += "\n  " + std::string(kPendingPages[i]);
    EXPECT_TRUE(staleList.empty()) << "documented now, remove from the pending list in this test:"
                                   << staleList;
}

}  // namespace
}  // namespace pelk
