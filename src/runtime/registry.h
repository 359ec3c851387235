#pragma once
// Builtin tables and keyword tables of the modules, and name resolution.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class Call;
class Run;
struct Instruction;
using BuiltinHandler = int (*)(Call&);
// A builtin's fast path: runs the instruction from its stored arguments without preparing them, or
// answers kTakeSlowPath and leaves everything as it was, so that the handler runs (and reports).
using FastHandler = int (*)(Run&, Instruction&);
inline constexpr int kTakeSlowPath = -1;

// Syntax and search flags of a builtin.
enum BuiltinFlags : uint32_t {
    kJumpTarget = 0x1,        // goto, calls and handlers search these; the name is argument 0
    kNoParamList = 0x2,       // written without parentheses
    kRawArgument = 0x4,       // the text between the parentheses is one raw argument
    kOperatorForm = 0x8,      // the single argument follows the name without parentheses
    kStatement = 0x10,        // compiled by the compiler itself
    kDirective = 0x20,        // acted on while reading sources
    kSecretArguments = 0x40,  // argument kSecretArgument is a password: traces show it as "***",
                              // reports show no argument
    // The handler reads all its arguments before it sets any variable, so an argument that is a single
    // %name% reference may be passed as a view of the variable's value instead of a copy.
    kDirectArgs = 0x100,
};

inline constexpr int kSecretArgument = 2;

struct BuiltinEntry {
    const char* name;
    BuiltinHandler handler;  // null for statements and directives
    int minParams;
    int maxParams;
    uint32_t flags;
    FastHandler fast = nullptr;  // never used while the debugger steps
};

struct KeywordEntry {
    const char* name;
    int32_t value;
};

// A module's keywords, sorted once by name; several names may share a value.
class KeywordTable {
  public:
    KeywordTable(std::initializer_list<KeywordEntry> rows);
    // The value of the keyword equal to text (case-insensitive), or -1.
    int Find(std::string_view text) const;
    std::span<const KeywordEntry> Rows() const { return Sorted(); }

  private:
    const std::vector<KeywordEntry>& Sorted() const;

    mutable std::vector<KeywordEntry> rows_;
    mutable std::once_flag sorted_;
};

// The registered tables, searched in registration order.
class Registry {
  public:
    static constexpr int kMaxTables = 32;

    // Appends the rows as the table at tableIndex; rows given for the same index are merged into one
    // table. Where names repeat (case-insensitive), the first table wins, and within a table the first
    // row given.
    void Register(int tableIndex, std::span<const BuiltinEntry> rows);
    const BuiltinEntry* Find(std::string_view name) const;
    int TableCount() const { return tableCount_; }
    // Every registered entry, in table order (the documentation check walks them).
    std::vector<const BuiltinEntry*> All() const;

  private:
    void Reindex() const;

    std::array<std::vector<BuiltinEntry>, kMaxTables> tables_;
    int tableCount_ = 0;
    // Name (case-insensitive, viewing the entry's own name) -> the entry Find answers: the compiler
    // resolves every record by name. An open-addressed table of entries, built at the first lookup after
    // registration, since the modules register 27 tables in a row; a power of two at most half full.
    struct IndexSlot {
        const BuiltinEntry* entry = nullptr;  // null: empty
        uint32_t hash = 0;
        uint32_t length = 0;
    };
    mutable std::vector<IndexSlot> index_;
    mutable bool indexStale_ = true;
};

}  // namespace pelk
