/*
 * Runs a script on its own thread and carries out, on the main thread, what the interpreter
 * reports from there. StartRun resets the shared state and then creates the thread; the script's
 * reports pass through OnMain to the private handlers, which change the views and tell the
 * listener. In the other direction, startup_.runFlags and stepEvent_ carry stepping and stopping
 * to the script. RunEnded brings back the idle state, while the thread itself is joined later, by
 * the next start or by Close.
 */
#include "debugger/debugger_session.h"

#include <chrono>

#include "compiler/listing.h"
#include "debugger/watch.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/run.h"
#include "runtime/text.h"
#include "runtime/version.h"
#include "storage/file_layer.h"
#include "system/registry_store.h"

namespace pelk {

DebuggerSession::DebuggerSession(Startup& startup, const EngineHooks& hooks, RegistryStore& store)
    : startup_(startup), hooks_(hooks), store_(store) {
    startup_.runFlags.fetch_or(kRunDebugging);
    title_ = std::string("Pelk ") + kEngineVersion;
    font_ = ReadLogFont(store_);
    recent_ = ReadRecentFiles(store_);
}

DebuggerSession::~DebuggerSession() {
    // Close normally ended the run; a session dropped without it must not leave a thread behind.
    if (scriptThread_.joinable()) {
        StopRun(startup_, true);
        WaitForScriptThread();
    }
}

void DebuggerSession::Changed() {
    if (listener_) listener_->StateChanged();
}

// Each branch changes one bit atomically, so the other flags in the word, among them
// kRunDebugging, survive.
void DebuggerSession::SetStepping(bool on) {
    if (on)
        startup_.runFlags.fetch_or(kRunStepping);
    else
        startup_.runFlags.fetch_and(~static_cast<uint32_t>(kRunStepping));
}

bool DebuggerSession::Execute(int command) {
    if (!Enabled(command)) return false;
    // The range spans ten ids while AddRecentFile keeps at most nine paths; LoadRecent turns down
    // an index past the end.
    if (command >= kCmdRecentFirst && command < kCmdRecentFirst + 10)
        return LoadRecent(command - kCmdRecentFirst);
    switch (command) {
        case kCmdRun:
            // The mode changes before the event is set, so a script thread woken by it already
            // finds the new mode.
            SetStepping(false);
            stepEvent_.Set();
            break;
        case kCmdStep:
            SetStepping(true);
            stepEvent_.Set();
            break;
        case kCmdStop:
            SetStepping(true);
            break;
        case kCmdShowNext:
            source_.Select(source_.CurrentLine());
            break;
        case kCmdEnvironment:
            ListVariables(false);
            break;
        case kCmdWatch:
        case kCmdUpdateWatch:
            ListVariables(true);
            break;
        case kCmdTerminate:
            // This is a request: running_ stays true until RunEnded arrives from the script
            // thread.
            StopRun(startup_, true);
            break;
        case kCmdRestart:
            StartRun();
            break;
        case kCmdToggle:
            ActivateSourceLine(source_.Selected());
            break;
        case kCmdClearAll:
            source_.ClearBreakpoints();
            if (!sourcePath_.empty()) {
                int error;
                RemoveFile(side_files::BreakPath(sourcePath_), error);
            }
            break;
        case kCmdListing:
            WriteListing();
            break;
        case kCmdNew:
            StartEditor("");
            break;
        default:
            return false;
    }
    return true;
}

bool DebuggerSession::Load(const std::string& path) {
    if (running_ || path.empty()) return false;
    scriptPath_ = FullPath(path);
    if (scriptPath_.empty()) scriptPath_ = path;
    StartRun();
    return true;
}

bool DebuggerSession::LoadRecent(int index) {
    if (index < 0 || static_cast<size_t>(index) >= recent_.size()) return false;
    // The path is copied because Load leads to AddRecentFile, which changes the list that
    // recent_[index] lives in.
    return Load(std::string(recent_[index]));
}

void DebuggerSession::ActivateSourceLine(int index) {
    if (Enabled(kCmdToggle)) source_.ToggleBreakpoint(index);
}

void DebuggerSession::StartEditor(const std::string& path) {
    std::vector<std::string> argv = EditorCommand(store_);
    if (!path.empty()) argv.push_back(path);
    // xdg-open hands an existing file to a program, so without a path it has nothing to open.
    if (path.empty() && argv.size() == 1 && argv[0] == "xdg-open") {
        output_.AddLine("No editor is set: set $VISUAL or $EDITOR to open a new file.");
        return;
    }
    SpawnRequest request;
    request.argv = argv;
    request.env = CopyEnvironment();
    std::shared_ptr<ProcessRecord> editor;  // not waited for: the reaper collects it
    if (SpawnProcess(request, editor) != 0) output_.AddLine("Unable to start the editor '" + argv[0] + "'.");
}

void DebuggerSession::JoinScriptThread() {
    // The thread has reported its end, so it is past its last request to this thread.
    if (scriptThread_.joinable()) scriptThread_.join();
}

void DebuggerSession::WaitForScriptThread() {
    if (!scriptThread_.joinable()) return;
    // The ending run still sends its report and its end here: serve them, or both threads would wait.
    while (!threadDone_.load()) {
        MainQueue::ServePending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Setting the flag is the thread's last act, so this join waits just for the thread to exit.
    scriptThread_.join();
}

void DebuggerSession::StartRun() {
    if (running_ || scriptPath_.empty()) return;
    // RunEnded clears running_ while the old thread may still be on its way out, and assigning
    // over a joinable std::thread ends the program.
    JoinScriptThread();
    AddRecentFile(recent_, scriptPath_);
    title_ = "Pelk [" + std::string(ScriptFileName(scriptPath_)) + "]";
    std::string commandText = "\"" + scriptPath_ + "\" " + commandLine_;
    startup_.commandLine = commandText;
    startup_.argv = SplitArguments(commandText, kMaxArguments);
    EnterRunning();
    SetStepping(true);
    // Cleared before the thread starts: done later, it could wipe out the true of a very short
    // run, and WaitForScriptThread would loop forever.
    threadDone_ = false;
    scriptThread_ = std::thread([this] {
        RunScript(startup_, hooks_, this);
        threadDone_ = true;
    });
}

void DebuggerSession::EnterRunning() {
    running_ = true;
    StopRun(startup_, false);
    // An event set during the last run and not waited for would release the new run's first wait.
    stepEvent_.Reset();
    ClearSource();
    output_.Clear();
    output_.SetStatus(0, "");
    Changed();
}

void DebuggerSession::EnterIdle() {
    running_ = false;
    output_.SetStatus(0, "");
    Changed();
}

void DebuggerSession::ClearSource() {
    // sourcePath_ is set just for a file that was read, so the error line from ShowFile is not
    // saved as a source. The save comes before Clear, which empties the lines it needs.
    if (!sourcePath_.empty()) side_files::Save(sourcePath_, source_.Lines(), watchList_);
    sourcePath_.clear();
    source_.Clear();
}

void DebuggerSession::ShowFile(std::string_view name) {
    if (source_.Loaded() && EqualNoCase(source_.FileName(), name)) return;
    ClearSource();
    source_.SetFile(name, true);
    std::vector<std::string> lines;
    if (!ReadSourceLines(name, lines)) {
        source_.AddLine("Unable to open the file '" + std::string(name) + "'.");
    } else {
        // A negative result means the view takes no more lines; the flags below are therefore
        // sized by the view, not by the file.
        for (const std::string& line : lines)
            if (source_.AddLine(line) < 0) break;
        sourcePath_ = FullPath(name);
        side_files::CreateStamp(sourcePath_);
        watchList_ = side_files::ReadWatchList(sourcePath_);
        std::vector<uint8_t> flags(source_.Lines().size(), 0);
        // The script thread is waiting in SourceFile here, so the program is read without TryOpen.
        if (Run* run = gate_.Current()) MarkCodeLines(run->program, name, flags);
        side_files::LoadBreakpoints(sourcePath_, flags);
        for (size_t i = 0; i < flags.size(); ++i) source_.SetFlags(static_cast<int>(i), flags[i]);
    }
    source_.Select(0);
    source_.SetStatus(1, name);
    Changed();
}

void DebuggerSession::MoveCurrentLine(int index) {
    if (source_.MoveCurrentLine(index)) {
        // The script thread still waits in SourceLine, so it finds step mode on when that call
        // returns.
        SetStepping(true);
        if (listener_) listener_->Beep();
    }
}

void DebuggerSession::ListVariables(bool watch) {
    // While the script executes the store is its own: the view stays as it is.
    std::unique_lock<std::mutex> lock;
    Run* run = gate_.TryOpen(lock);
    if (!run) return;
    std::vector<std::string> lines = watch ? WatchLines(run->vars, watchList_) : EnvironmentLines(run->vars);
    // The lines are copies, so the lock can go before the view is filled.
    lock.unlock();
    output_.Clear();
    // Sorting is on just for these lines; those that Status adds later keep their order of
    // arrival.
    output_.SetSorted(true);
    for (const std::string& line : lines) output_.AddLine(line);
    output_.SetSorted(false);
}

void DebuggerSession::WriteListing() {
    std::unique_lock<std::mutex> lock;
    Run* run = gate_.TryOpen(lock);
    if (!run) return;
    const std::string text = ProgramListing(run->program);
    // The listing is a finished string by now, so the lock is not held during the disk write.
    lock.unlock();
    IOFile file;
    if (!IOOpen(file, scriptPath_ + "~code.txt", OM_WRITE, kDefaultIOBuffer, 1000)) return;
    IOWriteString(file, text);
    IOClose(file);
}

void DebuggerSession::Close() {
    if (closed_) return;
    // Set first, so a second call does nothing, even one made while WaitForScriptThread serves
    // requests.
    closed_ = true;
    if (running_) StopRun(startup_, true);
    WaitForScriptThread();
    // With the thread joined, no late report can fill the view again after its side files are
    // saved.
    ClearSource();
    WriteLogFont(store_, font_);
    WriteRecentFiles(store_, recent_);
    if (onClosed_) onClosed_();
}

// Callers pass lambdas that refer to their own arguments, so Request has to return after fn has
// run, not before.
void DebuggerSession::OnMain(const std::function<void()>& fn) {
    MainQueue::Request(fn);
}

void DebuggerSession::Status(std::string_view text) {
    OnMain([&] { output_.AddLine(text); });
}

void DebuggerSession::Trace(std::string_view text) {
    OnMain([&] { output_.SetStatus(0, text); });
}

void DebuggerSession::SourceFile(std::string_view file) {
    OnMain([&] { ShowFile(file); });
}

void DebuggerSession::SourceLine(int lineIndex) {
    OnMain([&] { MoveCurrentLine(lineIndex); });
}

void DebuggerSession::RunEnded() {
    OnMain([&] { EnterIdle(); });
}

// Unlike the reports above, this call and the two pause calls go straight to the gate on the
// script thread.
void DebuggerSession::AttachRun(Run* run) {
    gate_.Attach(run);
}

void DebuggerSession::PauseBegins() {
    gate_.PauseBegins();
}

void DebuggerSession::PauseEnds() {
    gate_.PauseEnds();
}

}  // namespace pelk
