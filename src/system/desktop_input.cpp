// Synthetic input to whichever program has the focus, the screen's pixels, and hot keys that post an
// event to the script while any program has the focus.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "events/event_queue.h"
#include "events/events.h"
#include "platform/event.h"
#include "platform/paths.h"
#include "platform/x11_desktop.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/text.h"
#include "runtime/values.h"
#include "system/desktop.h"
#include "system/key_sequences.h"
#include "windows/images.h"

namespace pelk {

// What the hot keys' listener thread reads: the event and data each grab posts.
struct HotKeyEvents {
    // Guards payloads, because script calls set and erase entries while the listener thread looks
    // them up.
    std::mutex lock;
    std::map<int, std::string> payloads;  // name, NUL, data, as NewEventText makes them

    // Returns a copy and leaves the entry in place, so each further press of the same key posts
    // again. An unknown id gives an empty string, which the listener callback takes as nothing to
    // post.
    std::string Take(int id) {
        std::lock_guard<std::mutex> hold(lock);
        auto found = payloads.find(id);
        return found == payloads.end() ? std::string() : found->second;
    }
    void Set(int id, std::string payload) {
        std::lock_guard<std::mutex> hold(lock);
        payloads[id] = std::move(payload);
    }
    void Erase(int id) {
        std::lock_guard<std::mutex> hold(lock);
        payloads.erase(id);
    }
};

// The body runs before the members are destroyed, so the lent keys go back while hotKeys still
// exists.
DesktopState::~DesktopState() {
    X11ReturnLentKeys();
}

DesktopState& DesktopStateOf(RunContext& run) {
    return run.State<DesktopState>(ModuleSlot::Desktop);
}

namespace {

// FocusArg adds up its sleeps rather than reading a clock: 2000 / 20 makes at most 100 looks at
// the active window.
constexpr uint64_t kFocusWaitMs = 2000, kFocusStepMs = 20;

int Done(Call& call, bool ok, const std::string& error) {
    return ok ? call.Succeed() : call.Fail(1, error);
}

// Gives the window of argument i (when there is one) the focus and waits until the window manager
// has; then the keys sent go to it.
bool FocusArg(Call& call, int i, int& code) {
    // Without a window argument nothing is activated, and the strokes go to whatever has the focus
    // already.
    if (!call.HasArg(i)) return true;
    X11Window window, active = 0;
    std::string error;
    if (!ParseWindowText(call.Arg(i), window)) {
        code = call.SyntaxError("Invalid window '%s'.", call.Arg(i));
        return false;
    }
    if (!X11ActivateWindow(window, error)) {
        code = call.Fail(1, error);
        return false;
    }
    // Activation is a request that may take effect later, so the loop polls until the active
    // window is the one asked for. Sending keys earlier could type them into the previous window.
    // A failed query counts as not there yet, and its error gives way to the message after the
    // loop.
    for (uint64_t waited = 0; waited < kFocusWaitMs; waited += kFocusStepMs) {
        if (X11ActiveWindow(active, error) && active == window) return true;
        // An abort cuts the wait short and is passed on as kAborted, without a failure text.
        if (AbortableSleep(call.run.startup.abortEvent, kFocusStepMs)) {
            code = kAborted;
            return false;
        }
    }
    code = call.Fail(1, "The window " + std::string(call.Arg(i)) + " did not take the focus.");
    return false;
}

// desktop.send(sequence [, window]) and desktop.type(text [, window]).
template <bool (*Strokes)(std::string_view, std::vector<X11KeyStroke>&, std::string&)>
int KeysHandler(Call& call) {
    std::vector<X11KeyStroke> strokes;
    std::string error;
    int code;
    // Parsed before the focus moves, so a malformed sequence fails without activating a window or
    // sending a key.
    if (!Strokes(call.Arg(0), strokes, error)) return call.Fail(1, error);
    if (!FocusArg(call, 1, code)) return code;
    return Done(call, X11SendKeys(strokes, error), error);
}

// Reads two neighbouring arguments as x and y, starting at first. On false, code holds what the
// handler has to return, and x and y are left unwritten.
bool PointArgs(Call& call, int first, int& x, int& y, int& code) {
    int32_t a, b;
    if (!call.IntArg(first, a, code) || !call.IntArg(first + 1, b, code)) return false;
    x = a;
    y = b;
    return true;
}

int MouseMoveHandler(Call& call) {
    int x, y, code;
    if (!PointArgs(call, 0, x, y, code)) return code;
    std::string error;
    return Done(call, X11MovePointer(x, y, error), error);
}

int MousePosHandler(Call& call) {
    int x, y;
    std::string error;
    call.SetNoValue();
    if (!X11PointerPosition(x, y, error)) return call.Fail(1, error);
    call.SetResult(std::to_string(x) + "," + std::to_string(y));
    return call.Succeed();
}

// These are the X button numbers, handed to X11PressButton as they are.
enum Button { kLeft = 1, kMiddle = 2, kRight = 3 };
const KeywordTable kButtons{{"left", kLeft}, {"middle", kMiddle}, {"right", kRight}};

// desktop.click([button [, x, y]]): moves first when given a place.
int ClickHandler(Call& call) {
    int button = kLeft, code;
    // An absent or empty button keeps kLeft, so a script can give a place and leave the button
    // text empty. Find answers an unknown word with a negative number.
    if (call.HasArg(0) && !call.Arg(0).empty() && (button = kButtons.Find(call.Arg(0))) < 0)
        return call.Unrecognized(0);
    std::string error;
    if (call.Argc() == 3) {
        int x, y;
        if (!PointArgs(call, 1, x, y, code)) return code;
        if (!X11MovePointer(x, y, error)) return call.Fail(1, error);
    } else if (call.Argc() == 2) {
        return call.SyntaxError("A place needs both x and y: '%s'.", call.Arg(1));
    }
    bool ok = X11PressButton(button, true, error) && X11PressButton(button, false, error);
    return Done(call, ok, error);
}

// Positive steps turn the wheel up (away from the user), negative down.
int WheelHandler(Call& call) {
    int32_t steps;
    int code;
    if (!call.IntArg(0, steps, code)) return code;
    // X treats a wheel step as a click of button 4 (up) or 5 (down), so 3 steps send three press
    // and release pairs of button 4. Zero picks 5 here, but the loop then makes no pass.
    const int button = steps > 0 ? 4 : 5;
    std::string error;
    // Negating in 64 bits keeps the smallest int32_t from overflowing. A larger count stops after
    // 1000 clicks and still succeeds.
    for (int32_t i = 0; i < (steps < 0 ? -static_cast<int64_t>(steps) : steps) && i < 1000; ++i)
        if (!X11PressButton(button, true, error) || !X11PressButton(button, false, error))
            return call.Fail(1, error);
    return call.Succeed();
}

int PixelHandler(Call& call) {
    int x, y, code;
    if (!PointArgs(call, 0, x, y, code)) return code;
    std::vector<uint32_t> pixels;
    std::string error;
    call.SetNoValue();
    if (!X11ReadScreen(x, y, 1, 1, pixels, error)) return call.Fail(1, error);
    // Six hex digits and the NUL need 7 of the 8 bytes. The mask drops the top byte, so 0xFF1A2B3C
    // becomes "1A2B3C".
    char text[8];
    std::snprintf(text, sizeof text, "%06X", pixels[0] & 0xFFFFFF);
    call.SetResult(text);
    return call.Succeed();
}

// desktop.capture(path, x, y, width, height) or desktop.capture(path, window): a 32-bit bitmap file.
int CaptureHandler(Call& call) {
    int32_t area[4] = {0, 0, 0, 0};
    int code;
    std::string error;
    // The argument count alone picks the form: 2 means a window, 5 a rectangle. The table entry
    // also lets 3 and 4 through, and those end in the syntax error below.
    if (call.Argc() == 2) {
        TopLevelWindow w;
        X11Window window;
        if (!ParseWindowText(call.Arg(1), window))
            return call.SyntaxError("Invalid window '%s'.", call.Arg(1));
        if (!X11DescribeWindow(window, w, error)) return call.Fail(1, error);
        // The window only supplies a rectangle; the pixels are then read from the screen at that
        // place.
        area[0] = w.x, area[1] = w.y, area[2] = w.width, area[3] = w.height;
    } else if (call.Argc() == 5) {
        for (int i = 0; i < 4; ++i)
            if (!call.IntArg(i + 1, area[i], code)) return code;
    } else {
        return call.SyntaxError("desktop.capture takes a path and a window or x, y, width and height.");
    }
    std::vector<uint32_t> pixels;
    if (!X11ReadScreen(area[0], area[1], area[2], area[3], pixels, error)) return call.Fail(1, error);
    PixelBuffer image;
    image.width = area[2];
    image.height = area[3];
    image.pixels = std::move(pixels);
    std::string path;
    if (int failure = ToOsPath(call.Arg(0), path)) return call.FailSystem(failure);
    if (!SaveAlphaBitmap(path, image))
        return call.Fail(1, "The bitmap '" + std::string(call.Arg(0)) + "' cannot be written.");
    return call.Succeed();
}

// desktop.hotkey(combination, event): each press anywhere posts the event, as event.queue does, with
// the combination as its data.
int HotKeyHandler(Call& call) {
    DesktopState& state = DesktopStateOf(call.run);
    X11KeyStroke keys;
    std::string error, combination;
    // The canonical spelling is the key of registered, so "Ctrl+Alt+h" and "ctrl+alt+h" count as
    // the same hot key.
    if (!ParseKeyCombination(call.Arg(0), keys, error, &combination)) return call.Fail(1, error);
    if (state.registered.count(combination))
        return call.Fail(1, "The hot key '" + combination + "' is registered already.");
    // One listener serves the run's hot keys. If opening it fails, the pointer stays null and the
    // next registration tries again.
    if (!state.hotKeys) {
        // The callback holds the queue weakly, so the listener does not keep it alive, and a press
        // after the queue has gone is dropped.
        std::weak_ptr<EventQueue> queue = EventQueueOf(call.run);
        state.hotKeys = X11HotKeys::Open(
            [queue, events = state.hotKeyEvents](int id) {
                // Runs on the listener thread, so it touches only its own captures and never
                // DesktopState.
                const std::string payload = events->Take(id);
                auto q = queue.lock();
                if (!payload.empty() && q)
                    EventPost(*q, EventRecord{kEventQueued, 0, 0, NewEventText(payload), 0});
            },
            error);
        if (!state.hotKeys) return call.Fail(1, error);
    }
    const int id = state.nextId++;
    // Stored before the grab, because a press can arrive as soon as the grab stands and would find
    // no payload. For event "saved" on ctrl+s the text is "saved", NUL, "ctrl+s". A failed grab
    // takes it out again.
    state.hotKeyEvents->Set(id, std::string(call.Arg(1)) + '\0' + combination);
    if (!state.hotKeys->Grab(id, keys, error)) {
        state.hotKeyEvents->Erase(id);
        return call.Fail(1, "'" + combination + "': " + error);
    }
    state.registered[combination] = id;
    return call.Succeed();
}
int UnHotKeyHandler(Call& call) {
    DesktopState& state = DesktopStateOf(call.run);
    X11KeyStroke keys;
    std::string error, combination;
    if (!ParseKeyCombination(call.Arg(0), keys, error, &combination)) return call.Fail(1, error);
    auto found = state.registered.find(combination);
    if (found == state.registered.end())
        return call.Fail(1, "The hot key '" + std::string(call.Arg(0)) + "' is not registered.");
    // hotKeys cannot be null here, since registered gains an entry only after a successful grab. A
    // press still on its way once the payload is erased finds an empty text and posts nothing.
    state.hotKeys->Ungrab(found->second);
    state.hotKeyEvents->Erase(found->second);
    state.registered.erase(found);
    return call.Succeed();
}

const BuiltinEntry kDesktopInputBuiltins[] = {
    {"desktop.send", KeysHandler<ParseKeySequence>, 1, 2, 0},
    {"desktop.type", KeysHandler<TextStrokes>, 1, 2, 0},
    {"desktop.mousemove", MouseMoveHandler, 2, 2, 0},
    {"desktop.mousepos", MousePosHandler, 0, 0, 0},
    {"desktop.click", ClickHandler, 0, 3, 0},
    {"desktop.wheel", WheelHandler, 1, 1, 0},
    {"desktop.pixel", PixelHandler, 2, 2, 0},
    {"desktop.capture", CaptureHandler, 2, 5, 0},
    {"desktop.hotkey", HotKeyHandler, 2, 2, 0},
    {"desktop.unhotkey", UnHotKeyHandler, 1, 1, 0},
};

// The events object is made up front, so HotKeyHandler can capture and fill it without a null
// check, while the X listener waits for the first registration.
void DesktopInit(RunContext& run) {
    auto state = std::make_unique<DesktopState>();
    state->hotKeyEvents = std::make_shared<HotKeyEvents>();
    run.SetState(ModuleSlot::Desktop, std::move(state));
}

PELK_MODULE((ModuleDef{ModuleSlot::Desktop, kDesktopInputBuiltins, DesktopInit}));

}  // namespace

}  // namespace pelk
