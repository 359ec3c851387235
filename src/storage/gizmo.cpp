// The gizmo builtins: archives built, inspected and unpacked by scripts, and the source of scripts
// while a gizmo runs.
#include <map>

#include "compiler/compiler.h"
#include "library/dates.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/interpreter.h"
#include "runtime/module_table.h"
#include "storage/files_module.h"
#include "storage/gizmo_archive.h"

namespace pelk {

namespace {

// An entry lives from the first step of an enumeration until that enumeration ends, fails or is
// stopped.
struct GizmoState : ModuleState {
    // An enumeration's place (the next entry's offset), by the callback's hidden state name.
    std::map<std::string, uint64_t> enumerations;
};

// A header time as the callback receives it: the date text in local time or UTC.
std::string FileTimeText(RunContext& run, uint64_t fileTime) {
    DateRecord date;
    if (!DateFromUnixNs(run, FileTimeToUnixNs(fileTime), date)) return {};
    return DateText(date);
}

std::string RunningGizmo(RunContext& run) {
    const char* path = run.vars.Get("gizmo.path");
    return path ? path : "";
}

// An empty argument asks whether a gizmo is running. Otherwise the test is for a non-directory at
// the path, whose contents are not read.
int GizmoExistsHandler(Call& call) {
    if (call.Arg(0).empty()) {
        call.SetResultBool(!RunningGizmo(call.run).empty());
        return kContinue;
    }
    int error;
    FileStatus status;
    call.SetResultBool(StatPath(ToOsPath(call.Arg(0)), status, error) && !status.isDirectory);
    return kContinue;
}

int GizmoAddHandler(Call& call) {
    // Without a third argument the member is named by the source path as the script wrote it, not
    // by its OS form.
    std::string member(call.Argc() > 2 ? call.Arg(2) : call.Arg(1));
    if (!GizmoAdd(ToOsPath(call.Arg(0)), ToOsPath(call.Arg(1)), member))
        return call.Fail(1, "Unable to update gizmo file.");
    return call.Succeed();
}

int GizmoExtractHandler(Call& call) {
    std::string gizmo = call.Arg(0).empty() ? RunningGizmo(call.run) : ToOsPath(call.Arg(0));
    std::string member(call.Arg(1));
    std::string destination;
    if (call.Argc() > 2) {
        destination = ToOsPath(call.Arg(2));
    } else {
        // A member name from a foreign archive must not write outside the current directory.
        if (!IsContainedMemberName(member)) return call.Fail(1, "Unable to access gizmo file.");
        destination = ToOsPath(member);
    }
    if (gizmo.empty() || !GizmoExtract(gizmo, member, destination))
        return call.Fail(1, "Unable to access gizmo file.");
    return call.Succeed();
}

// GizmoDelete drops every entry whose name matches, ignoring case; matching none also succeeds.
int GizmoDeleteHandler(Call& call) {
    if (!GizmoDelete(ToOsPath(call.Arg(0)), std::string(call.Arg(1))))
        return call.Fail(1, "Unable to update gizmo file.");
    return call.Succeed();
}

int GizmoEnumHandler(Call& call) {
    RunContext& run = call.run;
    GizmoState& state = run.State<GizmoState>(ModuleSlot::Gizmo);
    const std::string key = CallbackStateName(call, "enumgizmo", "offset");
    const std::string path = ToOsPath(call.Arg(0));
    bool failed = false;
    int code = EnumerateWithCallback(call, "enumgizmo", 1, [&](int index) {
        GizmoScanner scan;
        if (!scan.Open(path)) {
            failed = index == 0;
            state.enumerations.erase(key);
            return false;
        }
        auto place = state.enumerations.find(key);
        if (index > 0 && place != state.enumerations.end()) scan.Seek(place->second);
        GizmoEntry entry;
        if (!scan.Next(entry)) {
            state.enumerations.erase(key);
            return false;
        }
        state.enumerations[key] = scan.Position();
        run.ParamPush(entry.name);
        run.ParamPushInt(entry.size);
        run.ParamPush(AttributeLetters(entry.attributes));
        run.ParamPush(FileTimeText(run, entry.modified));
        run.ParamPush(FileTimeText(run, entry.accessed));
        run.ParamPush(FileTimeText(run, entry.created));
        char checksum[16];
        std::snprintf(checksum, sizeof checksum, "%08X", entry.checksum);
        run.ParamPush(checksum);
        return true;
    });
    if (code != kContinue) {
        state.enumerations.erase(key);
        return code;
    }
    if (failed) return call.Fail(1, "Unable to process the gizmo file.");
    return kContinue;
}

bool FindMainScriptSource(RunContext&, const std::string& gizmo, std::string& member) {
    return GizmoFindMainScript(gizmo, member);
}

bool LoadMemberSource(RunContext&, const std::string& gizmo, const std::string& member, std::string& bytes) {
    return GizmoLoadMember(gizmo, member, bytes);
}

// Both gizmo.enum and gizmo.list run the same handler and so share its "enumgizmo" state naming.
const BuiltinEntry kGizmoBuiltins[] = {
    {"gizmo.exists", GizmoExistsHandler, 1, 1, 0},   {"gizmo.add", GizmoAddHandler, 2, 3, 0},
    {"gizmo.extract", GizmoExtractHandler, 2, 3, 0}, {"gizmo.delete", GizmoDeleteHandler, 2, 2, 0},
    {"gizmo.enum", GizmoEnumHandler, 2, 2, 0},       {"gizmo.list", GizmoEnumHandler, 2, 2, 0},
};

void GizmoInit(RunContext& run) {
    run.SetState(ModuleSlot::Gizmo, std::make_unique<GizmoState>());
    SetGizmoScriptSource(run, GizmoScriptSource{FindMainScriptSource, LoadMemberSource});
}

PELK_MODULE((ModuleDef{ModuleSlot::Gizmo, kGizmoBuiltins, GizmoInit}));

}  // namespace

}  // namespace pelk
