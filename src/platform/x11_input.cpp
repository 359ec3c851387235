// Synthetic keys and pointer through the XTest extension, and the keyboard's map from keysyms to keys.
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/x11_connection.h"
#include "platform/x11_desktop.h"
#include "platform/x11_keyboard.h"

namespace pelk {

namespace {

constexpr int kPointerTries = 50, kPointerStepMs = 10;
// A client reads the keyboard's map when it handles a key, which may be a while after the key was sent:
// a lent key keeps its keysym at least this long after its last use.
constexpr auto kLentKeyHold = std::chrono::milliseconds(250);
constexpr auto kNewMapPause = std::chrono::milliseconds(10);

// Keys lent to keysyms the keyboard has no key for: keycodes without any symbol, mapped to the keysym
// until the run ends (X11ReturnLentKeys). The process's one record, under the X11 lock.
struct LentKeys {
    std::vector<xcb_keycode_t> codes;  // the least recently used first
    std::chrono::steady_clock::time_point lastUse;
};

LentKeys& Lent() {
    static LentKeys lent;
    return lent;
}

bool IsLentKey(xcb_keycode_t code) {
    const std::vector<xcb_keycode_t>& lent = Lent().codes;
    return std::find(lent.begin(), lent.end(), code) != lent.end();
}

// Waits until the server has taken the requests, so the input has happened when the call returns.
void Sync(X11Connection& x) {
    std::free(
        Xcb().xcb_get_input_focus_reply(x.connection, Xcb().xcb_get_input_focus(x.connection), nullptr));
}

// The keyboard's map, read once per sequence for the keys it lends.
struct KeyboardMap {
    xcb_keycode_t first = 0;
    int perCode = 0;
    std::vector<xcb_keysym_t> keysyms;  // perCode per keycode from `first`

    bool Read(X11Connection& x) {
        const xcb_setup_t* setup = Xcb().xcb_get_setup(x.connection);
        first = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = Xcb().xcb_get_keyboard_mapping_reply(
            x.connection, Xcb().xcb_get_keyboard_mapping(x.connection, first, static_cast<uint8_t>(count)),
            nullptr);
        if (!reply) return false;
        perCode = reply->keysyms_per_keycode;
        const xcb_keysym_t* all = Xcb().xcb_get_keyboard_mapping_keysyms(reply);
        keysyms.assign(all, all + Xcb().xcb_get_keyboard_mapping_keysyms_length(reply));
        std::free(reply);
        return perCode > 0;
    }
    int Codes() const { return perCode ? static_cast<int>(keysyms.size()) / perCode : 0; }
    xcb_keysym_t KeysymOf(xcb_keycode_t code) const {
        const size_t at = static_cast<size_t>(code - first) * static_cast<size_t>(perCode);
        return perCode && at < keysyms.size() ? keysyms[at] : XCB_NO_SYMBOL;
    }
    bool Unused(xcb_keycode_t code) const {
        const size_t at = static_cast<size_t>(code - first) * static_cast<size_t>(perCode);
        for (int i = 0; i < perCode; ++i)
            if (at + i >= keysyms.size() || keysyms[at + i] != XCB_NO_SYMBOL) return false;
        return at < keysyms.size();
    }
    // Maps the code to the keysym on its plain and shifted levels (or to nothing), here and on the server.
    void Set(X11Connection& x, xcb_keycode_t code, xcb_keysym_t keysym) {
        std::vector<xcb_keysym_t> row(static_cast<size_t>(perCode), XCB_NO_SYMBOL);
        row[0] = keysym;
        if (perCode > 1) row[1] = keysym;
        std::copy(row.begin(), row.end(), keysyms.begin() + static_cast<ptrdiff_t>((code - first) * perCode));
        Xcb().xcb_change_keyboard_mapping(x.connection, 1, code, static_cast<uint8_t>(perCode), row.data());
    }
};

// Lends spare keys to the keysyms of one sequence that no key gives. A batch is what was pressed since
// the sequence last went out to the server; a key lent in the batch is not lent again before the batch
// has gone out and the clients had time to read it.
class KeyLender {
  public:
    explicit KeyLender(X11Connection& x) : x_(x) { mapRead_ = map_.Read(x); }

    // Whether any key can be lent: a keycode without symbols, or one lent already.
    bool CanLend() const {
        if (!mapRead_) return false;
        if (!Lent().codes.empty()) return true;
        for (int code = map_.first; code < map_.first + map_.Codes(); ++code)
            if (map_.Unused(static_cast<xcb_keycode_t>(code))) return true;
        return false;
    }
    // The key lent to the keysym, lending one when none is; false when every lent key is in the batch.
    bool Lend(uint32_t keysym, X11Key& out) {
        std::vector<xcb_keycode_t>& lent = Lent().codes;
        int chosen = -1;
        for (xcb_keycode_t code : lent)
            if (map_.KeysymOf(code) == keysym) chosen = code;
        for (int code = map_.first + map_.Codes() - 1; code >= map_.first && chosen < 0; --code)
            if (map_.Unused(static_cast<xcb_keycode_t>(code)) && !IsLentKey(static_cast<xcb_keycode_t>(code)))
                chosen = code;
        bool recycled = false;
        for (size_t i = 0; i < lent.size() && chosen < 0; ++i) {
            if (std::find(batch_.begin(), batch_.end(), lent[i]) == batch_.end()) {
                chosen = lent[i];
                recycled = true;
            }
        }
        if (chosen < 0) return false;
        const auto code = static_cast<xcb_keycode_t>(chosen);
        if (recycled || !IsLentKey(code)) {
            // A client may not yet have read what a recycled key typed last time.
            if (recycled) std::this_thread::sleep_until(Lent().lastUse + kLentKeyHold);
            map_.Set(x_, code, keysym);
            // Clients take up a new map when they handle its notice: one that gets the key first reads
            // it with the old map (a Tk entry does, for a key lent again).
            Sync(x_);
            std::this_thread::sleep_for(kNewMapPause);
        }
        lent.erase(std::remove(lent.begin(), lent.end(), code), lent.end());
        lent.push_back(code);
        batch_.push_back(code);
        out = {code, false};
        return true;
    }
    // The batch has gone out (the server took it).
    void BatchSent() {
        if (!batch_.empty()) Lent().lastUse = std::chrono::steady_clock::now();
        batch_.clear();
    }

  private:
    X11Connection& x_;
    KeyboardMap map_;
    bool mapRead_ = false;
    std::vector<xcb_keycode_t> batch_;
};

bool HasXTest(X11Connection& x, std::string& error) {
    const xcb_query_extension_reply_t* extension =
        Xcb().xcb_get_extension_data(x.connection, Xcb().xcb_test_id);
    if (extension && extension->present) return true;
    error = "The X server has no XTest extension, which synthetic input needs.";
    return false;
}

void Fake(X11Connection& x, uint8_t type, uint8_t detail, int16_t rootX = 0, int16_t rootY = 0,
          xcb_window_t root = XCB_NONE) {
    Xcb().xcb_test_fake_input(x.connection, type, detail, XCB_CURRENT_TIME, root, rootX, rootY, 0);
}

}  // namespace

bool X11KeyFor(xcb_key_symbols_t* symbols, uint32_t keysym, X11Key& out) {
    xcb_keycode_t* codes = Xcb().xcb_key_symbols_get_keycode(symbols, keysym);
    if (!codes) return false;
    // The keys are listed in keycode order; one giving the keysym unshifted is preferred.
    bool found = false;
    for (const xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) {
        const bool shifted = Xcb().xcb_key_symbols_get_keysym(symbols, *code, 0) != keysym;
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
        {0x08, 0xff08}, {0x09, 0xff09}, {0x0D, 0xff0d}, {0x1B, 0xff1b}, {0x20, 0x0020},
        {0x21, 0xff55}, {0x22, 0xff56}, {0x23, 0xff57}, {0x24, 0xff50}, {0x25, 0xff51},
        {0x26, 0xff52}, {0x27, 0xff53}, {0x28, 0xff54}, {0x2D, 0xff63}, {0x2E, 0xffff},
        {0x6A, 0xffaa}, {0x6B, 0xffab}, {0x6D, 0xffad}, {0x6E, 0xffae}, {0x6F, 0xffaf},
    };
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
        std::unique_ptr<xcb_key_symbols_t, decltype(Xcb().xcb_key_symbols_free)> symbols(
            Xcb().xcb_key_symbols_alloc(x.connection), Xcb().xcb_key_symbols_free);
        // Every key is looked up before the first is pressed, so a sequence never stops halfway; a key
        // that none gives (or that is lent, and may be lent to another keysym meanwhile) is lent as it
        // comes.
        struct Stroke {
            std::vector<X11Key> held;  // the modifiers, and the key when the keyboard has it
            uint32_t lend = 0;         // else its keysym
        };
        std::vector<Stroke> strokes;
        std::optional<KeyLender> lender;
        X11Key shift;
        if (!X11KeyFor(symbols.get(), X11ModifierKeysym("shift"), shift)) {
            error = X11NoKey(X11ModifierKeysym("shift"));
            return false;
        }
        for (const X11KeyStroke& stroke : keys) {
            Stroke& out = strokes.emplace_back();
            for (uint32_t keysym : stroke.modifiers) {
                if (!X11KeyFor(symbols.get(), keysym, out.held.emplace_back())) {
                    error = X11NoKey(keysym);
                    return false;
                }
            }
            X11Key key;
            if (X11KeyFor(symbols.get(), stroke.keysym, key) && !IsLentKey(key.code)) {
                if (key.shifted) out.held.push_back(shift);
                out.held.push_back(key);
                continue;
            }
            if (!lender) lender.emplace(x);
            if (!lender->CanLend()) {
                error = X11NoKey(stroke.keysym) + " No spare key is free to lend it.";
                return false;
            }
            out.lend = stroke.keysym;
        }
        for (Stroke& stroke : strokes) {
            if (stroke.lend) {
                X11Key key;
                if (!lender->Lend(stroke.lend, key)) {  // every lent key is in this batch: send it first
                    Sync(x);
                    lender->BatchSent();
                    lender->Lend(stroke.lend, key);
                }
                stroke.held.push_back(key);
            }
            for (const X11Key& key : stroke.held) Fake(x, XCB_KEY_PRESS, key.code);
            for (auto key = stroke.held.rbegin(); key != stroke.held.rend(); ++key)
                Fake(x, XCB_KEY_RELEASE, key->code);
        }
        Sync(x);
        if (lender) lender->BatchSent();
        return true;
    });
}

void X11ReturnLentKeys() {
    {
        std::lock_guard<std::mutex> hold(X11Lock());  // without lent keys, no connection is opened
        if (Lent().codes.empty()) return;
    }
    std::string error;
    WithX11(error, [&](X11Connection& x) {
        LentKeys& lent = Lent();
        std::this_thread::sleep_until(lent.lastUse + kLentKeyHold);
        KeyboardMap map;
        if (map.Read(x))
            for (xcb_keycode_t code : lent.codes) map.Set(x, code, XCB_NO_SYMBOL);
        lent.codes.clear();
        Sync(x);
        return true;
    });
}

bool X11MovePointer(int left, int top, std::string& error) {
    return WithX11(error, [&](X11Connection& x) {
        if (!HasXTest(x, error)) return false;
        Fake(x, XCB_MOTION_NOTIFY, 0, static_cast<int16_t>(left), static_cast<int16_t>(top), x.root);
        // A window manager's passive grab freezes the pointer after a click until it lets the click
        // through, and the move waits behind it: wait (briefly) until the pointer is where it was sent.
        const int wantedX = std::clamp(left, 0, x.screen->width_in_pixels - 1);
        const int wantedY = std::clamp(top, 0, x.screen->height_in_pixels - 1);
        for (int tries = 0; tries < kPointerTries; ++tries) {
            xcb_query_pointer_reply_t* pointer = Xcb().xcb_query_pointer_reply(
                x.connection, Xcb().xcb_query_pointer(x.connection, x.root), nullptr);
            const bool there = !pointer || (pointer->root_x == wantedX && pointer->root_y == wantedY);
            std::free(pointer);
            if (there) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPointerStepMs));
        }
        return true;
    });
}

bool X11PointerPosition(int& left, int& top, std::string& error) {
    return WithX11(error, [&](X11Connection& x) {
        xcb_query_pointer_reply_t* pointer = Xcb().xcb_query_pointer_reply(
            x.connection, Xcb().xcb_query_pointer(x.connection, x.root), nullptr);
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
