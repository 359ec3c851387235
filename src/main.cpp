// Process entry: chooses the run mode, starts the script thread and serves the main loop.
#include <csignal>
#include <cstdio>
#include <thread>

#include "compiler/checker.h"
#include "compiler/compiler.h"
#include "debugger/debugger_main.h"
#include "platform/allocator.h"
#include "platform/files.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "runtime/interpreter.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "storage/exe_package.h"
#include "storage/gizmo_archive.h"

namespace {

int CompileScript(pelk::Run& run, const std::string& scriptName) {
    return pelk::LoadScript(run, scriptName);
}
bool IsGizmo(const std::string& path) {
    return pelk::GizmoIsArchive(path);
}

// Shells and tests rely on it: 0 after a normal end, the termination code after an error, 130 after
// an abort (as for an interrupted command).
int ExitStatus(int code) {
    switch (code) {
        case pelk::kNormalEnd:
            return 0;
        case pelk::kAborted:
            return 130;
        default:
            return code;
    }
}

}  // namespace

int main(int argc, char** argv) {
    pelk::TuneAllocator();
    std::signal(SIGPIPE, SIG_IGN);
    pelk::Startup& startup = pelk::GetStartup();
    startup.exePath = pelk::ExecutablePath();

    std::vector<std::string> given(argv + 1, argv + argc);
    bool check = false;
    if (!pelk::UnpackEmbeddedPackage(startup, given)) {
        // pelk --check script.plk: compile with the includes, list the likely mistakes, run nothing.
        check = !given.empty() && given[0] == "--check";
        if (check) given.erase(given.begin());
        startup.commandLine = pelk::JoinCommandLine(given).substr(0, pelk::kMaxCommandLine);
    }
    startup.argv = pelk::SplitArguments(startup.commandLine, pelk::kMaxArguments);

    pelk::EngineHooks hooks;
    hooks.compile = CompileScript;
    hooks.isGizmo = IsGizmo;
    if (check) {
        if (startup.argv.empty()) {
            std::fputs("usage: pelk --check script.plk\n", stderr);
            return 2;
        }
        hooks.check = pelk::CheckScript;
    }
    if (startup.argv.empty()) return pelk::RunDebugger(startup, hooks);
    int code = pelk::kRuntimeError;
    std::thread scriptThread([&] { code = pelk::RunScript(startup, hooks); });
    pelk::MainQueue::Run();
    scriptThread.join();
    int error;
    if (startup.embedded) pelk::RemoveFile(startup.tempPath, error);
    // The checker's status is 0 or 1; a fatal stop while compiling is a finding too.
    if (check) return code == 0 ? 0 : 1;
    return ExitStatus(code);
}
