#include "windows/gui.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/main_queue.h"
#include "platform/paths.h"

namespace pelk {

namespace {

constexpr char kPluginName[] = "libpelk_qt.so";

// Process-wide by nature: one toolkit per process, owned by the main thread.
struct GuiState {
    std::mutex lock;
    bool tried = false;
    std::string loadError;
    GuiToolkit* toolkit = nullptr;
    bool started = false;
};

GuiState& State() {
    static GuiState state;
    return state;
}

// Beside the running executable first; a made executable may stand anywhere, so also beside the
// engine that built it (the build directory) and in the installed library directory.
std::string FindPlugin() {
    std::string here = DirectoryPart(ExecutablePath()) + "/" + kPluginName;
    std::vector<std::string> candidates = {here};
#ifdef PELK_PLUGIN_DIR
    candidates.push_back(std::string(PELK_PLUGIN_DIR) + "/" + kPluginName);
#endif
#ifdef PELK_INSTALL_PLUGIN_DIR
    candidates.push_back(std::string(PELK_INSTALL_PLUGIN_DIR) + "/" + kPluginName);
#endif
    for (const std::string& path : candidates)
        if (access(path.c_str(), R_OK) == 0) return path;
    return here;
}

GuiToolkit* LoadToolkit(std::string& error) {
    GuiState& s = State();
    std::lock_guard guard(s.lock);
    if (!s.tried) {
        s.tried = true;
        std::string path = FindPlugin();
        void* library = LibraryOpen(path, s.loadError);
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
