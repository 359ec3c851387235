// The script thread: core initialisation, module inits, compilation, execution, the report and the
// clean-ups.
#include <malloc.h>

#include <exception>

#include "platform/main_queue.h"
#include "platform/paths.h"
#include "runtime/debug_hooks.h"
#include "runtime/errors.h"
#include "runtime/interpreter.h"
#include "runtime/run.h"

namespace pelk {

namespace {

// The settings file is named after the program: its extension becomes "ini".
std::string SettingsFileName(const std::string& fileName) {
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos) return fileName + ".ini";
    return fileName.substr(0, dot + 1) + "ini";
}

void CoreInitialise(Run& run, const EngineHooks& hooks) {
    Startup& s = run.startup;
    // A script from standard input or the command line has no file: it runs where it was started.
    const bool fromFile = s.source == ScriptSource::File;
    const std::string script = s.argv.empty() || !fromFile ? std::string() : s.argv[0];
    run.scriptFullPath = fromFile ? FullPath(script) : std::string();
    run.vars.Set("script.path", s.embedded ? s.exePath : run.scriptFullPath);

    const bool isGizmo = fromFile && hooks.isGizmo && hooks.isGizmo(run.scriptFullPath);
    run.vars.Set("gizmo.path", isGizmo ? run.scriptFullPath : std::string());

    std::string packagePath;
    if (s.embedded) ToOsPath(s.packageName, packagePath);
    std::string programName = fromFile ? FileNamePart(s.embedded ? packagePath : run.scriptFullPath) : "pelk";
    // Without a configuration directory there is no settings file (never one under the root).
    const std::string configDir = ConfigDirectory();
    if (!configDir.empty()) run.settingsPath = configDir + "/Pelk/Settings/" + SettingsFileName(programName);

    if (fromFile) {
        run.scriptDirectory = DirectoryPart(s.embedded ? s.exePath : run.scriptFullPath);
        ChangeDirectory(run.scriptDirectory);
    } else {
        run.scriptDirectory = FullPath(".");
    }

    run.vars.Set("pelk.path", s.exePath);
    for (size_t i = 1; i < s.argv.size(); ++i) run.vars.Set("args[" + std::to_string(i - 1) + "]", s.argv[i]);
    run.SetIntVar("args[size]", static_cast<int64_t>(s.argv.size() > 0 ? s.argv.size() - 1 : 0));
    run.vars.Set("t", "\t");
    run.vars.Set("n", "\n");
    run.vars.Set("r", "\r");
    run.vars.Set("<", "\r\n");
    run.vars.Set("crlf", "\r\n");
}

int CompileAndExecute(Run& run, const EngineHooks& hooks) {
    const std::string script = run.startup.argv.empty() ? std::string() : run.startup.argv[0];
    const std::string shown = ProgramName(run.startup);
    if (run.debugger && run.Debugging()) run.debugger->Status("Compiling " + shown + "...");
    int code = hooks.compile ? hooks.compile(run, script) : kCompileError;
    if (hooks.check) return hooks.check(run, code);
    if (code != kContinue) return code;
    if (run.debugger && run.Debugging()) run.debugger->Status("Executing " + shown + "...");
    if (const BuiltinEntry* eventGet = run.registry.Find("event.get")) {
        for (const Instruction& ins : run.program.instructions)
            if (ins.entry == eventGet) run.usesEventGet = true;
    }
    malloc_trim(0);
    run.pc = 0;
    return Execute(run);
}

}  // namespace

int ExitStatus(int code) {
    switch (code) {
        case kNormalEnd:
            return 0;
        case kAborted:
            return 130;
        default:
            return code;
    }
}

int RunScript(Startup& startup, const EngineHooks& hooks, DebugHooks* debugger) {
    int code;
    {
        Run run(startup);
        run.debugger = debugger;
        if (debugger) debugger->AttachRun(&run);
        try {
            CoreInitialise(run, hooks);
            InitModules(run);
            code = CompileAndExecute(run, hooks);
            if (!hooks.check) ReportTermination(run, code);
        } catch (const FatalStop& stop) {
            run.error.text = stop.message;
            code = kRuntimeError;
            ReportTermination(run, code, "Fatal Exception");
        } catch (...) {
            run.error.text = FatalExceptionText(run);
            code = kRuntimeError;
            ReportTermination(run, code, "Fatal Exception");
        }
        try {
            CleanupModules(run);
        } catch (...) {
            // A failing clean-up must not keep the run from ending.
        }
        if (debugger && run.Debugging()) debugger->SourceLine(-1);
        if (debugger) debugger->AttachRun(nullptr);
    }
    // Core clean-up: the run is released; the main loop ends unless a debugger owns the process.
    if (debugger && (startup.runFlags.load() & kRunDebugging))
        debugger->RunEnded();
    else
        MainQueue::Quit();
    return code;
}

}  // namespace pelk
