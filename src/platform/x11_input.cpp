// Synthetic keys and pointer through the XTest extension, and the keyboard's map from keysyms to keys.
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/x11_connection.h"
#include "platform/x11_desktop.h"
#include "platform/x11_keyboard.h"

namespace pelk {

namespace {

// Together they bound the sleeping in X11MovePointer to 50 * 10 = 500 ms.
constexpr int kPointerTries = 50, kPointerStepMs = 10;

// The extension data is cached by xcb and belongs to the connection, so it must not be freed.
bool HasXTest(X11Connection& x, std::string& error) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.connection, &xcb_test_id);
    if (extension && extension->present) return true;
    error = "The X server has no XTest extension, which synthetic input needs.";
    return false;
}

// The time argument of a fake event is a delay, and XCB_CURRENT_TIME is 0, meaning at once. The
// request is only queued; callers follow it with a round trip.
void Fake(X11Connection& x, uint8_t type, uint8_t detail, int16_t rootX = 0, int16_t rootY = 0,
          xcb_window_t root = XCB_NONE) {
    xcb_test_fake_input(x.connection, type, detail, XCB_CURRENT_TIME, root, rootX, rootY, 0);
}

// Waits until the server has taken the requests, so the input has happened when the call returns.
void Sync(X11Connection& x) {
    // The server handles a connection's requests in order, so any reply proves that the earlier
    // ones were processed. The focus itself is not wanted.
    std::free(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
}

}  // namespace

bool X11KeyFor(xcb_key_symbols_t* symbols, uint32_t keysym, X11Key& out) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    if (!codes) return false;
    // The keys are listed in keycode order; one giving the keysym unshifted is preferred.
    bool found = false;
    for (const xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) {
        const bool shifted = xcb_key_symbols_get_keysym(symbols, *code, 0) != keysym;
        // If key 10 gives the keysym with Shift and key 20 without, out is first {10, true} and
        // then {20, false}. A later key 30 no longer replaces it, because out.shifted is false by
        // then.
        if (!found || (out.shifted && !shifted)) out = {*code, shifted};
        found = true;
    }
    std::free(codes);
    return found;
}

std::string X11NoKey(uint32_t keysym) {
    char text[80];
    // The longest text, with eight hex digits, takes 51 characters and the terminator.
    std::snprintf(text, sizeof text, "No key of the keyboard gives the keysym 0x%x.", keysym);
    return text;
}

// The names are matched exactly, in lower case, and stand for the left-hand key of each pair.
uint32_t X11ModifierKeysym(std::string_view name) {
    if (name == "shift") return 0xffe1;  // Shift_L
    if (name == "ctrl") return 0xffe3;   // Control_L
    if (name == "alt") return 0xffe9;    // Alt_L
    if (name == "win") return 0xffeb;    // Super_L
    return 0;
}

uint32_t X11KeysymOfVirtualKey(uint32_t virtualKey) {
    struct Row {
        uint32_t virtualKey, keysym;
    };
    static constexpr Row kRows[] = {
        {0x08, 0xff08}, {0x09, 0xff09}, {0x0D, 0xff0d}, {0x1B, 0xff1b}, {0x20, 0x0020}, {0x21, 0xff55},
        {0x22, 0xff56}, {0x23, 0xff57}, {0x24, 0xff50}, {0x25, 0xff51}, {0x26, 0xff52}, {0x27, 0xff53},
        {0x28, 0xff54}, {0x2D, 0xff63}, {0x2E, 0xffff}, {0x6A, 0xffaa}, {0x6B, 0xffab}, {0x6D, 0xffad},
        {0x6E, 0xffae}, {0x6F, 0xffaf},
    };
    // The digits and the function keys are consecutive in both numberings, so an offset suffices:
    // 0x65 gives 0xffb5 (KP_5), and 0x74 gives 0xffc2 (F5).
    if (virtualKey >= 0x60 && virtualKey <= 0x69) return 0xffb0 + (virtualKey - 0x60);  // KP_0 ...
    if (virtualKey >= 0x70 && virtualKey <= 0x7B) return 0xffbe + (virtualKey - 0x70);  // F1 ...
    for (const Row& row : kRows)
        if (row.virtualKey == virtualKey) return row.keysym;
    return 0;
}

uint32_t X11KeysymOfCharacter(char32_t c) {
    if (c == '\n' || c == '\r') return 0xff0d;
    if (c == '\t') return 0xff09;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;  // Latin-1 keysyms are the code
    // X defines keysyms for the rest of Unicode as the code point plus 0x01000000: U+20AC becomes
    // 0x010020AC.
    return 0x01000000 + c;
}

bool X11SendKeys(const std::vector<X11KeyStroke>& keys, std::string& error) {
    return WithX11(error, [&](X11Connection& x) {
        if (!HasXTest(x, error)) return false;
        // Owned by a smart pointer because several lookups below return early.
        std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
            xcb_key_symbols_alloc(x.connection), &xcb_key_symbols_free);
        // Every key is looked up before the first is pressed, so a sequence never stops halfway.
        std::vector<std::vector<X11Key>> strokes;
        // Looked up even when no stroke turns out to need it, so a keyboard without Shift is
        // refused at the start.
        X11Key shift;
        if (!X11KeyFor(symbols.get(), X11ModifierKeysym("shift"), shift)) {
            error = X11NoKey(X11ModifierKeysym("shift"));
            return false;
        }
        for (const X11KeyStroke& stroke : keys) {
            // Each stroke becomes one list in pressing order: the modifiers, then Shift if the
            // symbol needs it, then the key itself.
            std::vector<X11Key>& held = strokes.emplace_back();
            for (uint32_t keysym : stroke.modifiers) {
                if (!X11KeyFor(symbols.get(), keysym, held.emplace_back())) {
                    error = X11NoKey(keysym);
                    return false;
                }
            }
            X11Key key;
            if (!X11KeyFor(symbols.get(), stroke.keysym, key)) {
                error = X11NoKey(stroke.keysym);
                return false;
            }
            if (key.shifted) held.push_back(shift);
            held.push_back(key);
        }
        for (const std::vector<X11Key>& held : strokes) {
            // Keys are released in reverse, so the modifiers stay down around the key: Ctrl with a
            // shifted symbol presses Ctrl, Shift, key and releases key, Shift, Ctrl.
            for (const X11Key& key : held) Fake(x, XCB_KEY_PRESS, key.code);
            for (auto key = held.rbegin(); key != held.rend(); ++key) Fake(x, XCB_KEY_RELEASE, key->code);
        }
        // One round trip covers all the strokes, which until then may only be queued.
        Sync(x);
        return true;
    });
}

bool X11MovePointer(int left, int top, std::string& error) {
    return WithX11(error, [&](X11Connection& x) {
        if (!HasXTest(x, error)) return false;
        // Detail 0 makes the motion absolute, and naming the root fixes the screen the coordinates
        // belong to.
        Fake(x, XCB_MOTION_NOTIFY, 0, static_cast<int16_t>(left), static_cast<int16_t>(top), x.root);
        // A window manager's passive grab freezes the pointer after a click until it lets the click
        // through, and the move waits behind it: wait (briefly) until the pointer is where it was sent.
        const int wantedX = std::clamp(left, 0, x.screen->width_in_pixels - 1);
        const int wantedY = std::clamp(top, 0, x.screen->height_in_pixels - 1);
        for (int tries = 0; tries < kPointerTries; ++tries) {
            xcb_query_pointer_reply_t* pointer =
                xcb_query_pointer_reply(x.connection, xcb_query_pointer(x.connection, x.root), nullptr);
            // A missing reply also ends the wait, so a lost server does not cost the full half
            // second.
            const bool there = !pointer || (pointer->root_x == wantedX && pointer->root_y == wantedY);
            std::free(pointer);
            if (there) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPointerStepMs));
        }
        // Reached after a timeout too: the move has been sent, and a pointer that is still
        // elsewhere is not reported as an error.
        return true;
    });
}

// Reading the position needs no XTest, so this works on servers where moving the pointer is
// refused. The outputs are untouched on failure.
bool X11PointerPosition(int& left, int& top, std::string& error) {
    return WithX11(error, [&](X11Connection& x) {
        xcb_query_pointer_reply_t* pointer =
            xcb_query_pointer_reply(x.connection, xcb_query_pointer(x.connection, x.root), nullptr);
        if (!pointer) {
            error = "The X server does not answer.";
            return false;
        }
        left = pointer->root_x;
        top = pointer->root_y;
        std::free(pointer);
        return true;
    });
}

// Sends one half of a click; the caller pairs each press with a release, for the wheel buttons
// too.
bool X11PressButton(int button, bool down, std::string& error) {
    return WithX11(error, [&](X11Connection& x) {
        if (!HasXTest(x, error)) return false;
        Fake(x, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<uint8_t>(button));
        Sync(x);
        return true;
    });
}

}  // namespace pelk
