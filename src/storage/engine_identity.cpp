// The engine's identity: new engines started on scripts, stand-alone executables made from packages,
// the process id, the version and the settings file.
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/version.h"
#include "storage/exe_package.h"
#include "system/registry_store.h"

namespace pelk {

namespace {

// The engine to start or copy: the one named, else this executable unless it is a made one, else the
// engine registered to open scripts.
bool FindEngine(Call& call, int engineArg, std::string& engine) {
    if (call.Argc() > engineArg) {
        engine = ToOsPath(call.Arg(engineArg).substr(0, 259));
        return !engine.empty();
    }
    if (!call.run.startup.embedded) {
        engine = call.run.startup.exePath;
        return !engine.empty();
    }
    std::string command;
    if (!RegReadString(RegRoot::ClassesRoot, "Pelk.PelkEngine.1\\shell\\open\\command", "", command) ||
        command.empty() || command[0] != '"')
        return false;
    size_t close = command.find('"', 1);
    if (close == std::string::npos) return false;
    engine = command.substr(1, close - 1);
    return true;
}

int PelkHandler(Call& call) {
    std::string engine;
    if (!FindEngine(call, 1, engine)) return call.Fail(1, "Unable to locate Pelk executable file.");
    SpawnRequest request;
    request.argv = {engine, std::string(call.Arg(0))};
    request.env = CopyEnvironment();
    std::shared_ptr<ProcessRecord> process;
    if (int error = SpawnProcess(request, process)) {
        call.SetNoValue();
        return call.FailSystem(error);
    }
    call.SetResultInt(process->Pid());
    return call.Succeed();
}

int PelkMakeHandler(Call& call) {
    std::string engine;
    if (!FindEngine(call, 2, engine)) return call.Fail(1, "Unable to locate Pelk executable file.");
    if (!MakeExecutable(engine, ToOsPath(call.Arg(1)), ToOsPath(call.Arg(0)))) return call.Fail(1, "MakeExe error.");
    return call.Succeed();
}

int PelkPidHandler(Call& call) {
    call.SetResultInt(CurrentProcessId());
    return kContinue;
}

int PelkVersionHandler(Call& call) {
    call.SetResult(kEngineVersion);
    return kContinue;
}

int PelkSettingsHandler(Call& call) {
    call.SetResult(call.run.settingsPath);
    return kContinue;
}

const BuiltinEntry kEngineBuiltins[] = {
    {"pelk", PelkHandler, 1, 2, 0},
    {"pelk.make", PelkMakeHandler, 2, 3, 0},
    {"pelk.pid", PelkPidHandler, 0, 0, 0},
    {"pelk.version", PelkVersionHandler, 0, 0, 0},
    {"pelk.settings", PelkSettingsHandler, 0, 0, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Settings, kEngineBuiltins}));

}  // namespace

}  // namespace pelk
