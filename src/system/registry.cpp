// The reg module: keys and values of the engine's registry, mapped onto variables, arrays and files.
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/little_endian.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/values.h"
#include "system/registry_store.h"

namespace pelk {

namespace {

// The values 0 to 6 double as RegRoot values, because RootArg and ConnectHandler cast the number
// straight to RegRoot. Renumbering one side without the other would send scripts to the wrong
// root.
enum RegKeyword : int {
    kKwRootFirst = 0,
    kKwRootLast = 6,
    kKwDword = 7,
    kKwSz = 8,
    kKwExpandSz = 9,
    kKwMultiSz = 10,
    kKwBinary = 11,
    kKwNormal = 12,
    kKwVolatile = 13,
};

// The numbers must agree with RegKeyword. Roots, types and options share this one table, so a
// successful lookup alone proves little and callers check that the number falls in their own
// group: "reg_sz" passed as a root gives 8 and fails the range test in RootArg.
const KeywordTable kRegKeywords{
    {"hkcc", 0},          {"hkey_current_config", 0}, {"hkcr", 1},        {"hkey_classes_root", 1},
    {"hkcu", 2},          {"hkey_current_user", 2},   {"hkdd", 3},        {"hkey_dyn_data", 3},
    {"hklm", 4},          {"hkey_local_machine", 4},  {"hkpd", 5},        {"hkey_performance_data", 5},
    {"hku", 6},           {"hkey_users", 6},          {"reg_dword", 7},   {"reg_sz", 8},
    {"reg_expand_sz", 9}, {"reg_multi_sz", 10},       {"reg_binary", 11}, {"normal", 12},
    {"volatile", 13},
};

struct RegistryState : ModuleState {
    // Opened at the first registry call: reading the hives and the user's entry is no cost of a script
    // that never uses them.
    std::unique_ptr<RegistryStore> store;
    // Roots handed out by reg.connect, by handle.
    std::map<uintptr_t, RegRoot> remotes;
    // Starts at 1 because RootArg refuses 0 as a handle. It counts upwards, so a disconnected
    // handle is not given out again.
    uintptr_t nextHandle = 1;
};

RegistryState& State(Call& call) {
    return call.run.State<RegistryState>(ModuleSlot::Registry);
}

RegistryStore& Store(Call& call) {
    std::unique_ptr<RegistryStore>& store = State(call).store;
    if (!store) store = std::make_unique<RegistryStore>();
    return *store;
}

// Tries a root keyword first, then a handle from reg.connect. On failure root stays unset and code
// holds the value the handler must return at once.
bool RootArg(Call& call, int i, RegRoot& root, int& code) {
    int keyword = kRegKeywords.Find(call.Arg(i));
    if (keyword >= kKwRootFirst && keyword <= kKwRootLast) {
        root = static_cast<RegRoot>(keyword);
        return true;
    }
    uintptr_t handle = 0;
    if (ParsePtr(call.Arg(i), handle) && handle != 0) {
        auto& remotes = State(call).remotes;
        auto found = remotes.find(handle);
        if (found != remotes.end()) {
            root = found->second;
            return true;
        }
    }
    code = call.SyntaxError("Invalid registry key '%s'.", call.Arg(i));
    return false;
}

// The stored type for a type keyword, or 0.
uint32_t TypeArg(Call& call, int i) {
    // A root or option keyword also ends in the default case: "normal" gives 12 and so kRegNone,
    // which the handlers report as an unrecognized argument.
    switch (kRegKeywords.Find(call.Arg(i))) {
        case kKwDword:
            return kRegDword;
        case kKwSz:
            return kRegSz;
        case kKwExpandSz:
            return kRegExpandSz;
        case kKwMultiSz:
            return kRegMultiSz;
        case kKwBinary:
            return kRegBinary;
        default:
            return kRegNone;
    }
}

std::string TrimSeparators(std::string_view path) {
    size_t start = path.find_first_not_of('\\');
    if (start == std::string_view::npos) return {};
    size_t end = path.find_last_not_of('\\');
    return std::string(path.substr(start, end - start + 1));
}

// Stores four bytes, lowest first: 258 becomes 02 01 00 00.
std::string EncodeDword(int32_t value) {
    std::string data;
    AppendLe32(data, static_cast<uint32_t>(value));
    return data;
}

// Data shorter than four bytes is filled up with zero bits and bytes after the fourth are ignored.
// The two bytes 01 02 give 1 + 2 * 256 = 513.
int32_t DecodeDword(std::string_view data) {
    uint32_t v = 0;
    for (size_t b = 0; b < 4 && b < data.size(); ++b)
        v |= uint32_t{static_cast<unsigned char>(data[b])} << (8 * b);
    return static_cast<int32_t>(v);
}

// Each string gets a closing NUL and the list one more, so "a" and "bc" become six bytes: a, NUL,
// b, c, NUL, NUL.
std::string EncodeMulti(const std::vector<std::string>& items) {
    std::string data;
    for (const std::string& item : items) {
        // Cut at the first NUL, since a NUL inside an item would read back as the end of a string.
        data += item.substr(0, item.find('\0'));
        data += '\0';
    }
    data += '\0';
    return data;
}

// Reads what EncodeMulti writes. For a, NUL, b, c, NUL, NUL it takes "a" at 0 and "bc" at 2, then
// finds a NUL at its start position 5 and stops.
std::vector<std::string> DecodeMulti(std::string_view data) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        // Data that lacks its last terminator still yields the final string; start then lies
        // beyond the end and the loop finishes.
        if (end == std::string_view::npos) end = data.size();
        if (end == start) break;  // the final terminator
        items.emplace_back(data.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Destroying the array first keeps elements of a longer, older list from surviving. The size is
// set explicitly so that an empty list, which appends nothing, still gets its count of 0.
void AssignArray(VarStore& vars, std::string_view array, const std::vector<std::string>& items) {
    ArrayDestroy(vars, array);
    for (const std::string& item : items) ArrayAppend(vars, array, item);
    ArraySetSize(vars, array, static_cast<int32_t>(items.size()));
}

// A binary value's file holds the raw bytes; larger values than this have no place in a registry.
constexpr size_t kMaxBinaryValue = 64u << 20;

// Removes what a successful read of this type would have written: an array, a file or a variable.
// GetValueHandler calls it when the value cannot be read, so a script does not take an old result
// for the new one.
void ClearTarget(Call& call, uint32_t type, std::string_view target) {
    switch (type) {
        case kRegMultiSz:
            ArrayDestroy(call.run.vars, target);
            break;
        case kRegBinary: {
            int error = 0;
            RemoveFile(ToOsPath(target), error);  // a missing file is what was wanted
            break;
        }
        default:
            call.run.vars.Remove(target);
            break;
    }
}

// A key that cannot be listed: opening it failed when it does not exist, else the enumeration did.
int ListFailure(Call& call, int rc, std::string_view path, std::string_view enumeration) {
    std::string text(rc == kRegNotFound ? "RegOpenKeyEx" : enumeration);
    text += " error " + std::to_string(static_cast<unsigned>(rc)) + " for '";
    text += path;
    text += "'.";
    return call.Fail(rc, text);
}

// reg.listkeys and reg.listvalues fill the array and answer its count.
int ListResult(Call& call, std::string_view array, const std::vector<std::string>& items) {
    AssignArray(call.run.vars, array, items);
    call.SetResultInt(static_cast<int64_t>(items.size()));
    return call.Succeed();
}

int GetValueHandler(Call& call) {
    RegRoot root;
    int code;
    if (!RootArg(call, 0, root, code)) return code;
    uint32_t wanted = TypeArg(call, 3);
    if (wanted == kRegNone) return call.Unrecognized(3);
    std::string_view target = call.Arg(4);
    uint32_t type;
    std::string data;
    if (Store(call).GetValue(root, call.Arg(1), call.Arg(2), type, data) != kRegOk) {
        ClearTarget(call, wanted, target);
        return call.Fail(1, "GetRegValue failed.");
    }
    if (type != wanted) return call.Fail(2, "Value type mismatch.");
    switch (type) {
        case kRegDword:
            call.run.SetIntVar(target, DecodeDword(data));
            break;
        case kRegMultiSz:
            AssignArray(call.run.vars, target, DecodeMulti(data));
            break;
        case kRegBinary: {
            int error = 0;
            if (!ReplaceFileContents(ToOsPath(target), data, DefaultFileMode(), error))
                return call.FailSystem(error);
            break;
        }
        default:
            call.run.vars.Set(target, RegDecodeString(data));
            break;
    }
    return call.Succeed();
}

int GetValueTypeHandler(Call& call) {
    RegRoot root;
    int code;
    if (!RootArg(call, 0, root, code)) return code;
    uint32_t type;
    std::string data;
    if (Store(call).GetValue(root, call.Arg(1), call.Arg(2), type, data) != kRegOk)
        return call.Fail(1, "GetRegValue failed.");
    switch (type) {
        case kRegSz:
            call.SetResult("reg_sz");
            break;
        case kRegExpandSz:
            call.SetResult("reg_expand_sz");
            break;
        case kRegBinary:
            call.SetResult("reg_binary");
            break;
        case kRegDword:
            call.SetResult("reg_dword");
            break;
        case kRegMultiSz:
            call.SetResult("reg_multi_sz");
            break;
        default:
            call.SetNoValue();
            break;
    }
    return call.Succeed();
}

int SetValueHandler(Call& call) {
    RegRoot root;
    int code;
    if (!RootArg(call, 0, root, code)) return code;
    uint32_t type = TypeArg(call, 3);
    if (type == kRegNone) return call.Unrecognized(3);
    bool isVolatile = false;
    if (call.HasArg(5)) {
        int option = kRegKeywords.Find(call.Arg(5));
        if (option != kKwNormal && option != kKwVolatile) return call.Unrecognized(5);
        isVolatile = option == kKwVolatile;
    }
    std::string data;
    switch (type) {
        case kRegDword: {
            int32_t value;
            if (!call.IntArg(4, value, code)) return code;
            data = EncodeDword(value);
            break;
        }
        case kRegMultiSz:
            data = EncodeMulti(ArrayItems(call.run.vars, call.Arg(4)));
            break;
        case kRegBinary: {
            int error = 0;
            if (!ReadWholeFile(ToOsPath(call.Arg(4)), data, error, kMaxBinaryValue))
                return call.FailSystem(error);
            break;
        }
        default:
            data = RegEncodeString(call.Arg(4));
            break;
    }
    if (Store(call).SetValue(root, call.Arg(1), call.Arg(2), type, data, isVolatile) != kRegOk)
        return call.Fail(1, "SetRegValue failed.");
    return call.Succeed();
}

int DeleteKeyHandler(Call& call) {
    RegRoot root;
    int code;
    if (!RootArg(call, 0, root, code)) return code;
    if (Store(call).DeleteKey(root, call.Arg(1)) != kRegOk) return call.Fail(1, "DeleteRegKey failed.");
    return call.Succeed();
}

int DeleteValueHandler(Call& call) {
    RegRoot root;
    int code;
    if (!RootArg(call, 0, root, code)) return code;
    if (Store(call).DeleteValue(root, call.Arg(1), call.Arg(2)) != kRegOk)
        return call.Fail(1, "DeleteRegValue failed.");
    return call.Succeed();
}

// Depth first below a key whose subkeys are already listed, every descendant before its parent; keys
// that vanish meanwhile are skipped.
void WalkKeys(RegistryStore& store, RegRoot root, const std::string& path,
              const std::vector<std::string>& names, std::vector<std::string>& out) {
    // With path A, subkeys B and C, and D below B, the output is A\B\D, A\B, A\C, A. A script can
    // therefore delete keys in array order without meeting one that still has subkeys.
    for (const std::string& name : names) {
        const std::string child = path.empty() ? name : path + "\\" + name;
        std::vector<std::string> below;
        // A child that cannot be listed is walked as if it had no subkeys. The clear is needed
        // because ListSubkeys may have collected names from one hive before the other failed.
        if (store.ListSubkeys(root, child, below) != kRegOk) below.clear();
        WalkKeys(store, root, child, below, out);
    }
    // The starting key is part of the result, so a key without subkeys gives a count of 1.
    out.push_back(path);
}

int ListKeysHandler(Call& call) {
    RegRoot root;
    int code;
    if (!RootArg(call, 0, root, code)) return code;
    std::string path = TrimSeparators(call.Arg(1));
    std::string array(call.Arg(2));
    ArrayDestroy(call.run.vars, array);
    RegistryStore& store = Store(call);
    std::vector<std::string> names;
    if (int rc = store.ListSubkeys(root, path, names); rc != kRegOk)
        return ListFailure(call, rc, path, "RegEnumKeyEx");
    std::vector<std::string> paths;
    WalkKeys(store, root, path, names, paths);
    return ListResult(call, array, paths);
}

int ListValuesHandler(Call& call) {
    RegRoot root;
    int code;
    if (!RootArg(call, 0, root, code)) return code;
    std::string path = TrimSeparators(call.Arg(1));
    std::string array(call.Arg(2));
    ArrayDestroy(call.run.vars, array);
    std::vector<std::string> names;
    if (int rc = Store(call).ListValues(root, path, names); rc != kRegOk)
        return ListFailure(call, rc, path, "RegEnumValue");
    for (std::string& name : names)
        if (name.empty()) name = "<No Name>";
    return ListResult(call, array, names);
}

// A remote registry has no counterpart here: only names of this machine connect.
bool IsLocalMachine(std::string_view machine) {
    while (!machine.empty() && (machine.front() == '\\' || machine.front() == '/')) machine.remove_prefix(1);
    // Leading slashes are gone by now, so \\localhost compares as localhost. An empty name also
    // means this machine.
    return machine.empty() || machine == "." || EqualNoCase(machine, "localhost") || machine == "127.0.0.1" ||
           machine == "::1" || EqualNoCase(machine, HostName());
}

// A handle is just another way to name a local root: RootArg turns it back into the RegRoot kept
// here and the same store answers. The key argument is checked before the machine name.
int ConnectHandler(Call& call) {
    int keyword = kRegKeywords.Find(call.Arg(1));
    if (keyword != static_cast<int>(RegRoot::LocalMachine) &&
        keyword != static_cast<int>(RegRoot::PerformanceData) && keyword != static_cast<int>(RegRoot::Users))
        return call.Unrecognized(1);
    if (!IsLocalMachine(call.Arg(0))) return call.Fail(kRegBadNetPath, "The network path was not found.");
    RegistryState& state = State(call);
    uintptr_t handle = state.nextHandle++;
    state.remotes[handle] = static_cast<RegRoot>(keyword);
    call.SetResultPtr(handle);
    return call.Succeed();
}

int DisconnectHandler(Call& call) {
    uintptr_t handle = 0;
    RegistryState& state = State(call);
    // erase returns 0 for an unknown handle as well as for one already closed, so a second
    // disconnect with the same handle is an invalid pointer.
    if (!ParsePtr(call.Arg(0), handle) || state.remotes.erase(handle) == 0) return call.InvalidPointer(0);
    return call.Succeed();
}

int KeyExistsHandler(Call& call) {
    RegRoot root;
    int code;
    if (!RootArg(call, 0, root, code)) return code;
    call.SetResultBool(Store(call).KeyExists(root, call.Arg(1)));
    return kContinue;
}

int ValueExistsHandler(Call& call) {
    RegRoot root;
    int code;
    if (!RootArg(call, 0, root, code)) return code;
    call.SetResultBool(Store(call).ValueExists(root, call.Arg(1), call.Arg(2)));
    return kContinue;
}

// The two numbers after each handler agree with the fewest and most arguments it reads: 5 and 6
// for reg.setvalue, whose Arg(5) is optional.
const BuiltinEntry kRegBuiltins[] = {
    {"reg.getvalue", GetValueHandler, 5, 5, 0},       {"reg.getvaluetype", GetValueTypeHandler, 3, 3, 0},
    {"reg.setvalue", SetValueHandler, 5, 6, 0},       {"reg.deletekey", DeleteKeyHandler, 2, 2, 0},
    {"reg.deletevalue", DeleteValueHandler, 3, 3, 0}, {"reg.listkeys", ListKeysHandler, 3, 3, 0},
    {"reg.listvalues", ListValuesHandler, 3, 3, 0},   {"reg.connect", ConnectHandler, 2, 2, 0},
    {"reg.disconnect", DisconnectHandler, 1, 1, 0},   {"reg.keyexists", KeyExistsHandler, 2, 2, 0},
    {"reg.valueexists", ValueExistsHandler, 3, 3, 0},
};

void RegistryInit(RunContext& run) {
    run.SetState(ModuleSlot::Registry, std::make_unique<RegistryState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Registry, kRegBuiltins, RegistryInit}));

}  // namespace

}  // namespace pelk
