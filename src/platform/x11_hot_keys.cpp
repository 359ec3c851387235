// Hot keys: key grabs on the root window of a connection of their own, and a thread that reads its
// key presses.
#include <poll.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "platform/event.h"
#include "platform/x11_connection.h"
#include "platform/x11_desktop.h"
#include "platform/x11_keyboard.h"

namespace pelk {

namespace {

// Looked up at run time because the server decides which modifier bit Num Lock sets.
constexpr uint32_t kNumLockKeysym = 0xff7f;

// The modifier mask a modifier key sets (Alt is Mod1 on most keyboards, but the server says); 0 when
// the key sets none.
uint16_t ModifierMask(X11Connection& x, xcb_key_symbols_t* symbols, uint32_t keysym) {
    X11Key key;
    if (!X11KeyFor(symbols, keysym, key)) return 0;
    xcb_get_modifier_mapping_reply_t* map = Xcb().xcb_get_modifier_mapping_reply(
        x.connection, Xcb().xcb_get_modifier_mapping(x.connection), nullptr);
    if (!map) return 0;
    const xcb_keycode_t* codes = Xcb().xcb_get_modifier_mapping_keycodes(map);
    uint16_t mask = 0;
    // The eight rows stand for Shift, Lock, Control and Mod1 to Mod5 in that order, so the row
    // number is the bit number: a key found in row 3 gives 1 << 3 = 8, Mod1. The first row holding
    // the key wins.
    for (int row = 0; row < 8 && !mask; ++row)
        for (int i = 0; i < map->keycodes_per_modifier; ++i)
            if (codes[row * map->keycodes_per_modifier + i] == key.code)
                mask = static_cast<uint16_t>(1 << row);
    std::free(map);
    return mask;
}

// Callers grab and ungrab on their own threads while listener_ reads events from the same
// connection. lock_ guards grabs_, the one record both sides use; pressed_ runs on the listener
// thread.
class Grabs final : public X11HotKeys {
  public:
    Grabs(X11Connection* x, std::function<void(int)> pressed) : x_(x), pressed_(std::move(pressed)) {
        symbols_ = Xcb().xcb_key_symbols_alloc(x_->connection);
        numLock_ = ModifierMask(*x_, symbols_, kNumLockKeysym);
        // Started last, because Pressed reads numLock_ without the lock and so needs its final
        // value.
        listener_ = std::thread([this] { Listen(); });
    }
    ~Grabs() override {
        // The thread must have ended before the symbols and the connection go away, since Listen
        // uses the connection. As join waits for it, the object must not be destroyed from inside
        // pressed_.
        stop_.Set();
        listener_.join();
        Xcb().xcb_key_symbols_free(symbols_);
        X11Disconnect(x_);  // releases every grab
    }

    bool Grab(int id, const X11KeyStroke& keys, std::string& error) override {
        uint16_t modifiers = 0;
        for (uint32_t keysym : keys.modifiers) {
            const uint16_t mask = ModifierMask(*x_, symbols_, keysym);
            if (!mask) {
                error = X11NoKey(keysym);
                return false;
            }
            modifiers |= mask;
        }
        X11Key key;
        if (!X11KeyFor(symbols_, keys.keysym, key)) {
            error = X11NoKey(keys.keysym);
            return false;
        }
        // The keysym is on the key's second level, so Shift belongs to the combination even if the
        // caller did not name it.
        if (key.shifted) modifiers |= XCB_MOD_MASK_SHIFT;
        // Held from the search for duplicates to the insertion, so two calls cannot both claim one
        // combination.
        std::lock_guard<std::mutex> hold(lock_);
        // The server lets a client repeat its own grab without an error, so a duplicate within
        // this object has to be found here.
        for (const auto& [other, grab] : grabs_)
            if (grab.code == key.code && grab.modifiers == modifiers) {
                error = "The hot key is registered already.";
                return false;
            }
        bool taken = false;
        for (uint16_t locks : Variants()) {
            xcb_generic_error_t* failure = Xcb().xcb_request_check(
                x_->connection,
                Xcb().xcb_grab_key_checked(x_->connection, 1, x_->root, modifiers | locks, key.code,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            if (failure) {
                taken = true;
                std::free(failure);
            }
        }
        if (taken) {
            // Some variants may have been granted before or after the one that failed; these are
            // released so that no half-made hot key stays behind. Ungrabbing leaves other clients'
            // grabs alone.
            UngrabKey(key.code, modifiers);
            error = "The hot key is taken: another program has grabbed it.";
            return false;
        }
        grabs_[id] = {key.code, modifiers};
        return true;
    }

    void Ungrab(int id) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = grabs_.find(id);
        if (found == grabs_.end()) return;
        UngrabKey(found->second.code, found->second.modifiers);
        grabs_.erase(found);
    }

  private:
    struct KeyGrab {
        xcb_keycode_t code;
        uint16_t modifiers;
    };

    // A grab matches the modifiers exactly, so one is made for each state of Caps Lock and Num Lock.
    std::vector<uint16_t> Variants() const {
        // With Num Lock on Mod2 (0x10) the list is 0, 0x02, 0x10 and 0x12; without a Num Lock
        // modifier just the first two remain.
        std::vector<uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
        if (numLock_)
            variants.insert(variants.end(), {numLock_, static_cast<uint16_t>(numLock_ | XCB_MOD_MASK_LOCK)});
        return variants;
    }

    void UngrabKey(xcb_keycode_t code, uint16_t modifiers) {
        for (uint16_t locks : Variants())
            Xcb().xcb_ungrab_key(x_->connection, code, x_->root, modifiers | locks);
        // Ungrab requests have no reply to wait for, so without the flush they could stay in the
        // output buffer.
        Xcb().xcb_flush(x_->connection);
    }

    void Listen() {
        PollFd server{Xcb().xcb_get_file_descriptor(x_->connection), POLLIN};
        for (;;) {
            // Replies to the grabs may have read presses into the connection's queue, so it is drained
            // after every wake and at least ten times a second.
            while (xcb_generic_event_t* event = Xcb().xcb_poll_for_event(x_->connection)) {
                // The top bit marks events sent by another client and is no part of the type.
                if ((event->response_type & 0x7F) == XCB_KEY_PRESS)
                    Pressed(*reinterpret_cast<xcb_key_press_event_t*>(event));
                std::free(event);
            }
            // A broken connection ends the thread early; the destructor can still join it.
            if (Xcb().xcb_connection_has_error(x_->connection)) return;
            server.revents = 0;
            if (WaitAnyWith({&stop_}, &server, 1, 100) == 0) return;
        }
    }

    void Pressed(const xcb_key_press_event_t& press) {
        // Drops the lock states and, above the low eight bits, the mouse buttons. Control with Num
        // Lock on Mod2 arrives as 0x14 and becomes 0x04, the value Grab stored.
        const uint16_t modifiers = press.state & ~(XCB_MOD_MASK_LOCK | numLock_) & 0xFF;
        int id = -1;
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (const auto& [grabId, grab] : grabs_)
                if (grab.code == press.detail && grab.modifiers == modifiers) id = grabId;
        }
        // Called after the lock is released, so the callback may call Grab or Ungrab without a
        // deadlock. Ids must be zero or more, as -1 stands for no match.
        if (id >= 0) pressed_(id);
    }

    X11Connection* x_;
    std::function<void(int)> pressed_;
    xcb_key_symbols_t* symbols_ = nullptr;
    uint16_t numLock_ = 0;
    std::mutex lock_;
    std::map<int, KeyGrab> grabs_;
    Event stop_;
    std::thread listener_;
};

}  // namespace

// The connection passes to the Grabs object, whose destructor closes it.
std::unique_ptr<X11HotKeys> X11HotKeys::Open(std::function<void(int id)> pressed, std::string& error) {
    X11Connection* x = X11Connect(error);
    if (!x) return nullptr;
    return std::make_unique<Grabs>(x, std::move(pressed));
}

}  // namespace pelk
