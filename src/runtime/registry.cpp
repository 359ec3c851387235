#include "runtime/registry.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "runtime/text.h"

namespace pelk {

KeywordTable::KeywordTable(std::initializer_list<KeywordEntry> rows) : rows_(rows) {}

// Every module's table is built as the process starts, and a script looks into few of them: each is
// sorted at its first lookup. A name given twice keeps its first value.
const std::vector<KeywordEntry>& KeywordTable::Sorted() const {
    std::call_once(sorted_, [this] {
        std::stable_sort(rows_.begin(), rows_.end(), [](const KeywordEntry& a, const KeywordEntry& b) {
            return CompareNoCase(a.name, b.name) < 0;
        });
    });
    return rows_;
}

int KeywordTable::Find(std::string_view text) const {
    if (text.empty()) return -1;
    const std::vector<KeywordEntry>& rows = Sorted();
    const unsigned char first = FoldAscii(static_cast<unsigned char>(text[0]));
    size_t lo = 0, hi = rows.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const char* name = rows[mid].name;
        int c = static_cast<int>(first) - static_cast<int>(FoldAscii(static_cast<unsigned char>(name[0])));
        if (c == 0) c = CompareNoCase(text, name);
        if (c == 0) return rows[mid].value;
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

namespace {

// FNV-1a over the bytes with bit 5 set: ASCII letters fold to one case, and the few other bytes that
// meet are told apart by the comparison.
uint32_t NoCaseHash(std::string_view name) {
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ (static_cast<unsigned char>(c) | 0x20u)) * 16777619u;
    return h;
}

}  // namespace

const BuiltinEntry* Registry::Find(std::string_view name) const {
    if (indexStale_) Reindex();
    const uint32_t hash = NoCaseHash(name);
    const size_t mask = index_.size() - 1;
    for (size_t i = hash & mask; index_[i].entry; i = (i + 1) & mask) {
        const IndexSlot& slot = index_[i];
        if (slot.hash == hash && EqualNoCase({slot.entry->name, slot.length}, name)) return slot.entry;
    }
    return nullptr;
}

void Registry::Reindex() const {
    indexStale_ = false;
    size_t count = 0;
    for (int t = 0; t < tableCount_; ++t) count += tables_[t].size();
    size_t size = 16;
    while (size < count * 2) size *= 2;
    index_.assign(size, IndexSlot{});
    const size_t mask = size - 1;
    for (int t = 0; t < tableCount_; ++t)
        for (const BuiltinEntry& e : tables_[t]) {
            const std::string_view name = e.name;
            const uint32_t hash = NoCaseHash(name);
            size_t i = hash & mask;
            while (index_[i].entry &&
                   !(index_[i].hash == hash && EqualNoCase({index_[i].entry->name, index_[i].length}, name)))
                i = (i + 1) & mask;
            // The first entry of a name wins.
            if (!index_[i].entry) index_[i] = IndexSlot{&e, hash, static_cast<uint32_t>(name.size())};
        }
}

std::vector<const BuiltinEntry*> Registry::All() const {
    std::vector<const BuiltinEntry*> all;
    for (int t = 0; t < tableCount_; ++t)
        for (const auto& e : tables_[t]) all.push_back(&e);
    return all;
}

}  // namespace pelk
