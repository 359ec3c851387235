// The desktop as scripts see it: the text clipboard, the screens, the pointer and the keys held.
#include <optional>

#include "events/key_names.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/text.h"
#include "runtime/values.h"
#include "windows/gui.h"
#include "windows/window_backend.h"
#include "windows/windows.h"

namespace pelk {

namespace {

// Runs fn with the toolkit's window part on the main thread; false when there is no window system,
// with the reason in error.
bool WithBackend(const std::function<void(WindowBackend&)>& fn, std::string& error) {
    // ran turns true only after fn has returned, so false tells the caller that fn was never
    // called and whatever it captured still holds its starting value.
    bool ran = false;
    RunOnGui(
        [&](GuiToolkit& toolkit) {
            if (WindowBackend* backend = toolkit.Windows()) {
                fn(*backend);
                ran = true;
            }
        },
        error);
    // A reason already left by RunOnGui is kept; this text covers the case where the toolkit was
    // reached but returned no window backend.
    if (!ran && error.empty()) error = "The window system offers no windows.";
    return ran;
}
// For callers that treat a missing window system like any other lack of an answer and have their
// own fallback, so the reason is dropped.
bool WithBackend(const std::function<void(WindowBackend&)>& fn) {
    std::string error;
    return WithBackend(fn, error);
}

// The clipboard leaves the error state alone, except when there is no window system to hold it.
int CopyHandler(Call& call) {
    const std::string text(call.Arg(0));
    std::string error;
    if (!WithBackend([&](WindowBackend& backend) { backend.SetClipboardText(text); }, error))
        return call.Fail(kNoWindowSystem, error);
    return kContinue;
}

// Two cases end without a value: no window system, which also fails the call, and a clipboard for
// which the backend returns no text, which is no error. An empty string that the backend does
// return is still a result.
int PasteHandler(Call& call) {
    std::optional<std::string> text;
    std::string error;
    if (!WithBackend([&](WindowBackend& backend) { text = backend.ClipboardText(); }, error)) {
        call.SetNoValue();
        return call.Fail(kNoWindowSystem, error);
    }
    if (text)
        call.SetResult(*text);
    else
        call.SetNoValue();
    return kContinue;
}

// The first entry of the backend's list counts as the primary screen. With no window system or an
// empty list the caller gets a default-constructed PixelRect and no error.
PixelRect PrimaryScreen(bool available) {
    PixelRect rect;
    WithBackend([&](WindowBackend& backend) {
        const std::vector<ScreenInfo> screens = backend.Screens();
        if (!screens.empty()) rect = available ? screens.front().available : screens.front().geometry;
    });
    return rect;
}

int ScreenSizeHandler(Call& call) {
    const PixelRect screen = PrimaryScreen(false);
    call.run.SetIntVar(call.Arg(0), screen.Width());
    call.run.SetIntVar(call.Arg(1), screen.Height());
    return kContinue;
}

int WorkAreaHandler(Call& call) {
    const PixelRect area = PrimaryScreen(true);
    // The array takes left, top, width and height in that order; the last two are sizes, not the
    // right and bottom edges.
    WriteArea(call.run.vars, call.Arg(0), {area.left, area.top, area.Width(), area.Height()});
    return kContinue;
}

// The result is the speed from before the call, so a script can keep it and put it back later.
// With 10 in force, an argument of 25 is clamped to 20 and set, and the call returns 10.
int MouseSpeedHandler(Call& call) {
    int32_t wanted = 0;
    if (call.Argc() > 0 && !call.ArgInt(0, wanted)) return call.InvalidNumeric(0);
    std::optional<int> speed;
    // Stays true when no argument is given, so that a plain query cannot fail for want of a set.
    bool set = true;
    WithBackend([&](WindowBackend& backend) {
        speed = backend.MouseSpeed();
        if (speed && call.Argc() > 0) set = backend.SetMouseSpeed(std::clamp(wanted, 1, 20));
    });
    if (!speed || !set) return call.Fail(1, "The mouse speed cannot be read or set on this display.");
    call.SetResultInt(*speed);
    return kContinue;
}

// Skips the two-character prefix without checking it; the caller has done so. Sizes 3 to 10 leave
// one to eight digits, which fill at most the 32 bits of value. For "0x41" value goes from 0 to 4
// and then to 4 * 16 + 1 = 65. out is written only on success.
bool ParseHexCode(std::string_view text, uint32_t& out) {
    if (text.size() < 3 || text.size() > 10) return false;
    uint32_t value = 0;
    for (char c : text.substr(2)) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return false;
        value = value << 4 | uint32_t(digit);
    }
    out = value;
    return true;
}

// Both ranges include their ends. The test compares whole codes, so the caller masks the code
// first.
bool IsModifier(uint32_t key) {
    return (key >= 0x10 && key <= 0x12) || (key >= 0xA0 && key <= 0xA5);
}

int KeyDownHandler(Call& call) {
    const std::string_view key = call.Arg(0);
    uint32_t code = 0;
    // The prefix alone decides the form. "0x" without digits is therefore reported as an invalid
    // number and never looked up as a key name.
    if (key.size() >= 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
        if (!ParseHexCode(key, code)) return call.InvalidNumeric(0);
    } else {
        // The first matching row wins, so the order of the table matters if two names differ only
        // in case and the run ignores case.
        const KeyName* row = nullptr;
        for (const KeyName& k : KeyNames())
            if (call.run.caseSensitive ? k.name == key : EqualNoCase(k.name, key)) {
                row = &k;
                break;
            }
        if (!row) return call.Unrecognized(0);
        code = row->keyCode;
    }
    // Only the low 20 bits take part in the lookup: 0xFF000010 becomes 0x10 and is then recognised
    // as a modifier.
    code &= 0xFFFFF;
    bool down = false;
    if (IsModifier(code)) {
        // Modifiers are asked of the window system, which knows them even when no window has the focus.
        WithBackend([&](WindowBackend& backend) { down = backend.ModifierDown(code).value_or(false); });
    } else {
        // Other keys are answered from what the run itself has tracked, without a trip to the main
        // thread.
        down = TrackedKeyDown(call.run, code);
    }
    call.SetResultBool(down);
    return kContinue;
}

const BuiltinEntry kSettingsRows[] = {
    {"clipboard.copy", CopyHandler, 1, 1, 0},
    {"clipboard.paste", PasteHandler, 0, 0, 0},
    {"is.keydown", KeyDownHandler, 1, 1, 0},
};

const BuiltinEntry kSystemRows[] = {
    {"screen.size", ScreenSizeHandler, 2, 2, 0},
    {"screen.workarea", WorkAreaHandler, 1, 1, 0},
    {"mouse.speed", MouseSpeedHandler, 0, 1, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Settings, kSettingsRows}));
PELK_MODULE((ModuleDef{ModuleSlot::System, kSystemRows}));

}  // namespace

}  // namespace pelk
