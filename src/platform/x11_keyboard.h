#pragma once
// The keyboard's map from keysyms to keys, shared by synthetic input and the hot keys.
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <string>

namespace pelk {

struct X11Key {
    xcb_keycode_t code = 0;
    bool shifted = false;  // the keysym is the key's second (shifted) symbol
};

// The first key giving the keysym without Shift, else with it; false when no key does.
bool X11KeyFor(xcb_key_symbols_t* symbols, uint32_t keysym, X11Key& out);
// "No key of the keyboard gives the keysym 0x...".
std::string X11NoKey(uint32_t keysym);

}  // namespace pelk
