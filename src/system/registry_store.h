#pragma once
// The engine's own registry: keys with case-insensitive names holding typed values, kept in SQLite
// files (one per hive). The reg module, the debugger's values and the engine lookup of the executable
// maker all read and write it through this interface.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

enum class RegRoot : int {
    CurrentConfig = 0,
    ClassesRoot,
    CurrentUser,
    DynData,
    LocalMachine,
    PerformanceData,
    Users,
};

// Value types by their numbers, as scripts and stored files know them.
enum RegType : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegDwordBigEndian = 5,
    kRegLink = 6,
    kRegMultiSz = 7,
    kRegResourceList = 8,
    kRegFullResourceDescriptor = 9,
    kRegResourceRequirementsList = 10,
    kRegQword = 11,
};

// Result codes: 0 or the error numbers scripts expect from a registry.
inline constexpr int kRegOk = 0;
inline constexpr int kRegNotFound = 2;
inline constexpr int kRegAccessDenied = 5;
inline constexpr int kRegBadNetPath = 53;
inline constexpr int kRegInvalidParameter = 87;
inline constexpr int kRegNoMoreItems = 259;
inline constexpr int kRegIoFailed = 1016;
inline constexpr int kRegKeyDeleted = 1018;

struct RegistryPaths {
    std::string userFile;     // HKEY_CURRENT_USER, created on the first write (mode 0600)
    std::string machineFile;  // HKEY_LOCAL_MACHINE, never created: writable only where the file is
    std::string bootIdFile;   // volatile keys are stamped with its contents
    // The user's configuration directory's Pelk/registry.db, /var/lib/pelk/registry.db and the
    // kernel's boot id.
    static RegistryPaths Default();
};

class RegistryStore {
  public:
    explicit RegistryStore(RegistryPaths paths = RegistryPaths::Default());
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // Subkey paths use '\' between names; empty names (a leading '\') are skipped. An empty value name
    // is the key's default value.
    int GetValue(RegRoot root, std::string_view subkey, std::string_view name, uint32_t& type,
                 std::string& data);
    // Creates the key and its missing parents; keys created with isVolatile vanish at the next boot
    // (their subkeys too).
    int SetValue(RegRoot root, std::string_view subkey, std::string_view name, uint32_t type,
                 std::string_view data, bool isVolatile = false);
    int CreateKey(RegRoot root, std::string_view subkey, bool isVolatile = false);
    // A missing value or key is success; a key that still has subkeys is refused (access denied).
    int DeleteValue(RegRoot root, std::string_view subkey, std::string_view name);
    int DeleteKey(RegRoot root, std::string_view subkey);
    bool KeyExists(RegRoot root, std::string_view subkey);
    bool ValueExists(RegRoot root, std::string_view subkey, std::string_view name);
    // Subkey names in case-insensitive order; value names in the order they were first written.
    int ListSubkeys(RegRoot root, std::string_view subkey, std::vector<std::string>& names);
    int ListValues(RegRoot root, std::string_view subkey, std::vector<std::string>& names);

    // The name of the current user's entry under HKEY_USERS.
    const std::string& UserEntry() const { return userEntry_; }

  private:
    class Hive;
    struct Target;
    std::vector<Target> Targets(RegRoot root, std::string_view subkey, bool& virtualUsersRoot);
    int ListMerged(RegRoot root, std::string_view subkey, bool subkeys, std::vector<std::string>& names);

    RegistryPaths paths_;
    std::string bootId_;
    std::string userEntry_;
    std::unique_ptr<Hive> user_;
    std::unique_ptr<Hive> machine_;
};

// One-call helpers over a store opened on the default paths, for modules that need a single value.
// A string value of type REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ (its first string); false otherwise.
bool RegReadString(RegRoot root, std::string_view subkey, std::string_view name, std::string& out);
bool RegWriteString(RegRoot root, std::string_view subkey, std::string_view name, std::string_view text);

// A REG_SZ value's stored bytes (the text with its terminator) and back.
std::string RegEncodeString(std::string_view text);
std::string RegDecodeString(std::string_view data);

}  // namespace pelk
