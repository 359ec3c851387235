#pragma once
// The GUI toolkit lives in a plugin (libpelk_qt.so, beside the engine) that is loaded at the first
// window, dialog or clipboard request, so a script that opens none never loads it, and every GUI object
// lives on the main thread.
#include <cerrno>
#include <functional>
#include <string>

namespace pelk {

// The plugin's parts, each declared by the module that uses it (the window module, the input
// dialogs, the debugger) in its own header.
class WindowBackend;
class DialogBackend;
class DebuggerBackend;

// What the plugin gives the engine. Its functions run on the main thread.
class GuiToolkit {
  public:
    virtual ~GuiToolkit() = default;
    // Starts the toolkit's application object and hands the main loop over to it.
    virtual bool Start(std::string& error) = 0;
    virtual WindowBackend* Windows() { return nullptr; }
    virtual DialogBackend* Dialogs() { return nullptr; }
    virtual DebuggerBackend* Debugger() { return nullptr; }
    // Why no person sees the toolkit's windows (it draws off screen, for want of a display); empty
    // when there is a display. Valid once started.
    virtual std::string NoDisplay() const { return {}; }
};

// The error code of a builtin that needs the window system when there is none.
inline constexpr int kNoWindowSystem = ENXIO;

// Runs fn on the main thread with the toolkit started, and waits for it. false (fn not run) when the
// plugin cannot be loaded or started, with the reason in error, or when the main loop has ended.
bool RunOnGui(const std::function<void(GuiToolkit&)>& fn, std::string& error);

// The toolkit when it has been started; null otherwise. Main thread only.
GuiToolkit* StartedGui();

}  // namespace pelk

// The plugin's one entry point.
extern "C" pelk::GuiToolkit* PelkCreateGuiToolkit();
