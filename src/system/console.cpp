// The console: the process's terminal and standard streams. Without a terminal (a program started
// from a desktop) reads give the empty text and writes go to whatever the standard output is.
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/values.h"

namespace pelk {

namespace {

constexpr int kStreams = 3;
constexpr size_t kMaxColors = 256;
constexpr uint16_t kDefaultAttribute = 0x07;  // light grey on black
constexpr int kBreakExitStatus = 130;         // as a shell reports an interrupted command

struct ConsoleState : ModuleState {
    explicit ConsoleState(Startup& s) : startup(s) {}
    Startup& startup;
    bool open = false;
    std::atomic<bool> allowBreak{true};
    int saved[kStreams] = {-1, -1, -1};  // the standard streams as the run found them
    bool redirected[kStreams] = {false, false, false};
    uint16_t attribute = kDefaultAttribute;
    bool colored = false;  // an attribute was sent to the terminal
    std::vector<uint16_t> colorStack;
};

ConsoleState& State(RunContext& run) {
    return run.State<ConsoleState>(ModuleSlot::Console);
}

// Creating a console is only bookkeeping here: the process's terminal and streams are the console.
ConsoleState& EnsureConsole(RunContext& run) {
    ConsoleState& s = State(run);
    if (!s.open) {
        s.open = true;
        s.allowBreak = true;
    }
    return s;
}

// Runs on the signal thread: it only reads flags and asks for the stop.
void OnBreak(ConsoleState& s, BreakSignal signal) {
    Startup& startup = s.startup;
    const uint32_t flags = startup.runFlags.load();
    if (flags & kRunDebugging) {
        StopRun(startup, true);
        return;
    }
    if (signal == BreakSignal::Interrupt && !s.allowBreak) return;
    // A second break while the first stop is still pending means the script does not come back
    // (a blocking native call, say): end the process.
    if (flags & kRunAbort) EndProcessNow(kBreakExitStatus);
    StopRun(startup, true);
}

// Windows console attribute bits (blue 1, green 2, red 4, intensity 8; the same shifted by 4 for the
// background; 0x4000 reverse, 0x8000 underscore) as an SGR sequence.
std::string SgrSequence(uint16_t attribute) {
    auto ansi = [](unsigned bits) { return ((bits & 1) ? 4 : 0) | (bits & 2) | ((bits & 4) ? 1 : 0); };
    const unsigned fg = attribute & 0xF, bg = (attribute >> 4) & 0xF;
    std::string sgr = "\x1b[0;" + std::to_string(((fg & 8) ? 90 : 30) + ansi(fg)) + ";" +
                      std::to_string(((bg & 8) ? 100 : 40) + ansi(bg));
    if (attribute & 0x4000) sgr += ";7";
    if (attribute & 0x8000) sgr += ";4";
    return sgr + "m";
}

// Colours are for a person watching: a redirected output never receives escape sequences.
void ApplyAttribute(ConsoleState& s, uint16_t attribute) {
    s.attribute = attribute;
    if (!IsTerminal(1)) return;
    WriteStream(1, SgrSequence(attribute));
    s.colored = true;
}

bool IsTerminalName(std::string_view path) {
    return path.empty() || EqualNoCase(path, "CONIN$") || EqualNoCase(path, "CONOUT$");
}

int Redirect(Call& call, int stdFd, StreamOpen mode, bool emptyMeansTerminal) {
    ConsoleState& s = EnsureConsole(call.run);
    std::string_view file = call.Arg(0);
    if (file.empty() && !emptyMeansTerminal) return kContinue;  // nothing to open: nothing changes
    if (ReplaceStandardStream(stdFd, IsTerminalName(file) ? std::string() : ToOsPath(file), mode) == 0)
        s.redirected[stdFd] = true;
    return kContinue;
}

void CloseConsole(ConsoleState& s) {
    if (!s.open) return;
    if (s.colored && IsTerminal(1)) WriteStream(1, "\x1b[0m");
    s.colored = false;
    s.attribute = kDefaultAttribute;
    s.colorStack.clear();
    for (int fd = 0; fd < kStreams; ++fd) {
        if (s.redirected[fd]) RestoreStream(s.saved[fd], fd);
        s.redirected[fd] = false;
    }
    s.open = false;
}

int OpenHandler(Call& call) {
    EnsureConsole(call.run);
    if (call.Argc() > 0 && IsTerminal(1)) {
        // Control characters would let a title text send terminal commands of its own.
        std::string title;
        for (char c : call.Arg(0))
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) title += c;
        WriteStream(1, "\x1b]0;" + title + "\x07");
    }
    return kContinue;
}

int CloseHandler(Call& call) {
    CloseConsole(State(call.run));
    return kContinue;
}

int ReadHandler(Call& call) {
    EnsureConsole(call.run);
    std::string line;
    ReadTerminalLine(0, call.run.startup.abortEvent, kMaxText, line);
    call.SetResult(line);
    return kContinue;
}

int WriteHandler(Call& call) {
    EnsureConsole(call.run);
    for (int i = 0; i < call.Argc(); ++i)
        if (int error = WriteStream(1, call.Arg(i))) return call.FailSystem(error);
    return kContinue;
}

int GetCharHandler(Call& call) {
    EnsureConsole(call.run);
    char key;
    if (ReadTerminalKey(0, call.run.startup.abortEvent, key) == ReadStatus::Data)
        call.SetResult(std::string_view(&key, 1));
    else
        call.SetResult("");
    return kContinue;
}

int RedirectInputHandler(Call& call) {
    return Redirect(call, 0, StreamOpen::ExistingReadWrite, true);
}
int RedirectOutputHandler(Call& call) {
    return Redirect(call, 1, StreamOpen::CreateReadWrite, true);
}
int RedirectErrorHandler(Call& call) {
    return Redirect(call, 2, StreamOpen::CreateReadWrite, false);
}

int SpawnHandler(Call& call) {
    EnsureConsole(call.run);
    SpawnRequest request;
    request.argv = SplitCommandLine(call.Arg(0));
    if (!request.argv.empty() && request.argv[0].find('\\') != std::string::npos)
        request.argv[0] = ToOsPath(request.argv[0]);
    request.env = CopyEnvironment();
    std::shared_ptr<ProcessRecord> child;
    if (int error = SpawnProcess(request, child)) {
        call.run.SetIntVar("exitcode", 1);
        return call.FailSystem(error);
    }
    // On a stop request the child is left to run; the reaper collects it.
    if (!child->Wait(call.run.startup.abortEvent)) return kContinue;
    call.run.SetIntVar("exitcode", child->ExitCode());
    return call.Succeed();
}

int ClearHandler(Call& call) {
    EnsureConsole(call.run);
    if (IsTerminal(1)) WriteStream(1, "\x1b[H\x1b[2J\x1b[3J");
    return kContinue;
}

int PushColorHandler(Call& call) {
    ConsoleState& s = EnsureConsole(call.run);
    if (s.colorStack.size() < kMaxColors) s.colorStack.push_back(s.attribute);
    return kContinue;
}

int PopColorHandler(Call& call) {
    ConsoleState& s = State(call.run);
    if (s.colorStack.empty()) return kContinue;
    uint16_t attribute = s.colorStack.back();
    s.colorStack.pop_back();
    ApplyAttribute(s, attribute);
    return kContinue;
}

int SetColorHandler(Call& call) {
    int32_t attribute;
    int code;
    if (!call.IntArg(0, attribute, code)) return code;
    ApplyAttribute(State(call.run), static_cast<uint16_t>(attribute));
    return kContinue;
}

int AllowBreakHandler(Call& call) {
    State(call.run).allowBreak = !IsFalse(call.Arg(0));
    return kContinue;
}

const BuiltinEntry kConsoleBuiltins[] = {
    {"console.open", OpenHandler, 0, 1, 0},
    {"console.close", CloseHandler, 0, 0, 0},
    {"console.read", ReadHandler, 0, 0, 0},
    {"console.write", WriteHandler, 1, 16, 0},
    {"console.getchar", GetCharHandler, 0, 0, 0},
    {"console.get", GetCharHandler, 0, 0, 0},
    {"console.redirectinput", RedirectInputHandler, 1, 1, 0},
    {"console.redirectoutput", RedirectOutputHandler, 1, 1, 0},
    {"console.redirecterror", RedirectErrorHandler, 1, 1, 0},
    {"console.spawn", SpawnHandler, 1, 1, 0},
    {"console.clear", ClearHandler, 0, 0, 0},
    {"console.pushcolor", PushColorHandler, 0, 0, 0},
    {"console.popcolor", PopColorHandler, 0, 0, 0},
    {"console.setcolor", SetColorHandler, 1, 1, 0},
    {"console.allowbreak", AllowBreakHandler, 1, 1, 0},
};

void ConsoleInit(RunContext& run) {
    auto state = std::make_unique<ConsoleState>(run.startup);
    for (int fd = 0; fd < kStreams; ++fd) state->saved[fd] = SaveStream(fd);
    ConsoleState* s = state.get();
    run.SetState(ModuleSlot::Console, std::move(state));
    SetBreakHandler([s](BreakSignal signal) { OnBreak(*s, signal); });
}

void ConsoleCleanup(RunContext& run) {
    ConsoleState* s = run.FindState<ConsoleState>(ModuleSlot::Console);
    if (!s) return;
    // After this no signal reaches the state, which the run is about to destroy.
    SetBreakHandler(nullptr);
    CloseConsole(*s);
    for (int& fd : s->saved) {
        CloseStream(fd);
        fd = -1;
    }
}

PELK_MODULE((ModuleDef{ModuleSlot::Console, kConsoleBuiltins, ConsoleInit, ConsoleCleanup}));

}  // namespace

}  // namespace pelk
