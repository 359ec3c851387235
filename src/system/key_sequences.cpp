/*
 * Turns the texts a script gives for keyboard input into X11 key strokes, each a keysym with the
 * modifiers to hold. Plain text becomes one stroke per code point, while a key sequence may also
 * hold combinations in braces, which go through the same parser that hot keys use. Both text forms
 * are checked as UTF-8 first, because the decoder relies on it. Nothing is sent from here: the
 * functions fill the caller's strokes or return false with an error text, and they keep no state
 * between calls.
 */
#include "system/key_sequences.h"

#include "events/key_names.h"
#include "runtime/text.h"

namespace pelk {

namespace {

// The key a name of the key-name table stands for, with the modifiers its row's code carries (backtab
// is Shift + Tab, return Ctrl + Enter); a one-character name is that character's own key.
bool KeyOfName(std::string_view name, X11KeyStroke& stroke) {
    // Only printable ASCII, 0x20 to 0x7E, counts as a key by its own character; the keysym is set
    // even when the answer is false.
    if (name.size() == 1) {
        stroke.keysym = X11KeysymOfCharacter(static_cast<unsigned char>(name[0]));
        return static_cast<unsigned char>(name[0]) >= 0x20 && static_cast<unsigned char>(name[0]) < 0x7F;
    }
    for (const KeyName& row : KeyNames()) {
        // Rows with one-character names are passed over, since the branch above has already dealt
        // with such names.
        if (row.name.size() < 2 || !EqualNoCase(row.name, name)) continue;
        // The low 20 bits are the key, and the modifier flags are tested on the full code below. A
        // key without a keysym makes the name unknown.
        stroke.keysym = X11KeysymOfVirtualKey(row.keyCode & 0xFFFFF);
        if (row.keyCode & kKeyShift) stroke.modifiers.push_back(X11ModifierKeysym("shift"));
        if (row.keyCode & kKeyCtrl) stroke.modifiers.push_back(X11ModifierKeysym("ctrl"));
        if (row.keyCode & kKeyAlt) stroke.modifiers.push_back(X11ModifierKeysym("alt"));
        return stroke.keysym != 0;
    }
    return false;
}

// The code point at text[i], advancing i; text is valid UTF-8.
char32_t NextCodePoint(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The mask keeps the lead byte's payload bits, and each following byte adds six. For C3 A9 the
    // length is 2, the mask 0x1F leaves 3, and 3 * 64 + 0x29 gives 0xE9. The loop has no end check
    // of its own, so callers must run CheckUtf8 first.
    char32_t c = lead & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    return c;
}

bool CheckUtf8(std::string_view text, std::string& error) {
    // The position of the first bad byte equals the size when there is none, so an empty text
    // passes.
    if (FirstBadUtf8(text) == text.size()) return true;
    error = "The text to type is not UTF-8.";
    return false;
}

}  // namespace

bool ParseKeyCombination(std::string_view combination, X11KeyStroke& out, std::string& error,
                         std::string* canonical) {
    out = X11KeyStroke{};
    std::string written;
    // Each round cuts one modifier off the front. "ctrl++" gives ctrl and leaves "+", where the
    // loop stops because nothing follows that plus.
    std::string_view rest = combination;
    // A '+' directly before the end is the key itself ({ctrl++}).
    for (size_t plus; (plus = rest.find('+')) != std::string_view::npos && plus + 1 < rest.size();) {
        const std::string modifier = ToLowerAscii(rest.substr(0, plus));
        const uint32_t keysym = X11ModifierKeysym(modifier);
        if (!keysym) {
            error = "Unknown modifier '" + std::string(rest.substr(0, plus)) + "' in the key combination '" +
                    std::string(combination) + "' (shift, ctrl, alt or win).";
            return false;
        }
        out.modifiers.push_back(keysym);
        written += modifier + '+';
        rest.remove_prefix(plus + 1);
    }
    X11KeyStroke key;
    if (!KeyOfName(rest, key)) {
        error = "Unknown key '" + std::string(rest) + "' in the key combination '" + std::string(combination) + "'.";
        return false;
    }
    // Modifiers that belong to the key's name follow the written ones: ctrl+backtab holds ctrl and
    // shift with Tab.
    out.modifiers.insert(out.modifiers.end(), key.modifiers.begin(), key.modifiers.end());
    out.keysym = key.keysym;
    // Names are lowered but a single character keeps its case, so "Ctrl+F5" becomes "ctrl+f5" and
    // "Ctrl+A" becomes "ctrl+A".
    if (canonical) *canonical = written + (rest.size() == 1 ? std::string(rest) : ToLowerAscii(rest));
    return true;
}

bool TextStrokes(std::string_view text, std::vector<X11KeyStroke>& out, std::string& error) {
    if (!CheckUtf8(text, error)) return false;
    // Braces have no meaning here, so '{' is typed as it stands. NextCodePoint moves i.
    for (size_t i = 0; i < text.size();) out.push_back({{}, X11KeysymOfCharacter(NextCodePoint(text, i))});
    return true;
}

bool ParseKeySequence(std::string_view sequence, std::vector<X11KeyStroke>& out, std::string& error) {
    out.clear();
    if (!CheckUtf8(sequence, error)) return false;
    for (size_t i = 0; i < sequence.size();) {
        if (sequence[i] != '{') {
            out.push_back({{}, X11KeysymOfCharacter(NextCodePoint(sequence, i))});
            continue;
        }
        // Tested before the search for a closing brace, which would otherwise take the second '{'
        // as part of a name.
        if (i + 1 < sequence.size() && sequence[i + 1] == '{') {
            out.push_back({{}, '{'});
            i += 2;
            continue;
        }
        // The first '}' after at least one character closes, so {}} is the key '}'.
        const size_t close = sequence.find('}', i + 2);
        if (close == std::string_view::npos) {
            error = "Unclosed '{' in the key sequence (write {{ for the character).";
            return false;
        }
        // The stroke is filled in place at the end of out, so after a failure out holds a partial
        // list that the caller must not send.
        if (!ParseKeyCombination(sequence.substr(i + 1, close - i - 1), out.emplace_back(), error)) return false;
        i = close + 1;
    }
    return true;
}

}  // namespace pelk
