// Processes: starting programs (also under another account), waiting for them, process handles, and
// what the system tells about any process. No command line ever goes through a shell.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/x11_desktop.h"
#include "runtime/call.h"
#include "runtime/interpreter.h"
#include "runtime/module_table.h"
#include "runtime/values.h"
#include "system/desktop.h"

namespace pelk {

namespace {

constexpr size_t kMaxAccountText = 259;
constexpr size_t kMaxCommandText = 519;
constexpr size_t kMaxWindowText = 259;  // a window text read into 260 bytes

struct ProcessesState : ModuleState {
    // Handles given to scripts name entries of this table, never addresses.
    std::map<uintptr_t, std::shared_ptr<ProcessRecord>> handles;
    // Counts up and is never set back, so a released handle is not given out again during the run.
    uintptr_t nextHandle = 0x10000;
    // Snapshots of running enumerations, by their hidden state name.
    std::map<std::string, std::vector<ApplicationEntry>> snapshots;

    // The table shares ownership of the record until kill or release erases the entry.
    uintptr_t Add(std::shared_ptr<ProcessRecord> record) {
        uintptr_t handle = nextHandle++;
        handles[handle] = std::move(record);
        return handle;
    }
};

ProcessesState& State(RunContext& run) {
    return run.State<ProcessesState>(ModuleSlot::Processes);
}

// Start acts on the handle, pid, wait and nowait options. The others are recognised so that they
// are not taken for a working directory.
enum Option {
    kHandle = 0,
    kPid = 1,
    kNormal = 2,
    kMinimize = 3,
    kMaximize = 4,
    kHide = 5,
    kSeparate = 6,
    kShared = 7,
    kWait = 8,
    kNoWait = 9
};

const KeywordTable kProcessKeywords{
    {"handle", kHandle},      {"pid", kPid},           {"normal", kNormal},      {"minimize", kMinimize},
    {"minimized", kMinimize}, {"maximize", kMaximize}, {"maximized", kMaximize}, {"hide", kHide},
    {"hidden", kHide},        {"separate", kSeparate}, {"shared", kShared},      {"wait", kWait},
    {"nowait", kNoWait}};

// A process named by a handle of this module or by an id.
struct Target {
    uintptr_t handle = 0;
    std::shared_ptr<ProcessRecord> record;  // set for a handle
    int32_t pid = 0;
};

// False when the text is a handle this module did not give out (or gave and took back), or no number.
bool ResolveTarget(Call& call, int i, Target& target) {
    uintptr_t handle;
    // The form of the text decides. What parses as a handle is never tried as an id, so a stale
    // handle fails instead of reaching some unrelated process.
    if (ParsePtr(call.Arg(i), handle)) {
        ProcessesState& s = State(call.run);
        auto found = s.handles.find(handle);
        if (found == s.handles.end()) return false;
        target.handle = handle;
        // A shared reference, so the record outlives the table entry when KillHandler erases it.
        target.record = found->second;
        target.pid = found->second->Pid();
        return true;
    }
    return ParseInt(call.Arg(i), target.pid);
}

// Starts the program of argument `first` with the options after it; the result as the option says.
int Start(Call& call, int first, const UserAccount* user) {
    // The id is the result unless an option says otherwise. Among several such options the last
    // one counts, and nowait means the id again.
    int result = kPid;
    SpawnRequest request;
    for (int i = first + 1; i < call.Argc(); ++i) {
        int option = kProcessKeywords.Find(call.Arg(i));
        if (option == kHandle || option == kPid || option == kWait || option == kNoWait)
            result = option == kNoWait ? kPid : option;
        else if (option < 0 && !call.Arg(i).empty())
            request.directory = ToOsPath(call.Arg(i).substr(0, kMaxAccountText));
        // Window states and virtual machines mean nothing to a Linux program.
    }
    // Split into arguments here, since no shell will do it. The length limit comes first, so a
    // long command under another account can lose its end.
    request.argv =
        SplitCommandLine(call.Arg(first).substr(0, user ? kMaxCommandText : std::string_view::npos));
    if (!request.argv.empty() && request.argv[0].find('\\') != std::string::npos)
        request.argv[0] = ToOsPath(request.argv[0]);
    request.env = CopyEnvironment();
    if (user) {
        // The caller's values must go before the account's are added, or the program would find
        // two entries for the same name.
        std::erase_if(request.env, [](const std::string& e) {
            for (const char* name : {"HOME=", "USER=", "LOGNAME=", "SHELL="})
                if (e.starts_with(name)) return true;
            return false;
        });
        request.env.push_back("HOME=" + user->home);
        request.env.push_back("USER=" + user->name);
        request.env.push_back("LOGNAME=" + user->name);
        request.env.push_back("SHELL=" + user->shell);
        // Only a pointer is stored, so the account must live until SpawnProcess returns;
        // RunAsHandler keeps it in a local variable across the call.
        request.user = user;
    }
    std::shared_ptr<ProcessRecord> child;
    if (int error = SpawnProcess(request, child)) {
        call.SetNoValue();
        return call.FailSystem(error);
    }
    switch (result) {
        case kWait:
            if (!child->Wait(call.run.startup.abortEvent))
                return kContinue;  // stopped: the reaper collects it
            call.SetResultInt(child->ExitCode());
            break;
        case kHandle:
            // The table takes over the record, so later calls can ask about the process or kill it
            // by its handle.
            call.SetResultPtr(State(call.run).Add(std::move(child)));
            break;
        default:
            call.SetResultInt(child->Pid());
            break;
    }
    return call.Succeed();
}

int SpawnHandler(Call& call) {
    return Start(call, 0, nullptr);
}

// Overwrites a secret before its memory is released.
void Wipe(std::string& secret) {
    // Without volatile the writes could be optimized away, as nothing reads the string afterwards.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

// The order matters: root rights first, then the account, then its password, and a program is
// started only when all three hold. Program and options begin at argument 3.
int RunAsHandler(Call& call) {
    call.SetNoValue();
    if (!RunningAsRoot()) return call.FailSystem(EPERM);
    UserAccount account;
    std::string user(call.Arg(0).substr(0, kMaxAccountText));
    if (int error = FindUserAccount(user, account)) return call.FailSystem(error);
    std::string password(call.Arg(2).substr(0, kMaxAccountText)), message;
    int error = AuthenticateUser(account.name, password, message);
    // Done before the error is looked at, so this copy is overwritten on both outcomes.
    Wipe(password);
    if (error) return call.Fail(error, message);
    return Start(call, 3, &account);
}

int CloseHandler(Call& call) {
    X11Window window;
    // Shared by the search and the close. A plain "No window matches." adds nothing to the
    // message; other texts are appended to it.
    std::string error;
    if (!FindTopLevelWindow(call.Arg(0), call.Arg(1), false, window, error) || !X11CloseWindow(window, error))
        return call.Fail(1, error == "No window matches." ? "FindWindow failed." : "FindWindow failed. " + error);
    return call.Succeed();
}

int KillHandler(Call& call) {
    Target target;
    if (!ResolveTarget(call, 0, target))
        return call.SyntaxError("Invalid process handle or ID '%s'.", call.Arg(0));
    int error;
    if (target.record) {
        error = target.record->Kill();
        // The handle is given up even when the kill failed, so a second kill with it is a syntax
        // error.
        State(call.run).handles.erase(target.handle);
    } else {
        error = KillProcessById(target.pid);
    }
    if (error) return call.Fail(1, "OpenProcess failed.");
    return call.Succeed();
}

int RunningHandler(Call& call) {
    Target target;
    if (!ResolveTarget(call, 0, target))
        return call.SyntaxError("Invalid process handle or ID '%s'.", call.Arg(0));
    bool running;
    // A handle asks its own record, which stays right after the process ended; an id asks the
    // system, where a failed look-up is an error and not "false".
    if (target.record)
        running = !target.record->Ended();
    else if (ProcessStatus(target.pid, running) != 0)
        return call.Fail(1, "OpenProcess failed.");
    call.SetResultBool(running);
    return call.Succeed();
}

int ReleaseHandler(Call& call) {
    uintptr_t handle;
    // Takes the handle out of the table and sends the process nothing. Releasing it twice fails,
    // because the second erase finds no entry.
    ProcessesState& s = State(call.run);
    if (!ParsePtr(call.Arg(0), handle) || !s.handles.erase(handle))
        return call.SyntaxError("Invalid process handle '%s'.", call.Arg(0));
    return call.Succeed();
}

int InvalidTarget(Call& call) {
    return call.SyntaxError("Invalid process handle or identifier '%s'.", call.Arg(0));
}

// Reports a failed query; false when it succeeded. An ended process's id may already name another
// process, so a handle to it answers nothing.
bool QueryFailed(Call& call, const Target& target, int error, const char* failure, int& code) {
    // Looked at after the query, whose result is passed in as error. A process that ended while it
    // ran is therefore caught too, and its answer is dropped even if the query succeeded.
    const bool ended = target.record && target.record->Ended();
    if (!error && !ended) return false;
    // A plain id that names no process gives the open error; other failures, and handles to ended
    // processes, give the caller's text.
    code = call.Fail(1, error == ESRCH && !ended ? "OpenProcess error." : failure);
    return true;
}

int GetPathHandler(Call& call) {
    Target target;
    if (!ResolveTarget(call, 0, target)) return InvalidTarget(call);
    std::string path;
    int code;
    call.SetNoValue();
    if (QueryFailed(call, target, ProcessExecutablePath(target.pid, path), "GetProcessPath error.", code))
        return code;
    call.SetResult(path);
    return call.Succeed();
}

int GetAffinityHandler(Call& call) {
    Target target;
    if (!ResolveTarget(call, 0, target)) return InvalidTarget(call);
    uint64_t mask = 0;
    int code;
    call.SetNoValue();
    if (QueryFailed(call, target, GetProcessAffinity(target.pid, mask), "GetProcessAffinityMask error.",
                    code))
        return code;
    // Sent as decimal text, which holds the full unsigned 64 bits. Bit n stands for processor n,
    // so processors 0 and 2 give "5".
    call.SetResult(std::to_string(mask));
    return call.Succeed();
}

int SetAffinityHandler(Call& call) {
    Target target;
    if (!ResolveTarget(call, 0, target)) return InvalidTarget(call);
    int32_t mask;
    int code;
    if (!call.IntArg(1, mask, code)) return code;
    // The cast keeps the bits of a negative number: -1 becomes 4294967295, the lowest 32
    // processors.
    if (QueryFailed(call, target, SetProcessAffinity(target.pid, static_cast<uint32_t>(mask)),
                    "SetProcessAffinityMask error.", code))
        return code;
    return call.Succeed();
}

// The top-level windows of the X server (class, title as a 260-byte buffer takes it, process); without
// a reachable server, the user's processes (command name, command line, id) stand in for them.
std::vector<ApplicationEntry> TopLevelApplications() {
    std::vector<TopLevelWindow> windows;
    std::string error;
    if (!X11ListWindows(windows, error)) return ListApplications();
    std::vector<ApplicationEntry> apps;
    for (TopLevelWindow& w : windows) {
        if (w.title.size() > kMaxWindowText) w.title.resize(kMaxWindowText);
        apps.push_back({std::move(w.className), std::move(w.title), w.pid});
    }
    return apps;
}

int EnumAppsHandler(Call& call) {
    ProcessesState& s = State(call.run);
    // Named before the call: entering the callback deepens the call stack the names are built from.
    const std::string listName = CallbackStateName(call, "enumapps", "ilist");
    const std::string indexName = CallbackStateName(call, "enumapps", "index");
    if (!call.run.vars.Get(indexName)) {
        std::vector<ApplicationEntry> apps = TopLevelApplications();
        // Only the engine's script windows carry this class.
        if (call.Argc() > 1 && !IsFalse(call.Arg(1)))
            std::erase_if(apps,
                          [](const ApplicationEntry& a) { return !StartsWithNoCase(a.name, "PelkGizmo_"); });
        s.snapshots[listName] = std::move(apps);
    }
    const std::vector<ApplicationEntry>& apps = s.snapshots[listName];
    int code = EnumerateWithCallback(call, "enumapps", 0, [&](int index) {
        if (index < 0 || static_cast<size_t>(index) >= apps.size()) return false;
        const ApplicationEntry& app = apps[static_cast<size_t>(index)];
        call.run.ParamPush(app.name);
        call.run.ParamPush(app.title);
        call.run.ParamPushInt(app.pid);
        return true;
    });
    if (!call.run.vars.Get(indexName)) s.snapshots.erase(listName);
    return code;
}

int HandleHandler(Call& call) {
    int32_t pid;
    if (!ParseInt(call.Arg(0), pid)) return call.SyntaxError("Invalid process identifier '%s'.", call.Arg(0));
    std::shared_ptr<ProcessRecord> record;
    // Whatever the cause, the script gets the same message. On success the new handle works like
    // one from spawn and should be given back with release.
    if (OpenProcessById(pid, record) != 0) {
        call.SetNoValue();
        return call.Fail(1, "OpenProcess failed.");
    }
    call.SetResultPtr(State(call.run).Add(std::move(record)));
    return call.Succeed();
}

const BuiltinEntry kProcessBuiltins[] = {
    {"process.spawn", SpawnHandler, 1, 6, 0},
    {"spawn", SpawnHandler, 1, 6, 0},
    {"process.runas", RunAsHandler, 4, 9, kSecretArguments},
    {"process.close", CloseHandler, 2, 2, 0},
    {"process.kill", KillHandler, 1, 1, 0},
    {"process.running", RunningHandler, 1, 1, 0},
    {"process.release", ReleaseHandler, 1, 1, 0},
    {"process.getpath", GetPathHandler, 1, 1, 0},
    {"process.getaffinity", GetAffinityHandler, 1, 1, 0},
    {"process.setaffinity", SetAffinityHandler, 2, 2, 0},
    {"process.enumapps", EnumAppsHandler, 1, 2, 0},
    {"process.handle", HandleHandler, 1, 1, 0},
};

void ProcessesInit(RunContext& run) {
    run.SetState(ModuleSlot::Processes, std::make_unique<ProcessesState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Processes, kProcessBuiltins, ProcessesInit}));

}  // namespace

}  // namespace pelk
