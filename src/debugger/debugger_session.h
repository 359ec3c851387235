#pragma once
// The debugger without its window: the script path and its runs, the two views, the watch list, the
// command line, the settings, the idle and running states, and the interpreter's side of the protocol.
// The interpreter's calls arrive on the script thread and are carried out on the main thread while
// the script thread waits; everything else runs on the main thread.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debugger/debug_view.h"
#include "debugger/debugger_commands.h"
#include "debugger/debugger_settings.h"
#include "debugger/run_gate.h"
#include "platform/event.h"
#include "runtime/debug_hooks.h"
#include "runtime/interpreter.h"
#include "runtime/startup.h"

namespace pelk {

class RegistryStore;

class DebuggerSession final : public DebugHooks {
  public:
    static constexpr size_t kMaxWatchList = 1024;

    DebuggerSession(Startup& startup, const EngineHooks& hooks, RegistryStore& store);
    ~DebuggerSession() override;
    DebuggerSession(const DebuggerSession&) = delete;
    DebuggerSession& operator=(const DebuggerSession&) = delete;

    DebugView& Source() { return source_; }
    DebugView& Output() { return output_; }
    void SetListener(DebuggerListener* listener) { listener_ = listener; }
    // Called once the frame has closed and the session has shut down.
    void SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

    const std::string& Title() const { return title_; }
    DebugState State() const { return {running_, !scriptPath_.empty(), source_.Loaded()}; }
    bool Enabled(int command) const { return CommandEnabled(command, State()); }
    bool Running() const { return running_; }
    const std::string& ScriptPath() const { return scriptPath_; }
    const std::vector<std::string>& RecentFiles() const { return recent_; }
    const std::string& CommandLineText() const { return commandLine_; }
    void SetCommandLineText(std::string_view text) { commandLine_ = text.substr(0, kMaxCommandLine); }
    const std::string& WatchList() const { return watchList_; }
    void SetWatchList(std::string_view text) { watchList_ = text.substr(0, kMaxWatchList); }
    const LogFont& Font() const { return font_; }
    void SetFont(const LogFont& font) { font_ = font; }

    // The commands that need no dialog; false (nothing done) when the state disables the command.
    bool Execute(int command);
    // Load, a recent file (index 0 is the newest) and Restart: the script path and a new run.
    bool Load(const std::string& path);
    bool LoadRecent(int index);
    // A double click on a source line: toggles its breakpoint where Toggle may.
    void ActivateSourceLine(int index);
    // New (no path) and Edit: the editor, started on its own.
    void StartEditor(const std::string& path);

    // The frame is closing: ends a run (serving the main thread's requests meanwhile), saves the side
    // files and the settings, then calls the closed callback.
    void Close();

    // The interpreter's calls (script thread).
    void Status(std::string_view text) override;
    void Trace(std::string_view text) override;
    void SourceFile(std::string_view file) override;
    void SourceLine(int lineIndex) override;
    void RunEnded() override;
    Event& StepEvent() override { return stepEvent_; }
    void AttachRun(Run* run) override;
    void PauseBegins() override;
    void PauseEnds() override;

  private:
    void StartRun();
    void EnterRunning();
    void EnterIdle();
    void Changed();
    void ClearSource();
    void ShowFile(std::string_view name);
    void MoveCurrentLine(int index);
    void ListVariables(bool watch);
    void WriteListing();
    void JoinScriptThread();
    void WaitForScriptThread();
    void SetStepping(bool on);
    void OnMain(const std::function<void()>& fn);

    Startup& startup_;
    EngineHooks hooks_;
    RegistryStore& store_;
    DebuggerListener* listener_ = nullptr;
    std::function<void()> onClosed_;
    DebugView source_{ViewKind::Source};
    DebugView output_{ViewKind::Output};
    std::string sourcePath_;  // the shown file's full path, for its side files
    std::string title_;
    std::string scriptPath_;
    std::string commandLine_;
    std::string watchList_;
    std::vector<std::string> recent_;
    LogFont font_;
    bool running_ = false;
    bool closed_ = false;

    std::thread scriptThread_;
    std::atomic<bool> threadDone_{true};
    Event stepEvent_{Event::Reset::Auto};
    // The main thread reads the store and the program only through the gate.
    RunGate gate_;
};

}  // namespace pelk
