/*
 * Loads the GUI plugin and runs callers' functions on the main thread with its toolkit started. A
 * request loads the library under a lock, then queues a function that starts the toolkit if needed
 * and runs the caller's. The outcome of loading is kept for the whole process, while a failed
 * start is tried again at the next request.
 */
#include "windows/gui.h"

#include <mutex>

#include "platform/dynamic_library.h"
#include "platform/main_queue.h"
#include "platform/plugins.h"

namespace pelk {

namespace {

constexpr char kPluginName[] = "libpelk_qt.so";

// Process-wide by nature: one toolkit per process, owned by the main thread.
struct GuiState {
    std::mutex lock;
    bool tried = false;
    std::string loadError;
    GuiToolkit* toolkit = nullptr;
    // Used on the main thread only, so the lock does not cover it.
    bool started = false;
};

GuiState& State() {
    static GuiState state;
    return state;
}

GuiToolkit* LoadToolkit(std::string& error) {
    GuiState& s = State();
    std::lock_guard guard(s.lock);
    if (!s.tried) {
        s.tried = true;
        const std::string path = PluginPath(kPluginName, s.loadError);
        // Each stage runs only if the one before succeeded, so loadError keeps the first reason.
        void* library = path.empty() ? nullptr : LibraryOpen(path, s.loadError);
        void* create = library ? LibrarySymbol(library, "PelkCreateGuiToolkit", s.loadError) : nullptr;
        if (create)
            s.toolkit = reinterpret_cast<GuiToolkit* (*)()>(create)();
        else
            s.loadError = "The window system is not available (" + s.loadError + ").";
    }
    error = s.loadError;
    return s.toolkit;
}

}  // namespace

bool RunOnGui(const std::function<void(GuiToolkit&)>& fn, std::string& error) {
    GuiToolkit* toolkit = LoadToolkit(error);
    if (!toolkit) return false;
    bool ran = false;
    bool served = MainQueue::Request([&] {
        GuiState& s = State();
        if (!s.started) {
            s.started = toolkit->Start(error);
            if (!s.started) return;
        }
        fn(*toolkit);
        ran = true;
    });
    if (!served) error = "The main loop has ended.";
    return served && ran;
}

GuiToolkit* StartedGui() {
    GuiState& s = State();
    return s.started ? s.toolkit : nullptr;
}

}  // namespace pelk
