#pragma once
// Key sequences: the text synthetic input and hot keys are written in.
//
//   plain characters     typed as they are (any UTF-8 text)
//   {name}               one key of the key-name table: {enter}, {esc}, {f5}, {pgdn}, {a}, {!}, ...
//   {mod+...+name}       the key with modifiers held: shift, ctrl, alt, win ({ctrl+shift+esc})
//   {{                   the character '{' ('}' outside braces is itself)
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11_desktop.h"

namespace pelk {

// The strokes of a sequence; false with what is wrong (nothing is sent then).
bool ParseKeySequence(std::string_view sequence, std::vector<X11KeyStroke>& out, std::string& error);
// One combination without braces, "ctrl+alt+h", as hot keys are named. `canonical`, when given, gets
// it as written with names in lower case (a one-character key keeps its case: H is Shift + h).
bool ParseKeyCombination(std::string_view combination, X11KeyStroke& out, std::string& error,
                         std::string* canonical = nullptr);
// Every character of the text as a stroke of its own key (the text as it is, no braces).
bool TextStrokes(std::string_view text, std::vector<X11KeyStroke>& out, std::string& error);

}  // namespace pelk
