// The cursor shown over a script's windows, the pointer position, and the window that dialogs belong
// to.
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/values.h"
#include "windows/dialogs.h"
#include "windows/gui.h"
#include "windows/window_core.h"
#include "windows/windows.h"

namespace pelk {

// Keeps the cursor's shape per window but its visibility in one count shared by all windows: the
// cursor shows while that count is 0 or more. The builtins check their arguments and send
// kMsgCursor, which Cursor carries out and ApplyCursor hands to the backend. The pointer position
// is asked of the backend directly, and the frame of the dialog owner is found by messages to that
// window.
void WindowCore::ApplyCursor(Window& w) {
    backend_.SetCursor(w.native, w.cursor, cursorCount_ >= 0);
}

intptr_t WindowCore::Cursor(Window& w, uintptr_t what, intptr_t value) {
    if (what == 1) {
        w.cursor = CursorShape(value);
        ApplyCursor(w);
        return 0;
    }
    // One display count governs every window, as the cursor is one.
    cursorCount_ += value > 0 ? 1 : -1;
    for (auto& other : windows_)
        if (!other->destroyPending) ApplyCursor(*other);
    return 0;
}

namespace {

// "arrow" and "normal" name the same shape.
const KeywordTable kCursorShapes{
    {"appstarting", int(CursorShape::AppStarting)},
    {"arrow", int(CursorShape::Arrow)},
    {"normal", int(CursorShape::Arrow)},
    {"cross", int(CursorShape::Cross)},
    {"hand", int(CursorShape::Hand)},
    {"help", int(CursorShape::Help)},
    {"ibeam", int(CursorShape::IBeam)},
    {"no", int(CursorShape::No)},
    {"size", int(CursorShape::Size)},
    {"sizenesw", int(CursorShape::SizeNesw)},
    {"sizens", int(CursorShape::SizeNs)},
    {"sizenwse", int(CursorShape::SizeNwse)},
    {"sizewe", int(CursorShape::SizeWe)},
    {"uparrow", int(CursorShape::UpArrow)},
    {"wait", int(CursorShape::Wait)},
};

int ShowHandler(Call& call) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    // A false second argument turns the call into a hide.
    const bool show = !call.HasArg(1) || !IsFalse(call.Arg(1));
    SendWindowMessage(call.run, window, kMsgCursor, 0, show ? 1 : -1);
    return call.Succeed();
}

int HideHandler(Call& call) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    SendWindowMessage(call.run, window, kMsgCursor, 0, -1);
    return call.Succeed();
}

int StyleHandler(Call& call) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    const int shape = kCursorShapes.Find(call.Arg(1));
    if (shape < 0) return call.InvalidParameter(1);
    // The 1 selects the shape branch of Cursor; show and hide send 0 there to change the count.
    SendWindowMessage(call.run, window, kMsgCursor, 1, shape);
    return call.Succeed();
}

int GetPosHandler(Call& call) {
    int x = 0, y = 0;
    // Stays false if the toolkit has no window backend or the function below was not run, so an
    // untouched 0, 0 is never passed off as a position.
    bool known = false;
    std::string error;
    RunOnGui(
        [&](GuiToolkit& toolkit) {
            if (WindowBackend* backend = toolkit.Windows()) {
                backend->CursorPosition(x, y);
                known = true;
            }
        },
        error);
    // Without a display there is no pointer: saying so beats a made-up position.
    if (!known) return call.Fail(1, error.empty() ? "The pointer position is not available." : error);
    // The arguments are the names of the variables to set; a failed call leaves them as they were.
    call.run.SetIntVar(call.Arg(0), x);
    call.run.SetIntVar(call.Arg(1), y);
    return call.Succeed();
}

int DialogOwnerHandler(Call& call) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    SetDialogOwner(call.run, window);
    return call.Succeed();
}

// The frame of the window that owns dialogs, for placing them over it.
std::optional<DialogRect> OwnerFrame(RunContext& run) {
    const uintptr_t window = DialogOwner(run);
    if (!window) return std::nullopt;
    PointBlock pos, size;
    size.x = size.y = 0;
    SendWindowMessage(run, window, kMsgGetWindowPos, 0, intptr_t(&pos));
    SendWindowMessage(run, window, kMsgGetWindowSize, 0, intptr_t(&size));
    if (size.x < 1 || size.y < 1) return std::nullopt;
    return DialogRect{pos.x, pos.y, size.x, size.y};
}

void CursorsInit(RunContext&) {
    SetDialogOwnerSource(OwnerFrame);
}

const BuiltinEntry kCursorBuiltins[] = {
    {"cursor.show", ShowHandler, 1, 2, 0},         {"cursor.hide", HideHandler, 1, 1, 0},
    {"cursor.style", StyleHandler, 2, 2, 0},       {"cursor.getpos", GetPosHandler, 2, 2, 0},
    {"dialog.owner", DialogOwnerHandler, 1, 1, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Windows, kCursorBuiltins, CursorsInit}));

}  // namespace

}  // namespace pelk
