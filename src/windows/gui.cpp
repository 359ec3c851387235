/*
 * Loads the toolkit plugin on first use, checks that its tables fit the engine, and runs engine
 * work against it on the main thread. RunOnGui loads the plugin on the calling thread, then asks
 * the main queue to start the toolkit if needed and call fn. GuiToolkit wraps the plugin's tables
 * in backend links, each made when first asked for. In the other direction, kHost gives the plugin
 * its way into the main queue, the environment and dialog placement. The outcome of loading is
 * kept for the whole process, while a failed start is tried again.
 */
#include "windows/gui.h"

#include <cstddef>
#include <mutex>

#include "debugger/debugger_backend.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/main_queue.h"
#include "platform/plugins.h"
#include "platform/temp_files.h"
#include "runtime/version.h"
#include "windows/dialog_backend.h"
#include "windows/toolkit_table.h"
#include "windows/tray_backend.h"
#include "windows/window_backend.h"

namespace pelk {

namespace {

constexpr char kPluginName[] = "libpelk_qt.so";

DialogRect FromPelk(const PelkRect& r) {
    return {r.x, r.y, r.width, r.height};
}

// Filled by position, so the order must follow the fields of PelkHostTable. The lambdas capture
// nothing, which lets them convert to plain C function pointers.
const PelkHostTable kHost = {
    kPelkToolkitVersion,
    sizeof(PelkHostTable),
    kEngineVersion,
    [] { return MainQueue::Fd(); },
    [] { MainQueue::ServePending(); },
    [] { return MainQueue::QuitRequested() ? 1 : 0; },
    [](void (*loop)(void*), void* context) { MainQueue::HandOver([loop, context] { loop(context); }); },
    [](const char* name, PelkTextSink sink, void* context) {
        const std::optional<std::string> value = GetEnvironmentVariable(name);
        // A variable that is set but empty returns 1 with empty text; an unset one returns 0 and
        // leaves the sink uncalled.
        if (value) GiveText(sink, context, *value);
        return value ? 1 : 0;
    },
    [](const char* name, const char* value) { SetEnvironmentVariable(name, value); },
    [](PelkTextSink sink, void* context) { GiveText(sink, context, UserTempDir()); },
    [](const char* name) {
        for (const std::string& thread : ThreadNames())
            if (thread == name) return 1;
        return 0;
    },
    [](const PelkRect* owner, PelkRect* dialog, const PelkRect* screen) {
        // owner may be null, while dialog is read as the proposed place and overwritten with the
        // final one.
        const DialogRect ownerRect = owner ? FromPelk(*owner) : DialogRect{};
        DialogRect place = FromPelk(*dialog);
        PlaceFileDialog(owner ? &ownerRect : nullptr, place, FromPelk(*screen));
        *dialog = {place.x, place.y, place.width, place.height};
    },
};

// Process-wide by nature: one toolkit per process, owned by the main thread.
struct GuiState {
    // Guards the loading fields, as RunOnGui may be called from several threads.
    std::mutex lock;
    bool tried = false;
    std::string loadError;
    GuiToolkit* toolkit = nullptr;
    // Not covered by the lock: it is set inside the main thread's request and read on that thread.
    bool started = false;
};

GuiState& State() {
    static GuiState state;
    return state;
}

GuiToolkit* LoadToolkit(std::string& error) {
    GuiState& s = State();
    std::lock_guard guard(s.lock);
    // One attempt per process. Later calls get the same toolkit or the same error text again.
    if (!s.tried) {
        s.tried = true;
        const std::string path = PluginPath(kPluginName, s.loadError);
        const PelkToolkitTable* table = path.empty() ? nullptr : OpenToolkitPlugin(path, s.loadError);
        if (table)
            s.toolkit = new GuiToolkit(*table);
        else
            s.loadError = "The window system is not available (" + s.loadError + ").";
    }
    error = s.loadError;
    return s.toolkit;
}

}  // namespace

const PelkToolkitTable* OpenToolkitPlugin(const std::string& path, std::string& error) {
    void* library = LibraryOpen(path, error);
    if (!library) return nullptr;
    void* open = LibrarySymbol(library, "PelkToolkitOpen", error);
    const PelkToolkitTable* table = open ? reinterpret_cast<PelkToolkitOpenFn>(open)(&kHost) : nullptr;
    // The table may end before the tray entry, which is why its size is compared with that offset
    // and not with the full struct. The other three parts are required at full size.
    const bool fits = table && table->version == kPelkToolkitVersion &&
                      table->size >= offsetof(PelkToolkitTable, tray) && table->windows &&
                      table->windows->size >= sizeof(PelkWindowTable) && table->dialogs &&
                      table->dialogs->size >= sizeof(PelkDialogTable) && table->debugger &&
                      table->debugger->size >= sizeof(PelkDebuggerTable);
    // The library stays open, since the table and its functions live inside it.
    if (fits) return table;
    // If the symbol was not found, error already holds the reason and is kept.
    if (open)
        error = "the toolkit plugin " + path + " is of another version than the engine's (" +
                std::to_string(kPelkToolkitVersion) + ")";
    LibraryClose(library);
    return nullptr;
}

GuiToolkit::GuiToolkit(const PelkToolkitTable& table) : table_(table) {}
GuiToolkit::~GuiToolkit() = default;

bool GuiToolkit::Start(std::string& error) {
    return table_.start(AssignText, &error) != 0;
}

WindowBackend* GuiToolkit::Windows() {
    // Tested on every call, so null is returned after the loop has ended even if the link was made
    // earlier.
    if (!table_.running()) return nullptr;
    if (!windows_) windows_ = MakeWindowLink(*table_.windows);
    return windows_.get();
}

DialogBackend* GuiToolkit::Dialogs() {
    if (!table_.running()) return nullptr;
    if (!dialogs_) dialogs_ = MakeDialogLink(*table_.dialogs);
    return dialogs_.get();
}

DebuggerBackend* GuiToolkit::Debugger() {
    if (!table_.running()) return nullptr;
    if (!debugger_) debugger_ = MakeDebuggerLink(*table_.debugger);
    return debugger_.get();
}

TrayBackend* GuiToolkit::Tray() {
    // A plugin older than the tray ends its table before the entry.
    if (!table_.running() || table_.size <= offsetof(PelkToolkitTable, tray) || !table_.tray) return nullptr;
    if (!tray_) tray_ = MakeTrayLink(*table_.tray);
    return tray_.get();
}

std::string GuiToolkit::NoDisplay() const {
    std::string why;
    table_.noDisplay(AssignText, &why);
    return why;
}

bool RunOnGui(const std::function<void(GuiToolkit&)>& fn, std::string& error) {
    GuiToolkit* toolkit = LoadToolkit(error);
    if (!toolkit) return false;
    bool ran = false;
    bool served = MainQueue::Request([&] {
        GuiState& s = State();
        if (!s.started) {
            // A failed start leaves the flag false and the reason in error, so the next call tries
            // again.
            s.started = toolkit->Start(error);
            if (!s.started) return;
        }
        fn(*toolkit);
        ran = true;
    });
    if (!served) error = "The main loop has ended.";
    // The request can be served without fn having run, namely when the start failed.
    return served && ran;
}

GuiToolkit* StartedGui() {
    GuiState& s = State();
    // The flag is set only after the toolkit was loaded, so true means the pointer is not null.
    return s.started ? s.toolkit : nullptr;
}

}  // namespace pelk
