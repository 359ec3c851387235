#pragma once
// System libraries opened at their first use: a run that never plays a sound or reads the registry
// never pays for loading them and everything they pull in.
#include <mutex>
#include <string>

#include "platform/dynamic_library.h"

namespace pelk {

// Resolves names in one open library into function pointers; keeps the first failure.
class SymbolFiller {
  public:
    explicit SymbolFiller(void* library) : library_(library) {}
    template <typename Fn>
    void operator()(const char* name, Fn& slot) {
        slot = reinterpret_cast<Fn>(Find(name));
    }
    // Empty while every name was found; the loader's message for the first missing one otherwise.
    const std::string& Failure() const { return failure_; }

  private:
    void* Find(const char* name) {
        std::string message;
        void* address = LibrarySymbol(library_, name, message);
        if (!address && failure_.empty()) failure_ = message;
        return address;
    }
    void* library_;
    std::string failure_;
};

// One library's table of functions (Table::Fill names them), loaded once per process at the first Load
// and kept to the end: the libraries keep state of their own (devices, voices) between calls.
template <typename Table>
class LazyLibrary {
  public:
    constexpr explicit LazyLibrary(const char* soname) : soname_(soname) {}

    // The table, or null when the library or one of its functions is missing (Failure says which).
    const Table* Load() {
        std::call_once(once_, [this] {
            void* library = LibraryOpen(soname_, failure_);
            if (!library) return;
            SymbolFiller filler(library);
            Table::Fill(filler, table_);
            failure_ = filler.Failure();
            loaded_ = failure_.empty();
            if (!loaded_) {
                table_ = Table{};
                LibraryClose(library);
            }
        });
        return loaded_ ? &table_ : nullptr;
    }
    // Why Load gave null; empty before the first Load and after a successful one.
    const std::string& Failure() const { return failure_; }

  private:
    const char* soname_;
    std::once_flag once_;
    bool loaded_ = false;
    std::string failure_;
    Table table_{};
};

}  // namespace pelk

// Declares `Type`, a table with one pointer per function named by LIST (a macro taking X and applying
// it to each name): the field has the function's own name and type, so calls read as they would
// against the linked library, and the library's header stays the one source of the signatures.
#define PELK_LIBRARY_TABLE(Type, LIST)                                                              \
    struct Type {                                                                                   \
        LIST(PELK_LIBRARY_TABLE_FIELD)                                                              \
        static void Fill(::pelk::SymbolFiller& fill, Type& table) { LIST(PELK_LIBRARY_TABLE_FILL) } \
    }
#define PELK_LIBRARY_TABLE_FIELD(name) decltype(&::name) name = nullptr;
#define PELK_LIBRARY_TABLE_FILL(name) fill(#name, table.name);
