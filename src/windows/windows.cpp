// The window module: windows and panes as scripts name them ("window?<name>", "pane?<name>"), checked
// against the live lists on every use, and the requests that carry every operation to the main thread.
#include "windows/windows.h"

#include <functional>
#include <memory>
#include <unordered_map>

#include "events/events.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "runtime/errors.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/run.h"
#include "runtime/text.h"
#include "runtime/values.h"
#include "windows/gui.h"
#include "windows/images.h"
#include "windows/mci.h"
#include "windows/tray.h"
#include "windows/window_core.h"

namespace pelk {

namespace {

// A window named main is held in the variable "window?main", whose value is its handle.
constexpr std::string_view kWindowPrefix = "window?";
constexpr std::string_view kPanePrefix = "pane?";

// The name is stored cut to kMaxObjectName characters. An owner of 0 means none.
struct WindowInfo {
    std::string name;
    uintptr_t owner = 0;
};

// The window is the handle of the window that holds the pane; DestroyWindow uses it to find the
// panes that go with a window.
struct PaneInfo {
    std::string name;
    uintptr_t window = 0;
};

// The script thread's view of the live windows and panes; the records themselves belong to the core on
// the main thread.
struct WindowsState : ModuleState, WindowEventSource {
    explicit WindowsState(RunContext& r) : run(r) {}
    ~WindowsState() override {
        // A core still alive here belongs to a main loop that has ended; it is not ours to free.
        (void)core.release();
    }

    RunContext& run;
    std::unique_ptr<WindowCore> core;  // created and destroyed on the main thread
    // A handle counts as live only while it has an entry here, whatever a script variable says.
    // Entries are added once the core has returned a handle and erased when the window is
    // destroyed.
    std::unordered_map<uintptr_t, WindowInfo> windows;
    std::unordered_map<uintptr_t, PaneInfo> panes;
    // The newest window takes this role. Destroying a window passes it to that window's live
    // owner, or clears it if the window itself held it.
    uintptr_t dialogOwner = 0;
    std::vector<MenuItem> popup;
    // Made on first use by MciOf.
    std::unique_ptr<MciSession> mci;
    std::unique_ptr<TrayIcon> tray;
    std::vector<std::pair<int, int>> points;

    // On an unknown handle name is left untouched and the result is false.
    bool WindowName(uintptr_t window, std::string& name) override {
        auto found = windows.find(window);
        if (found == windows.end()) return false;
        name = found->second.name;
        return true;
    }
    bool PaneName(uintptr_t pane, std::string& name) override {
        auto found = panes.find(pane);
        if (found == panes.end()) return false;
        name = found->second.name;
        return true;
    }
    // Success is judged by the name alone. Without a core nothing is written to it, so it must
    // come in empty for the result to mean that the item was found.
    bool MenuItemName(uintptr_t item, std::string& name) override {
        if (core) MainQueue::Request([&] { name = core->MenuItemName(item); });
        return !name.empty();
    }
    void ShowAbout(std::string_view title, std::string_view text) override {
        if (!PersonCanSee()) return;
        std::string error;
        // The error text is only there to satisfy the call: a box that could not be shown is not
        // reported to the script.
        RunOnGui(
            [&](GuiToolkit& toolkit) {
                if (WindowBackend* backend = toolkit.Windows())
                    backend->InformationBox(std::string(text), std::string(title));
            },
            error);
    }

    // The rule of the end-of-run box: an unattended run never waits on a box.
    bool PersonCanSee() const { return !run.error.quiet && PersonCanSeeBox(ProcessBoxAudience()); }
};

// The reference is to the one state object that WindowsInit stored in the module's slot, so
// changes made through it are seen by the other functions here.
WindowsState& StateOf(RunContext& run) {
    return run.State<WindowsState>(ModuleSlot::Windows);
}

// Runs fn with the core on the main thread; false when no window was ever made or the loop has ended.
bool WithCore(WindowsState& state, const std::function<void(WindowCore&)>& fn) {
    // Tested before any request, so a run that never made a window does not need the main thread.
    if (!state.core) return false;
    // The lambda refers to locals of the script thread, so the scheme depends on Request returning
    // only after fn has run.
    return MainQueue::Request([&] { fn(*state.core); });
}

// Only the stored name is cut: a name of 70 characters keeps its first 63 in the record, while its
// variable carries all 70.
std::string CutName(std::string_view name) {
    return std::string(name.substr(0, kMaxObjectName));
}

std::string VariableOf(std::string_view prefix, std::string_view name) {
    std::string variable(prefix);
    variable += name;
    return variable;
}

// The values are those of CreatePaneBlock::corner, so they can be stored there unchanged.
const KeywordTable kWindowKeywords{
    {"topleft", 1},
    {"topright", 2},
    {"bottomleft", 3},
    {"bottomright", 4},
};

// On failure code holds what the handler must return; on success code is not touched.
bool NumericValue(Call& call, int i, int32_t& out, int& code) {
    if (ParseInt(call.Arg(i), out)) return true;
    code = call.SyntaxError("Invalid numeric value '%s'.", call.Arg(i));
    return false;
}

// Pointers to locals may travel in lParam, because the message has been handled by the time this
// returns.
intptr_t Send(Call& call, uintptr_t window, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
    return SendWindowMessage(call.run, window, message, wParam, lParam);
}

// Steps shared by window.destroy and the clean-up: panes, the window, its variable, the owner of
// dialogs.
void DestroyWindow(RunContext& run, uintptr_t handle, std::string_view name) {
    WindowsState& state = StateOf(run);
    // Indexing would add an empty record for an unknown handle, so callers must pass one that
    // ValidWindow has accepted.
    const uintptr_t owner = state.windows[handle].owner;
    // An owner may have been destroyed earlier, so its handle is checked against the live list. It
    // is enabled before it is brought to the front, while the window being destroyed still exists.
    if (owner && state.windows.count(owner)) {
        SendWindowMessage(run, owner, kMsgEnableWindow, 0, 1);
        SendWindowMessage(run, owner, kMsgForeground, 0, 0);
    }
    SendWindowMessage(run, handle, kMsgUpdateCount, 0, 0);
    // The search goes through the variables rather than the records because each pane's variable
    // has to go too, and its name cannot be rebuilt from a record whose name was cut.
    for (const std::string& variable : run.vars.NamesWithPrefix(kPanePrefix)) {
        uintptr_t pane;
        const char* value = run.vars.Get(variable);
        // A script can overwrite these variables, so a value that is not a handle is passed over.
        if (!value || !ParsePtr(value, pane)) continue;
        auto found = state.panes.find(pane);
        if (found == state.panes.end() || found->second.window != handle) continue;
        SendWindowMessage(run, handle, kMsgDeletePane, 0, intptr_t(pane));
        state.panes.erase(found);
        run.vars.Remove(variable);
    }
    SendWindowMessage(run, handle, kMsgDestroyWindow, 0, 0);
    // Removes the records the loop could not reach, such as a pane whose variable the script had
    // changed or removed. Otherwise its handle would still count as live.
    std::erase_if(state.panes, [&](const auto& entry) { return entry.second.window == handle; });
    state.windows.erase(handle);
    run.vars.Remove(VariableOf(kWindowPrefix, name));
    // Runs after the window's own record is gone, so a window set as its own owner is not found
    // here and falls to the second branch, which clears the role.
    if (owner && state.windows.count(owner))
        state.dialogOwner = owner;
    else if (state.dialogOwner == handle)
        state.dialogOwner = 0;
}

// pane.add and pane.insert from the new pane's name on (argument 1).
int AddPane(Call& call, uintptr_t window, const std::string* beneath) {
    RunContext& run = call.run;
    if (ValidPane(run, call.Arg(1))) return call.Fail(1, "The specified pane already exists.");
    CreatePaneBlock block;
    block.name = std::string(call.Arg(1));
    block.beneath = beneath;
    RectRecord rect;
    PixelRect source;
    int code = kContinue;
    // Argument 2 decides the form of the call. If it reads as a region, an image may follow, and
    // after it a source region or a corner word; otherwise arguments 2 and 3 are x and y and
    // argument 4 is the image.
    if (ReadRegionAsRect(run.vars, call.Arg(2), rect)) {
        block.rect = {rect.left, rect.top, rect.right, rect.bottom};
        if (call.Argc() >= 4 && !PaneImage(call, 3, block.image, code)) return code;
        if (call.Argc() == 5) {
            RectRecord from;
            // A region is tried before the corner words, and block.source points at the local
            // above, which stays alive until the message is answered. The word bottomright, for
            // example, gives corner 4.
            if (ReadRegionAsRect(run.vars, call.Arg(4), from)) {
                source = {from.left, from.top, from.right, from.bottom};
                block.source = &source;
            } else if (int corner = kWindowKeywords.Find(call.Arg(4)); corner >= 1) {
                block.corner = corner;
            } else {
                return call.SyntaxError("Invalid function syntax.");
            }
        }
    } else {
        // Without a region the image is required, which makes exactly five arguments with the two
        // coordinates.
        if (call.Argc() != 5) return call.SyntaxError("Invalid function syntax.");
        int32_t x, y;
        if (!NumericValue(call, 2, x, code) || !NumericValue(call, 3, y, code)) return code;
        if (!PaneImage(call, 4, block.image, code)) return code;
        // Only the position is given here: x 40 and y 25 make a rectangle with both corners at
        // (40, 25), so its width and height are 0.
        block.rect = {x, y, x, y};
    }
    const uintptr_t pane = uintptr_t(Send(call, window, kMsgCreatePane, 0, intptr_t(&block)));
    if (!pane) return call.Fail(1, "Error creating pane.");
    // The record takes the cut name and the variable the full one. ValidPane needs both, so
    // neither may be left out.
    StateOf(run).panes[pane] = {CutName(call.Arg(1)), window};
    run.SetPtrVar(VariableOf(kPanePrefix, call.Arg(1)), pane);
    return call.Succeed();
}

// Handlers.

int CreateHandler(Call& call) {
    Run& run = call.Interpreter();
    WindowsState& state = StateOf(run);
    const std::string_view name = call.Arg(0);
    if (ValidWindow(run, name)) return call.Fail(1, "The specified window already exists.");

    WindowCreateRequest request;
    request.name = std::string(name);
    RectRecord rect;
    const PixelBuffer* image = nullptr;
    // Argument 1 is either a region or the name of an image that gives the window its size. A
    // sound resource has no size to give and is refused.
    if (ReadRegionAsRect(run.vars, call.Arg(1), rect)) {
        request.rect = {rect.left, rect.top, rect.right, rect.bottom};
    } else {
        const Resource* resource = LoadResource(run, call.Arg(1));
        if (!resource || resource->kind == Resource::Kind::Wave)
            return call.SyntaxError("Invalid rectangle, area, or image name '%s'.", call.Arg(1));
        image = &resource->image;
        // The rectangle starts at (0, 0), so a window made from an image also gets the two random
        // values for the default position.
        request.rect = {0, 0, image->width, image->height};
    }
    if (call.Argc() > 2) {
        request.title = std::string(call.Arg(2));
    } else if (const char* path = run.vars.Get("script.path")) {
        // With no title argument the script's file name is used; if that variable is missing too,
        // the title stays empty.
        request.title = std::string(ScriptFileName(path));
    }
    // An empty fourth argument counts as no icon rather than as a failed load.
    if (call.Argc() > 3 && !call.Arg(3).empty()) {
        const Resource* icon = LoadResource(run, call.Arg(3));
        if (!icon || icon->kind == Resource::Kind::Wave) return call.Fail(1, "Error loading icon.");
        request.icon = &icon->image;
    }
    // The generator moves on only when the default position applies: a region from (0, 0) uses up
    // two values, one from (10, 0) none. Drawing them regardless would change the numbers a script
    // sees later.
    if (request.rect.left == 0 && request.rect.top == 0) {
        request.random1 = run.random.Next();
        request.random2 = run.random.Next();
    }

    // These settings take effect only with the first window that gets this far. Once the core
    // exists it keeps its own, and the ones built here are dropped.
    WindowCore::Config config;
    config.settingsPath = run.settingsPath;
    config.usesEventGet = run.usesEventGet;
    config.showBoxes = state.PersonCanSee();
    config.queue = EventQueueOf(run);
    config.startup = &run.startup;
    std::string error;
    RunOnGui(
        [&](GuiToolkit& toolkit) {
            WindowBackend* backend = toolkit.Windows();
            // Leaving early keeps the result at 0, which the check after the call treats as a
            // failed creation.
            if (!backend) return;
            // Built here because the core must be created on the main thread, and kept for all
            // later windows.
            if (!state.core) state.core = std::make_unique<WindowCore>(*backend, std::move(config));
            request.result = state.core->CreateWindow(request);
        },
        error);
    const std::string variable = VariableOf(kWindowPrefix, name);
    if (!request.result) {
        // A variable of this name may hold an old or foreign value, so it is removed rather than
        // left to look like a window.
        run.vars.Remove(variable);
        return call.Fail(
            1, error.empty() ? std::string("Error creating window.") : "Error creating window. " + error);
    }
    // Both the variable and the record are needed before ValidWindow accepts the name, and they
    // must be in place before the script's create function can run.
    run.SetPtrVar(variable, request.result);
    state.windows[request.result] = {CutName(name), 0};
    state.dialogOwner = request.result;

    // An image given as the window's shape also becomes its first pane: window main gets the pane
    // main.background, which covers the window from its origin at the image's size.
    if (image) {
        CreatePaneBlock block;
        block.name = std::string(name) + ".background";
        block.rect = request.rect;
        block.image = image;
        const uintptr_t pane = uintptr_t(Send(call, request.result, kMsgCreatePane, 0, intptr_t(&block)));
        if (!pane) return call.Fail(1, "Error creating pane.");
        state.panes[pane] = {CutName(block.name), request.result};
        run.SetPtrVar(VariableOf(kPanePrefix, block.name), pane);
    }

    // The result is set before the jump, since the handler then returns kContinue with the script
    // about to enter another function.
    call.Succeed();
    // The part from the first # on is dropped, so note#1 and note#2 share the function
    // note.create. A name without # is used whole.
    const std::string function = std::string(name.substr(0, name.find('#'))) + ".create";
    int found;
    if (run.FindTarget(nullptr, 0, function, run.pc, found)) {
        run.ParamClear();
        // The current position is pushed as the return address, so the script goes on after this
        // call once the function returns.
        if (!run.CallPush(run.pc)) return call.RuntimeError("Call stack overflow.");
        run.pc = found;
    }
    return kContinue;
}

int DestroyHandler(Call& call) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    // The name is passed along with the handle because the variable to remove is built from it.
    DestroyWindow(call.run, window, call.Arg(0));
    return call.Succeed();
}

int GetPairHandler(Call& call, uint32_t message) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    // Starts at (0, 0), so both variables are still given numbers if the message is not answered.
    PointBlock out;
    Send(call, window, message, 0, intptr_t(&out));
    call.run.SetIntVar(call.Arg(1), out.x);
    call.run.SetIntVar(call.Arg(2), out.y);
    return call.Succeed();
}

int SetPairHandler(Call& call, uint32_t message) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    PointBlock in;
    // Both numbers are read before anything is sent, so a bad second value leaves the window
    // unchanged.
    if (!NumericValue(call, 1, in.x, code) || !NumericValue(call, 2, in.y, code)) return code;
    Send(call, window, message, 0, intptr_t(&in));
    return call.Succeed();
}

int GetPosHandler(Call& call) {
    return GetPairHandler(call, kMsgGetWindowPos);
}
int SetPosHandler(Call& call) {
    return SetPairHandler(call, kMsgSetWindowPos);
}
int GetSizeHandler(Call& call) {
    return GetPairHandler(call, kMsgGetWindowSize);
}
int SetSizeHandler(Call& call) {
    return SetPairHandler(call, kMsgSetWindowSize);
}

// The window builtins whose whole work is one message with a truth value (or nothing) as lParam.
int FlagMessage(Call& call, uint32_t message, bool flag) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    Send(call, window, message, 0, flag ? 1 : 0);
    return call.Succeed();
}

int AllowDropHandler(Call& call) {
    // A missing second argument means true; only a value that IsFalse accepts turns dropping off.
    return FlagMessage(call, kMsgAcceptDrops, call.Argc() < 2 || !IsFalse(call.Arg(1)));
}
int UpdateHandler(Call& call) {
    return FlagMessage(call, kMsgUpdateCount, !IsFalse(call.Arg(1)));
}
int ForegroundHandler(Call& call) {
    return FlagMessage(call, kMsgForeground, false);
}
int SaveSettingsHandler(Call& call) {
    return FlagMessage(call, kMsgSaveSettings, false);
}
int EnableHandler(Call& call) {
    return FlagMessage(call, kMsgEnableWindow, !IsFalse(call.Arg(1)));
}

int TitleHandler(Call& call) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    // A copy of its own gives the message a std::string to point at; it lives until Send has
    // returned.
    const std::string title(call.Arg(1));
    Send(call, window, kMsgTitle, 0, intptr_t(&title));
    return call.Succeed();
}

int SetOwnerHandler(Call& call) {
    uintptr_t window, owner;
    int code;
    if (!WindowArg(call, 0, window, code) || !WindowArg(call, 1, owner, code)) return code;
    Send(call, window, kMsgSetOwner, 0, intptr_t(owner));
    // The core keeps its own owner. This copy is what DestroyWindow reads to enable the owner
    // again and hand the dialogs back to it.
    StateOf(call.run).windows[window].owner = owner;
    return call.Succeed();
}

int WindowExistsHandler(Call& call) {
    // Unlike WindowArg this reports a plain false for a bad name, so a script can ask without
    // raising a syntax error.
    call.SetResultBool(ValidWindow(call.run, call.Arg(0)) != 0);
    return kContinue;
}

int SaveImageHandler(Call& call) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    // The copy is taken on the main thread; the file is written here, so the main thread never waits
    // on the disk.
    PixelBuffer copy;
    WithCore(StateOf(call.run), [&](WindowCore& core) {
        if (Window* w = core.FindWindow(window)) copy = w->bits;
    });
    // The copy is empty when there is no core or the core no longer knows the window, and that is
    // reported like a failed write.
    if (copy.Empty() || !SaveAlphaBitmap(ToOsPath(call.Arg(1)), copy))
        return call.Fail(1, "SaveAlphaBitmap failed.");
    return call.Succeed();
}

int PaneAddHandler(Call& call) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    return AddPane(call, window, nullptr);
}

int PaneInsertHandler(Call& call) {
    uintptr_t window;
    // The window is not an argument of pane.insert: it comes from the record of the existing pane
    // in argument 0, so the new pane lands in the same window.
    if (!ValidPane(call.run, call.Arg(0), &window))
        return call.SyntaxError("Invalid pane '%s'.", call.Arg(0));
    const std::string beneath(call.Arg(0));
    return AddPane(call, window, &beneath);
}

int PaneDeleteHandler(Call& call) {
    uintptr_t window;
    const uintptr_t pane = ValidPane(call.run, call.Arg(0), &window);
    if (!pane) return call.SyntaxError("Invalid pane '%s'.", call.Arg(0));
    // The core frees the pane first; then the record and the variable go, after which the name can
    // be used again.
    Send(call, window, kMsgDeletePane, 0, intptr_t(pane));
    StateOf(call.run).panes.erase(pane);
    call.run.vars.Remove(VariableOf(kPanePrefix, call.Arg(0)));
    return call.Succeed();
}

int PaneExistsHandler(Call& call) {
    call.SetResultBool(ValidPane(call.run, call.Arg(0)) != 0);
    return kContinue;
}

// The two numbers after a handler are the fewest and the most arguments it accepts. Handlers read
// the required ones without checking, so a lowered minimum needs a check in the handler.
const BuiltinEntry kWindowBuiltins[] = {
    {"window.create", CreateHandler, 2, 4, 0},
    {"window.destroy", DestroyHandler, 1, 1, 0},
    {"window.getpos", GetPosHandler, 3, 3, 0},
    {"window.setpos", SetPosHandler, 3, 3, 0},
    {"window.getsize", GetSizeHandler, 3, 3, 0},
    {"window.setsize", SetSizeHandler, 3, 3, 0},
    {"window.allowdrop", AllowDropHandler, 1, 2, 0},
    {"window.update", UpdateHandler, 2, 2, 0},
    {"window.title", TitleHandler, 2, 2, 0},
    {"window.foreground", ForegroundHandler, 1, 1, 0},
    {"window.savesettings", SaveSettingsHandler, 1, 1, 0},
    {"window.setowner", SetOwnerHandler, 2, 2, 0},
    {"window.enable", EnableHandler, 2, 2, 0},
    {"window.exists", WindowExistsHandler, 1, 1, 0},
    {"window.saveimage", SaveImageHandler, 2, 2, 0},
    {"pane.add", PaneAddHandler, 3, 5, 0},
    {"pane.insert", PaneInsertHandler, 3, 5, 0},
    {"pane.delete", PaneDeleteHandler, 1, 1, 0},
    {"pane.exists", PaneExistsHandler, 1, 1, 0},
};

void WindowsInit(RunContext& run) {
    auto state = std::make_unique<WindowsState>(run);
    // The raw pointer is taken before the state is moved into the slot, since state.get() would be
    // null afterwards. The clean-up sets the source back to null.
    SetWindowEventSource(run, state.get());
    run.SetState(ModuleSlot::Windows, std::move(state));
}

void WindowsCleanup(RunContext& run) {
    WindowsState& state = StateOf(run);
    state.mci.reset();  // stops every device before the windows it notifies go
    // Only a window of the live list is valid: a run that made none has nothing to look for.
    if (!state.windows.empty()) {
        for (const std::string& variable : run.vars.NamesWithPrefix(kWindowPrefix)) {
            // The name is a view into the loop's variable, seven characters in, so it must not be
            // kept beyond this pass.
            const std::string_view name = std::string_view(variable).substr(kWindowPrefix.size());
            // Variables with the prefix that hold no live window of that name give 0 and are
            // skipped.
            if (const uintptr_t window = ValidWindow(run, name)) DestroyWindow(run, window, name);
        }
    }
    // The core is destroyed on the main thread, where it was made. If the request cannot be served
    // the pointer stays set, and the state's destructor lets go of it without freeing it.
    if (state.core && MainQueue::Request([&] { state.core.reset(); })) state.core = nullptr;
    SetWindowEventSource(run, nullptr);
}

PELK_MODULE((ModuleDef{ModuleSlot::Windows, kWindowBuiltins, WindowsInit, WindowsCleanup}));

}  // namespace

// Three things must agree: the variable exists, its value reads as a handle, and the live record
// of that handle has the same name. If a script copies the handle of window a into the variable of
// window b, the names differ and the result is 0.
uintptr_t ValidWindow(RunContext& run, std::string_view name) {
    WindowsState& state = StateOf(run);
    uintptr_t handle;
    const char* value = run.vars.Get(VariableOf(kWindowPrefix, name));
    if (!value || !ParsePtr(value, handle)) return 0;
    auto found = state.windows.find(handle);
    // The record holds a cut name, so the argument is cut the same way; otherwise a name of more
    // than 63 characters could never match.
    if (found == state.windows.end() || !EqualNoCase(found->second.name, CutName(name))) return 0;
    return handle;
}

// Handlers return code at once when this is false; the syntax error has then already been raised.
bool WindowArg(Call& call, int i, uintptr_t& window, int& code) {
    window = ValidWindow(call.run, call.Arg(i));
    if (window) return true;
    code = call.SyntaxError("Invalid window '%s'.", call.Arg(i));
    return false;
}

uintptr_t ValidPane(RunContext& run, std::string_view name, uintptr_t* window) {
    WindowsState& state = StateOf(run);
    uintptr_t handle;
    const char* value = run.vars.Get(VariableOf(kPanePrefix, name));
    if (!value || !ParsePtr(value, handle)) return 0;
    auto found = state.panes.find(handle);
    if (found == state.panes.end() || !EqualNoCase(found->second.name, CutName(name))) return 0;
    // Written only on success, and only if the caller asked for it.
    if (window) *window = found->second.window;
    return handle;
}

intptr_t SendWindowMessage(RunContext& run, uintptr_t window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) {
    // Remains 0 when there is no core or the main loop has ended, the same value Send gives for an
    // unknown window.
    intptr_t result = 0;
    WithCore(StateOf(run), [&](WindowCore& core) { result = core.Send(window, message, wParam, lParam); });
    return result;
}

bool WithWindowCore(RunContext& run, const std::function<void(WindowCore&)>& fn) {
    return WithCore(StateOf(run), fn);
}

// One list serves the whole run and is returned by reference, so points added by one call are
// still there for the next.
std::vector<std::pair<int, int>>& PointCache(RunContext& run) {
    return StateOf(run).points;
}

bool PaneImage(Call& call, int i, const PixelBuffer*& image, int& code) {
    const Resource* resource = LoadResource(call.run, call.Arg(i));
    if (resource && resource->kind != Resource::Kind::Wave) {
        // Points into the loaded resource, not at a copy, so the pixels belong to the resource and
        // must not be freed by the caller.
        image = &resource->image;
        return true;
    }
    code = call.Fail(1, "Error loading image '" + std::string(call.Arg(i)) + "'.");
    return false;
}

uintptr_t DialogOwner(RunContext& run) {
    return StateOf(run).dialogOwner;
}
// The handle is stored as given, without a check against the live windows.
void SetDialogOwner(RunContext& run, uintptr_t window) {
    StateOf(run).dialogOwner = window;
}

TrayIcon& TrayOf(RunContext& run) {
    WindowsState& state = StateOf(run);
    // Made on first use, so a run without a tray icon never builds one. Later calls return the
    // same object.
    if (!state.tray) state.tray = std::make_unique<TrayIcon>(EventQueueOf(run));
    return *state.tray;
}

MciSession& MciOf(RunContext& run) {
    WindowsState& state = StateOf(run);
    // A new session is made only when none exists, so all users within a run share one until the
    // clean-up ends it.
    if (!state.mci) state.mci = std::make_unique<MciSession>(EventQueueOf(run), false);
    return *state.mci;
}

std::vector<MenuItem>& PopupItems(RunContext& run) {
    return StateOf(run).popup;
}

bool TrackedKeyDown(RunContext& run, uint32_t keyCode) {
    // The answer is false when no window was ever made, since key states are tracked by the core.
    bool down = false;
    WithCore(StateOf(run), [&](WindowCore& core) { down = core.KeyDown(keyCode); });
    return down;
}

}  // namespace pelk
