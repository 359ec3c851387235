/*
 * Resolves names without regard to case, keywords by binary search in a sorted list and builtins
 * through a hash index. Register only appends rows and marks the index stale; the next Find
 * rebuilds it from the tables in index order. The index and the results of Find and All point into
 * the table rows.
 */
#include "runtime/registry.h"

#include <algorithm>
#include <stdexcept>

#include "runtime/text.h"

namespace pelk {

KeywordTable::KeywordTable(std::initializer_list<KeywordEntry> rows) : rows_(rows) {
    std::stable_sort(rows_.begin(), rows_.end(), [](const KeywordEntry& a, const KeywordEntry& b) {
        return CompareNoCase(a.name, b.name) < 0;
    });
}

int KeywordTable::Find(std::string_view text) const {
    if (text.empty()) return -1;
    const unsigned char first = FoldAscii(static_cast<unsigned char>(text[0]));
    size_t lo = 0, hi = rows_.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const char* name = rows_[mid].name;
        // A differing first letter saves the full compare. It must order names as CompareNoCase
        // does, since the rows are sorted by that.
        int c = static_cast<int>(first) - static_cast<int>(FoldAscii(static_cast<unsigned char>(name[0])));
        if (c == 0) c = CompareNoCase(text, name);
        if (c == 0) return rows_[mid].value;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

void Registry::Register(int tableIndex, std::span<const BuiltinEntry> rows) {
    if (tableIndex < 0 || tableIndex >= kMaxTables) throw std::logic_error("registry table out of range");
    auto& table = tables_[tableIndex];
    // May move the rows of this table, so entry pointers obtained from it earlier do not survive;
    // index_ is rebuilt for the same reason.
    table.insert(table.end(), rows.begin(), rows.end());
    tableCount_ = std::max(tableCount_, tableIndex + 1);
    indexStale_ = true;
}

const BuiltinEntry* Registry::Find(std::string_view name) const {
    if (indexStale_) Reindex();
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second;
}

void Registry::Reindex() const {
    indexStale_ = false;
    index_.clear();
    size_t count = 0;
    for (int t = 0; t < tableCount_; ++t) count += tables_[t].size();
    index_.reserve(count);
    // try_emplace keeps a name already present, which makes the earlier table, or the earlier row,
    // win.
    for (int t = 0; t < tableCount_; ++t)
        for (const BuiltinEntry& e : tables_[t]) index_.try_emplace(e.name, &e);
}

size_t Registry::NoCaseHash::operator()(std::string_view name) const {
    // FNV-1a over the folded bytes.
    size_t h = 14695981039346656037ull;
    // Folding must match EqualNoCase: names it calls equal have to hash alike, or Find would miss
    // them.
    for (char c : name) h = (h ^ FoldAscii(static_cast<unsigned char>(c))) * 1099511628211ull;
    return h;
}

bool Registry::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
    return EqualNoCase(a, b);
}

std::vector<const BuiltinEntry*> Registry::All() const {
    std::vector<const BuiltinEntry*> all;
    for (int t = 0; t < tableCount_; ++t)
        for (const auto& e : tables_[t]) all.push_back(&e);
    return all;
}

}  // namespace pelk
