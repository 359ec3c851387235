// Process entry: chooses the run mode, starts the script thread and serves the main loop.
#include <csignal>
#include <thread>

#include "compiler/checker.h"
#include "compiler/compiler.h"
#include "debugger/debugger_main.h"
#include "editor/debug_adapter.h"
#include "editor/language_server.h"
#include "platform/allocator.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "runtime/engine_options.h"
#include "runtime/interpreter.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "runtime/version.h"
#include "storage/exe_package.h"
#include "storage/gizmo_archive.h"

namespace {

// Differs from the 0 and 1 that a check returns, so a caller can tell a bad command line from a
// script with findings.
constexpr int kUsageStatus = 2;

// Handed over through EngineHooks together with IsGizmo, so a plain run, the debugger and the
// debug adapter load scripts by the same route.
int CompileScript(pelk::Run& run, const std::string& scriptName) {
    return pelk::LoadScript(run, scriptName);
}
bool IsGizmo(const std::string& path) {
    return pelk::GizmoIsArchive(path);
}

// Matters when no script is given, as the debugger then opens. A variable that is set but empty
// counts as absent, so an empty DISPLAY without WAYLAND_DISPLAY gives false.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const std::optional<std::string> value = pelk::GetEnvironmentVariable(name);
        if (value && !value->empty()) return true;
    }
    return false;
}

// The error and the usage text leave in one write to standard error; with an empty error the usage
// text stands alone. Callers return the status straight from main.
int Usage(const std::string& program, const std::string& error) {
    std::string text = error.empty() ? std::string() : program + ": " + error + "\n";
    pelk::WriteStream(2, text + pelk::UsageText(program));
    return kUsageStatus;
}

// The script and its arguments as the script sees them: split again by the Windows engine's rules
// (scripts rely on a comma separating), with the name reports give a script that is not a file.
void SetScript(pelk::Startup& startup, const pelk::EngineOptions& options) {
    startup.source = options.source;
    startup.scriptText = options.text;
    startup.verbose = options.verbose;
    startup.check = options.check;
    // The cut comes before the split, so argv holds only what commandLine still contains; text
    // past kMaxCommandLine is lost to both.
    startup.commandLine = pelk::JoinCommandLine(options.scriptArgs).substr(0, pelk::kMaxCommandLine);
    if (options.source == pelk::ScriptSource::File) {
        startup.argv = pelk::SplitArguments(startup.commandLine, pelk::kMaxArguments);
        return;
    }
    // One place fewer than for a file, because the name inserted below takes the first one and the
    // total must stay within kMaxArguments.
    startup.argv = pelk::SplitArguments(startup.commandLine, pelk::kMaxArguments - 1);
    startup.argv.insert(startup.argv.begin(),
                        options.source == pelk::ScriptSource::Text ? "<command line>" : "<stdin>");
}

}  // namespace

int main(int argc, char** argv) {
    pelk::TuneAllocator();
    // Writing to a pipe or socket whose reader has gone would otherwise end the process; with the
    // signal ignored the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    pelk::Startup& startup = pelk::GetStartup();
    startup.exePath = pelk::ExecutablePath();
    startup.invokedAs = argc > 0 ? argv[0] : "pelk";

    std::vector<std::string> given(argv + 1, argv + argc);
    // A made executable's arguments all belong to its program: it has no options of its own.
    if (!pelk::UnpackEmbeddedPackage(startup, given)) {
        const std::string program = pelk::FileNamePart(startup.invokedAs);
        const pelk::EngineOptions options = pelk::ParseEngineOptions(given, pelk::IsPipeOrFile(0));
        // Run is the one action that leaves the switch; the others return from main, so the script
        // thread below is not started for them.
        switch (options.action) {
            case pelk::EngineAction::Help:
                pelk::WriteStream(1, pelk::UsageText(program));
                return 0;
            case pelk::EngineAction::Version:
                pelk::WriteStream(1, std::string("pelk ") + pelk::kEngineVersion + "\n");
                return 0;
            case pelk::EngineAction::LanguageServer:
                return pelk::RunLanguageServer();
            case pelk::EngineAction::UsageError:
                return Usage(program, options.error);
            case pelk::EngineAction::DebugAdapter:
                return pelk::RunDebugAdapter(startup, pelk::EngineHooks{CompileScript, IsGizmo});
            case pelk::EngineAction::NoScript:
                // Tested before the display, so a check on a machine without one is told about the
                // missing script.
                if (options.check) return Usage(program, "--check needs a script");
                if (!HasDisplay()) return Usage(program, "no script given and no display for the debugger");
                return pelk::RunDebugger(startup, pelk::EngineHooks{CompileScript, IsGizmo});
            case pelk::EngineAction::Run:
                SetScript(startup, options);
                break;
        }
    } else {
        startup.argv = pelk::SplitArguments(startup.commandLine, pelk::kMaxArguments);
    }
    // Catches a file script whose command line splits to nothing; text and standard input have at
    // least their inserted name.
    if (startup.argv.empty()) return Usage(pelk::FileNamePart(startup.invokedAs), "no script given");

    pelk::EngineHooks hooks{CompileScript, IsGizmo};
    if (startup.check) hooks.check = pelk::CheckScript;
    // Written by the script thread and read after the join, which orders the two accesses without
    // a lock.
    int code = pelk::kRuntimeError;
    // The lambda refers to locals of main, so main must not return before the join.
    std::thread scriptThread([&] { code = pelk::RunScript(startup, hooks); });
    pelk::MainQueue::Run();
    scriptThread.join();
    int error;
    // The temporary file goes after the join, since the script thread may use it until then. A
    // failed removal does not change the exit status.
    if (startup.embedded) pelk::RemoveFile(startup.tempPath, error);
    // The checker's status is 0 or 1; a fatal stop while compiling is a finding too.
    if (startup.check) return code == 0 ? 0 : 1;
    return pelk::ExitStatus(code);
}
