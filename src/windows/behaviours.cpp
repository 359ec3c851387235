// Pane behaviours and input: the pointer state machine of buttons, interactive and repeating panes,
// window dragging, keys and the wheel, all on the main thread; and the builtins that set them up.
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/values.h"
#include "windows/key_codes.h"
#include "windows/window_core.h"
#include "windows/windows.h"

namespace pelk {

namespace {

// Native mouse, wheel and key input becomes pane events in the configured queue. A press chooses
// the window's capture mode, and moves, timer ticks and the release then act by that mode until
// the release clears it. Panes are searched from the end of the list, so the last one that fits
// wins. A pane's mouseState holds what was last reported for it, which keeps steady states from
// being posted again where only changes matter. The built-ins check their arguments and send a
// message, and the window core then sets the pane flags that the input methods read.
constexpr uint32_t kBehaviours = kPaneButton | kPaneInteractive | kPaneRepeating;
constexpr int kRepeatTimer = 1;
// Both delays are in milliseconds. A held repeating pane reports at the press, after 500, and then
// about every 50.
constexpr int kFirstRepeat = 500;
constexpr int kNextRepeats = 50;
constexpr uint32_t kAltF4 = kKeyAltBit | 0x73;

enum CaptureMode {
    kCaptureNone = 0,
    kCaptureButton = 1,
    kCaptureInteractive = 2,
    kCaptureRepeating = 3,
    kCaptureDrag = 4
};
// kReleased and kClicked differ from kNormal and kOver, so the first move after a release posts a
// new mouse-over on a button or interactive pane, or a mouse-out when the pointer has left it.
enum MouseState { kNormal = 0, kOver = 1, kPressed = 2, kReleased = 3, kClicked = 6 };

// The block lives on the stack of PaneMessage, so it may be read only while that send is running
// and must not be kept.
const DrawBlock& BlockOf(intptr_t lParam) {
    return *reinterpret_cast<const DrawBlock*>(lParam);
}

}  // namespace

// Takes window coordinates. The far edges are outside: a pane at 10 with width 5 covers 10 to 14.
// Without kAlphaHitTest the rectangle alone decides; with it, see-through pixels let the pointer
// pass to the panes below.
bool WindowCore::Hits(const Pane& p, int x, int y) const {
    if (x < p.x || y < p.y || x - p.x >= p.width || y - p.y >= p.height) return false;
    if (!(p.flags & kAlphaHitTest)) return true;
    if (p.alpha == 0) return false;
    const int px = x - p.x, py = y - p.y;
    // The pane can be larger than its bitmap, and the part beyond has no pixel to look up.
    if (px >= p.bits.width || py >= p.bits.height) return false;
    uint32_t pixel = p.bits.At(px, py);
    // Drawn pixels are opaque from their next conversion on; the hit test must not wait for it.
    if ((p.flags & kKeyColorMode) && (p.flags & kPixelsChanged) &&
        (pixel & 0xFFFFFF) != (p.keyColor & 0xFFFFFF))
        return true;
    if ((p.flags & kKeyColorMode) && (p.flags & kOpaqueMode)) return true;
    return Alpha(pixel) != 0;
}

// Positions are relative to the pane and can be negative while the mouse is captured: x 40 on a
// pane at 50 is -10. The inner cast keeps the sign, so a reader has to cast back to a signed type.
// Without a queue the event is dropped, though callers still change the pane's state.
void WindowCore::PostPane(Window& w, Pane& p, uint32_t kind, int x, int y) {
    if (!config_.queue) return;
    EventPostMerge(*config_.queue,
                   {kind, w.handle, p.handle, uintptr_t(intptr_t(x - p.x)), uintptr_t(intptr_t(y - p.y))});
}

void WindowCore::MousePressed(NativeId native, int x, int y, bool ctrl) {
    Window* found = FindNative(native);
    if (!found) return;
    Window& w = *found;
    Guarded(w, [&] {
        w.captureMode = kCaptureNone;
        w.capturedPane = nullptr;
        auto drag = [&] {
            backend_.CaptureMouse(w.native, true);
            w.captureMode = kCaptureDrag;
            w.dragX = x;
            w.dragY = y;
        };
        // With Ctrl the window is dragged even from a pane that would take the press.
        if (ctrl) return drag();
        for (auto it = w.panes.rbegin(); it != w.panes.rend(); ++it) {
            Pane& p = **it;
            // The mode is still kCaptureNone until a pane takes the press, so it also serves as
            // the "not yet taken" mark. The loop goes on after that to send a mouse-out to other
            // panes still marked as hovered or pressed.
            if (w.captureMode == kCaptureNone && (p.flags & kBehaviours) && Hits(p, x, y)) {
                PostPane(w, p, kEventMouseDown, x, y);
                p.mouseState = kPressed;
                backend_.CaptureMouse(w.native, true);
                w.capturedPane = &p;
                if (p.flags & kPaneButton) {
                    w.captureMode = kCaptureButton;
                } else if (p.flags & kPaneInteractive) {
                    w.captureMode = kCaptureInteractive;
                } else {
                    w.captureMode = kCaptureRepeating;
                    w.repeatDelay = kFirstRepeat;
                    backend_.StartTimer(w.native, kRepeatTimer, kFirstRepeat);
                }
            } else if ((p.flags & kBehaviours) && p.mouseState != kNormal) {
                PostPane(w, p, kEventMouseOut, x, y);
                p.mouseState = kNormal;
            }
        }
        // No pane took the press, so the window itself is dragged.
        if (w.captureMode == kCaptureNone) drag();
    });
}

void WindowCore::MouseMoved(NativeId native, int x, int y) {
    Window* found = FindNative(native);
    if (!found) return;
    Window& w = *found;
    Guarded(w, [&] {
        Pane* held = w.capturedPane;
        switch (w.captureMode) {
            case kCaptureDrag:
                if (!w.locked) {
                    // The origin is where the press was inside the window, so the window keeps it under
                    // the pointer.
                    const int screenX = w.x + x, screenY = w.y + y;
                    // With the window at 100 and the press at 10 inside it, a move to 15 gives 115
                    // - 10 = 105. The next position is measured from the new origin, so dragX
                    // stays as it was.
                    w.x = screenX - w.dragX;
                    w.y = screenY - w.dragY;
                    Push(w);
                }
                return;
            case kCaptureButton:
                if (!held) return;
                // A held button reports changes only: a mouse-out when the pointer leaves it and a
                // new mouse-down when it comes back.
                if (Hits(*held, x, y)) {
                    if (held->mouseState != kPressed) {
                        PostPane(w, *held, kEventMouseDown, x, y);
                        held->mouseState = kPressed;
                    }
                } else if (held->mouseState != kNormal) {
                    PostPane(w, *held, kEventMouseOut, x, y);
                    held->mouseState = kNormal;
                }
                return;
            case kCaptureInteractive:
                if (!held) return;
                // An interactive pane gets each move while held, even outside its bounds.
                PostPane(w, *held, kEventMouseDown, x, y);
                held->mouseState = kPressed;
                return;
            case kCaptureRepeating:
                // The timer reports for repeating panes, so moves are ignored here.
                return;
            default:
                break;
        }
        bool taken = false;
        for (auto it = w.panes.rbegin(); it != w.panes.rend(); ++it) {
            Pane& p = **it;
            const bool hoverable = p.flags & (kPaneButton | kPaneInteractive);
            if (!taken && hoverable && Hits(p, x, y)) {
                // Interactive panes hear of every move over them, buttons only of the first.
                if ((p.flags & kPaneInteractive) || p.mouseState != kOver)
                    PostPane(w, p, kEventMouseOver, x, y);
                p.mouseState = kOver;
                taken = true;
            } else if ((p.flags & kBehaviours) && p.mouseState != kNormal) {
                PostPane(w, p, kEventMouseOut, x, y);
                p.mouseState = kNormal;
            }
        }
    });
}

void WindowCore::MouseReleased(NativeId native, int x, int y) {
    Window* found = FindNative(native);
    if (!found) return;
    Window& w = *found;
    Guarded(w, [&] {
        Pane* held = w.capturedPane;
        // The mode and the pane are copied because both are cleared before the events are posted.
        const int mode = w.captureMode;
        if (mode == kCaptureNone) return;
        backend_.CaptureMouse(w.native, false);
        if (mode == kCaptureRepeating) backend_.StopTimer(w.native, kRepeatTimer);
        w.captureMode = kCaptureNone;
        w.capturedPane = nullptr;
        if (!held) return;
        if (mode == kCaptureButton) {
            // Only a release over the button is a click, and its mouse-out goes out before the
            // click. Moving off before letting go cancels it.
            if (Hits(*held, x, y)) {
                PostPane(w, *held, kEventMouseOut, x, y);
                held->mouseState = kClicked;
                PostPane(w, *held, kEventClicked, x, y);
            } else if (held->mouseState != kNormal) {
                PostPane(w, *held, kEventMouseOut, x, y);
                held->mouseState = kNormal;
            }
        } else if (mode == kCaptureInteractive || mode == kCaptureRepeating) {
            // The mouse-up is posted wherever the pointer is, so each captured press gets its end.
            PostPane(w, *held, kEventMouseUp, x, y);
            held->mouseState = kReleased;
        }
    });
}

void WindowCore::TimerFired(NativeId native, int timer) {
    Window* found = FindNative(native);
    if (!found || timer != kRepeatTimer) return;
    Window& w = *found;
    Guarded(w, [&] {
        Pane* held = w.capturedPane;
        // A tick can arrive after the capture has ended; the timer is then stopped and nothing is
        // posted.
        if (w.captureMode != kCaptureRepeating || !held) {
            backend_.StopTimer(w.native, kRepeatTimer);
            return;
        }
        int x, y;
        backend_.CursorPosition(x, y);
        // The cursor comes in screen coordinates, while Hits needs them relative to the window.
        x -= w.x;
        y -= w.y;
        // The timer runs on while the pointer is off the pane, so repeating resumes when it
        // returns.
        if (Hits(*held, x, y)) {
            PostPane(w, *held, kEventMouseDown, x, y);
            held->mouseState = kPressed;
        } else if (held->mouseState != kNormal) {
            PostPane(w, *held, kEventMouseOut, x, y);
            held->mouseState = kNormal;
        }
        // The first tick starts the timer again under the same number with the short delay; later
        // ticks leave it alone.
        if (w.repeatDelay == kFirstRepeat) {
            w.repeatDelay = kNextRepeats;
            backend_.StartTimer(w.native, kRepeatTimer, kNextRepeats);
        }
    });
}

void WindowCore::WheelTurned(NativeId native, int screenX, int screenY, int delta) {
    Window* found = FindNative(native);
    if (!found || !config_.queue) return;
    Window& w = *found;
    // Unlike presses and moves, the wheel comes in screen coordinates. A pane without wheel input
    // does not block one below it.
    const int x = screenX - w.x, y = screenY - w.y;
    for (auto it = w.panes.rbegin(); it != w.panes.rend(); ++it)
        if (((*it)->flags & kPaneWheelInput) && Hits(**it, x, y)) {
            EventPost(*config_.queue, {kEventWheel, w.handle, (*it)->handle, uintptr_t(intptr_t(delta)), 0});
            return;
        }
}

void WindowCore::KeyPressed(NativeId native, uint32_t keyCode, bool shift, bool ctrl, bool alt, bool caps) {
    Window* found = FindNative(native);
    if (!found || IsModifierKey(keyCode) || keyCode == 0) return;
    Window& w = *found;
    const uint32_t code = KeyEventCode(keyCode, shift, ctrl, alt, caps);
    // Checked before the queue and the panes, so Alt+F4 asks to close even a window where nothing
    // takes keys.
    if (code == kAltF4) return CloseRequested(native);
    if (!config_.queue) return;
    for (auto it = w.panes.rbegin(); it != w.panes.rend(); ++it)
        if ((*it)->flags & kPaneKeyInput) {
            EventPost(*config_.queue, {kEventKey, w.handle, (*it)->handle, code, 0});
            return;
        }
}

intptr_t WindowCore::Behaviour(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) {
        static constexpr uint32_t kBits[] = {0, kPaneButton, kPaneInteractive, kPaneRepeating};
        // The old bits are cleared first, so a pane has at most one behaviour. The mask keeps the
        // index inside the four entries.
        p->flags = (p->flags & ~kBehaviours) | kBits[BlockOf(l).value & 3];
    }
    return 0;
}

intptr_t WindowCore::WheelInput(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l))
        p->flags = BlockOf(l).value ? p->flags | kPaneWheelInput : p->flags & ~kPaneWheelInput;
    return 0;
}

intptr_t WindowCore::KeyInput(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l))
        p->flags = BlockOf(l).value ? p->flags | kPaneKeyInput : p->flags & ~kPaneKeyInput;
    return 0;
}

namespace {

// The numbers are indexes into kBits in WindowCore::Behaviour, so the two must change together.
const KeywordTable kBehaviourWords{
    {"none", 0}, {"button", 1}, {"buttonlike", 1}, {"interactive", 2}, {"repeating", 3}};

int PaneMessage(Call& call, uint32_t message, int value) {
    uintptr_t window;
    const uintptr_t pane = ValidPane(call.run, call.Arg(0), &window);
    if (!pane) return call.SyntaxError("Invalid pane '%s'.", call.Arg(0));
    DrawBlock block;
    block.pane = pane;
    block.value = value;
    SendWindowMessage(call.run, window, message, 0, intptr_t(&block));
    return call.Succeed();
}

int BehaviorHandler(Call& call) {
    // The pane is checked before the word, so a call wrong in both reports the pane.
    if (!ValidPane(call.run, call.Arg(0))) return call.SyntaxError("Invalid pane '%s'.", call.Arg(0));
    const int behaviour = kBehaviourWords.Find(call.Arg(1));
    if (behaviour < 0) return call.InvalidParameter(1);
    return PaneMessage(call, kMsgBehaviour, behaviour);
}

int KeyInputHandler(Call& call) {
    // Without a second argument the input is switched on.
    return PaneMessage(call, kMsgKeyInput, call.Argc() < 2 || !IsFalse(call.Arg(1)));
}

int WheelInputHandler(Call& call) {
    return PaneMessage(call, kMsgWheelInput, call.Argc() < 2 || !IsFalse(call.Arg(1)));
}

const BuiltinEntry kBehaviourBuiltins[] = {
    {"pane.behavior", BehaviorHandler, 2, 2, 0},
    {"pane.keyinput", KeyInputHandler, 1, 2, 0},
    {"pane.wheelinput", WheelInputHandler, 1, 2, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Windows, kBehaviourBuiltins}));

}  // namespace
}  // namespace pelk
