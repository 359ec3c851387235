#pragma once
// The GUI toolkit lives in a plugin (libpelk_qt.so, beside the engine) that is loaded at the first
// window, dialog or clipboard request, so a script that opens none never loads it, and every GUI object
// lives on the main thread. Engine and plugin meet at the C tables of windows/toolkit_table.h only; the
// backends here are the engine's side of them.
#include <cerrno>
#include <functional>
#include <memory>
#include <string>

struct PelkToolkitTable;

namespace pelk {

// The plugin's parts, each declared by the module that uses it (the window module, the input
// dialogs, the debugger) in its own header.
class WindowBackend;
class DialogBackend;
class DebuggerBackend;
class TrayBackend;

// What the plugin gives the engine. Its functions run on the main thread.
class GuiToolkit {
  public:
    explicit GuiToolkit(const PelkToolkitTable& table);
    ~GuiToolkit();
    GuiToolkit(const GuiToolkit&) = delete;
    GuiToolkit& operator=(const GuiToolkit&) = delete;

    // Starts the toolkit's application object and hands the main loop over to it.
    bool Start(std::string& error);
    // None once the toolkit's loop has ended.
    WindowBackend* Windows();
    DialogBackend* Dialogs();
    DebuggerBackend* Debugger();
    // None when the plugin has no tray part.
    TrayBackend* Tray();
    // Why no person sees the toolkit's windows (it draws off screen, for want of a display); empty
    // when there is a display. Valid once started.
    std::string NoDisplay() const;

  private:
    const PelkToolkitTable& table_;
    std::unique_ptr<WindowBackend> windows_;
    std::unique_ptr<DialogBackend> dialogs_;
    std::unique_ptr<DebuggerBackend> debugger_;
    std::unique_ptr<TrayBackend> tray_;
};

// The error code of a builtin that needs the window system when there is none.
inline constexpr int kNoWindowSystem = ENXIO;

// Runs fn on the main thread with the toolkit started, and waits for it. false (fn not run) when the
// plugin cannot be loaded or started, with the reason in error, or when the main loop has ended.
bool RunOnGui(const std::function<void(GuiToolkit&)>& fn, std::string& error);

// The toolkit when it has been started; null otherwise. Main thread only.
GuiToolkit* StartedGui();

// Opens the toolkit plugin at path and checks its version; null with the reason otherwise.
const PelkToolkitTable* OpenToolkitPlugin(const std::string& path, std::string& error);

}  // namespace pelk
