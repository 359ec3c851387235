// The settings file (INI) of the program or any other INI file, and the process environment.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "runtime/call.h"
#include "runtime/ini.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "storage/files_module.h"
#include "storage/ini_files.h"

namespace pelk {

namespace {

// 64 MiB, the most that ReadIni asks for, so that a wrong path to a huge file does not fill
// memory.
constexpr size_t kMaxSettingsFile = 64u << 20;
constexpr size_t kMaxListedNames = 65024;  // bytes of names, each with its terminator

// The INI file argument i names, else the program's settings file; false after the report.
bool SettingsFile(Call& call, int i, std::string& path, bool forWriting, int& code) {
    // A file named by the script is used as it stands, and its parent directories are not created.
    // Only the program's own settings file gets that service below.
    if (call.Argc() > i) return OsPathArg(call, i, path, code);
    path = call.run.settingsPath;
    if (path.empty()) {
        // No home directory means no settings file; never one under the root instead.
        if (!forWriting) return true;
        code = call.FailSystem(ENOENT);
        return false;
    }
    // Reading creates nothing. Before a write the missing directories are made with mode 0700, so
    // other users cannot look into them.
    if (forWriting && !MakeDirectories(DirectoryPart(path), 0700)) {
        const int error = LastSystemError();
        // A system error of 0 would report a failure with no cause, so EACCES stands in for it.
        code = call.FailSystem(error ? error : EACCES);
        return false;
    }
    return true;
}

struct SettingsState : ModuleState {
    IniFiles files;
};

IniFiles& Inis(RunContext& run) {
    auto* state = run.FindState<SettingsState>(ModuleSlot::Settings);
    if (!state) {
        auto made = std::make_unique<SettingsState>();
        state = made.get();
        run.SetState(ModuleSlot::Settings, std::move(made));
    }
    return state->files;
}

// Valid until the next read.
const IniText& ReadIni(RunContext& run, const std::string& path) {
    return Inis(run).Read(path, SystemClockNs(), kMaxSettingsFile);
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Texts that would change other lines of the file are refused: a line break anywhere, '=' in a key,
// ']' in a section name.
bool Forging(std::string_view section, std::string_view key, std::string_view value) {
    // For example, the value `1`, a line break and `[other]` would open a new section, and the key
    // `a=b` with value `c` would give the line `a=b=c`, where the end of the key is lost.
    return HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
           section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos;
}

int Rewrite(Call& call, const std::string& path, const std::function<bool(IniText&)>& edit) {
    int error = 0;
    bool ok = RewriteFileLocked(
        path,
        [&](std::string& text) {
            IniText ini = IniText::Parse(text);
            if (!edit(ini)) return false;
            text = ini.Serialize();
            return true;
        },
        error);
    Inis(call.run).Forget(path);
    if (!ok) return call.FailSystem(error);
    return call.Succeed();
}

int GetHandler(Call& call) {
    std::string path;
    int code;
    if (!SettingsFile(call, 3, path, false, code)) return code;
    std::optional<std::string> value = ReadIni(call.run, path).Get(call.Arg(0), call.Arg(1));
    if (!value) {
        if (call.Argc() > 2)
            call.SetResult(call.Arg(2));
        else
            call.SetNoValue();
    } else if (value->empty() && call.Argc() < 3) {
        call.SetNoValue();
    } else {
        call.SetResult(*value);
    }
    return call.Succeed();
}

int PutHandler(Call& call) {
    // Checked before SettingsFile, so a refused call does not create the settings directory
    // either.
    if (Forging(call.Arg(0), call.Arg(1), call.Arg(2))) return call.FailSystem(EINVAL);
    std::string path;
    int code;
    if (!SettingsFile(call, 3, path, true, code)) return code;
    const std::string section(call.Arg(0)), key(call.Arg(1)), value(call.Arg(2));
    return Rewrite(call, path, [&](IniText& ini) {
        ini.Set(section, key, value);
        return true;
    });
}

int ListHandler(Call& call) {
    std::string path;
    int code;
    if (!SettingsFile(call, 2, path, false, code)) return code;
    const IniText& ini = ReadIni(call.run, path);
    std::vector<std::string> names = call.Arg(0).empty() ? ini.Sections() : ini.Keys(call.Arg(0));
    ArrayDestroy(call.run.vars, call.Arg(1));
    size_t bytes = 0, listed = 0;
    for (const std::string& name : names) {
        bytes += name.size() + 1;
        if (bytes > kMaxListedNames) break;
        ArrayAppend(call.run.vars, call.Arg(1), name);
        ++listed;
    }
    call.SetResultInt(static_cast<int64_t>(listed));
    return call.Succeed();
}

int DeleteHandler(Call& call) {
    std::string path;
    int code;
    // Asks for the path as a reader would, so deleting from a settings file that does not exist
    // creates no directories.
    if (!SettingsFile(call, 2, path, false, code)) return code;
    if (path.empty()) return call.Succeed();
    FileStatus status;
    int error;
    // Nothing can be deleted from a missing file, so the call succeeds here and does not go on to
    // rewrite, and perhaps create, it.
    if (!StatPath(path, status, error)) return error == ENOENT ? call.Succeed() : call.FailSystem(error);
    const std::string section(call.Arg(0)), key(call.Arg(1));
    // An empty key removes the whole section with all its keys.
    return Rewrite(call, path, [&](IniText& ini) {
        if (key.empty())
            ini.DeleteSection(section);
        else
            ini.DeleteKey(section, key);
        return true;
    });
}

int EnvGetHandler(Call& call) {
    std::optional<std::string> value = GetEnvironmentVariable(call.Arg(0));
    // A value longer than kMaxText is reported as no value instead of being cut short; one of
    // exactly kMaxText bytes still passes.
    if (!value || value->size() + 1 > kMaxText + 1)
        call.SetNoValue();
    else
        call.SetResult(*value);
    return kContinue;
}

int EnvSetHandler(Call& call) {
    SetEnvironmentVariable(call.Arg(0), call.Arg(1));
    return kContinue;
}

const BuiltinEntry kSettingsBuiltins[] = {
    {"setting.get", GetHandler, 2, 4, 0},   {"setting.put", PutHandler, 3, 4, 0},
    {"setting.list", ListHandler, 2, 3, 0}, {"setting.delete", DeleteHandler, 2, 3, 0},
    {"env.get", EnvGetHandler, 1, 1, 0},    {"env.set", EnvSetHandler, 2, 2, 0},
};

const ModuleDef kSettingsModule{ModuleSlot::Settings, kSettingsBuiltins};
PELK_MODULE(kSettingsModule);

}  // namespace

}  // namespace pelk
