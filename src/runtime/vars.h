#pragma once
// The one table of named variables: open addressing, case-insensitive names, values as texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class VarStore {
public:
    VarStore();
    ~VarStore();
    VarStore(const VarStore&) = delete;
    VarStore& operator=(const VarStore&) = delete;

    // The value, or null when undefined; valid until the variable is next set or deleted.
    const char* Get(std::string_view name) const;
    // The same with the value's length (values may hold NUL bytes).
    bool Lookup(std::string_view name, std::string_view& value) const;
    void Set(std::string_view name, std::string_view value);
    // Deletes; nothing happens when the name does not exist.
    void Remove(std::string_view name);

    int Count() const { return count_; }
    int Capacity() const { return capacity_; }
    // Slot of a name, for tests of the probing rules; -1 when undefined.
    int SlotOf(std::string_view name) const;

    // Slot-order walk over names beginning with prefix (case-insensitive). Deleting the entry just
    // returned is allowed; the walk ends early when the table grows.
    class Iterator {
    public:
        bool Next(std::string_view& name, std::string_view& value);

    private:
        friend class VarStore;
        Iterator(const VarStore& store, std::string_view prefix)
            : store_(&store), prefix_(prefix), capacity_(store.capacity_) {}
        const VarStore* store_;
        std::string prefix_;
        int capacity_;
        int index_ = 0;
    };
    Iterator Iterate(std::string_view prefix) const { return Iterator(*this, prefix); }

    // Names (copied) of the variables beginning with prefix, in slot order.
    std::vector<std::string> NamesWithPrefix(std::string_view prefix) const;

    // The buffer the expansion passes reuse.
    std::string& Scratch() { return scratch_; }

private:
    struct Slot {
        char* name;  // null: empty; kDeleted: deleted
        char* value;
        uint32_t valueCap;
        uint32_t nameLen;
        uint32_t valueLen;
    };
    static char* const kDeleted;

    static uint32_t Hash(std::string_view name);
    int Find(std::string_view name) const;
    void Grow();
    static bool Live(const Slot& s) { return s.name && s.name != kDeleted; }

    Slot* slots_;
    int capacity_;
    uint32_t mask_;
    int count_ = 0;
    int growAt_;
    std::string scratch_;
};

}  // namespace pelk
