/*
 * Turns a key code with its modifier bits into the name and character that key handlers receive.
 * The table is built on first use from special keys, function keys, the printable characters of
 * the US layout and the keypad, and a lookup walks it from the top to the first match. Row order
 * is therefore part of the behaviour: where two rows share a key code, the earlier one hides the
 * later. The table does not change once built, so pointers to its rows stay valid.
 */
#include "events/key_names.h"

#include <vector>

namespace pelk {

namespace {

// Virtual-key code on the US English layout for a printable character, with kKeyShift when Shift is
// needed there.
uint32_t UsLayoutKey(char c) {
    if (c >= 'a' && c <= 'z') return 0x41 + (c - 'a');
    // Both cases share one key and differ in the Shift bit: 'a' gives 0x41 and 'A' gives 0x100041.
    if (c >= 'A' && c <= 'Z') return kKeyShift | (0x41 + (c - 'A'));
    if (c >= '0' && c <= '9') return 0x30 + (c - '0');
    switch (c) {
        case ' ':
            return 0x20;
        case ')':
            return kKeyShift | 0x30;
        case '!':
            return kKeyShift | 0x31;
        case '@':
            return kKeyShift | 0x32;
        case '#':
            return kKeyShift | 0x33;
        case '$':
            return kKeyShift | 0x34;
        case '%':
            return kKeyShift | 0x35;
        case '^':
            return kKeyShift | 0x36;
        case '&':
            return kKeyShift | 0x37;
        case '*':
            return kKeyShift | 0x38;
        case '(':
            return kKeyShift | 0x39;
        case ';':
            return 0xBA;
        case ':':
            return kKeyShift | 0xBA;
        case '=':
            return 0xBB;
        case '+':
            return kKeyShift | 0xBB;
        case ',':
            return 0xBC;
        case '<':
            return kKeyShift | 0xBC;
        case '-':
            return 0xBD;
        case '_':
            return kKeyShift | 0xBD;
        case '.':
            return 0xBE;
        case '>':
            return kKeyShift | 0xBE;
        case '/':
            return 0xBF;
        case '?':
            return kKeyShift | 0xBF;
        case '`':
            return 0xC0;
        case '~':
            return kKeyShift | 0xC0;
        case '[':
            return 0xDB;
        case '{':
            return kKeyShift | 0xDB;
        case '\\':
            return 0xDC;
        case '|':
            return kKeyShift | 0xDC;
        case ']':
            return 0xDD;
        case '}':
            return kKeyShift | 0xDD;
        case '\'':
            return 0xDE;
        case '"':
            return kKeyShift | 0xDE;
    }
    // Not reached for the characters 32 to 126 that BuildKeyNames passes in.
    return 0;
}

std::vector<KeyName> BuildKeyNames() {
    std::vector<KeyName> rows = {
        {1, 0x1B, "esc"},
        {2, kKeyShift | 0x09, "backtab"},
        {3, 0x2D, "insert"},
        {4, 0x2E, "delete"},
        {5, 0x23, "end"},
        {6, 0x24, "home"},
        {8, 0x08, "backspace"},
        {9, 0x09, "tab"},
        {10, kKeyCtrl | 0x0D, "return"},
        {11, 0x21, "pgup"},
        {12, 0x22, "pgdn"},
        {13, 0x0D, "enter"},
        {14, 0x26, "up"},
        {15, 0x28, "down"},
        {16, 0x25, "left"},
        {17, 0x27, "right"},
    };
    // F1 gets character 19 and key code 0x70, F12 gets 30 and 0x7B.
    for (int f = 1; f <= 12; ++f)
        rows.push_back({18 + f, static_cast<uint32_t>(0x6F + f), "f" + std::to_string(f)});
    // Must stay ahead of the loop below, whose row for character 32 has the same key code and
    // would name the key " ".
    rows.push_back({32, 0x20, "space"});
    rows.push_back({32, kKeyShift | 0x20, "space"});
    for (int c = 32; c <= 126; ++c)
        rows.push_back({c, UsLayoutKey(static_cast<char>(c)), std::string(1, static_cast<char>(c))});
    // Keypad keys have their own codes but give the same name and character as the main keys: 0x6A
    // and Shift+8 both report "*".
    const std::pair<char, uint32_t> keypad[] = {
        {'*', 0x6A}, {'+', 0x6B}, {'-', 0x6D}, {'.', 0x6E}, {'/', 0x6F}};
    for (auto [c, code] : keypad) rows.push_back({c, code, std::string(1, c)});
    for (int d = 0; d <= 9; ++d)
        rows.push_back(
            {'0' + d, static_cast<uint32_t>(0x60 + d), std::string(1, static_cast<char>('0' + d))});
    return rows;
}

}  // namespace

std::span<const KeyName> KeyNames() {
    static const std::vector<KeyName> rows = BuildKeyNames();
    return rows;
}

const KeyName* FindKeyName(uint32_t keyCode) {
    // The modifier bits must match exactly. No row carries the Alt bit, so Alt+A (0x1000041) finds
    // nothing.
    for (const KeyName& row : KeyNames())
        if (row.keyCode == keyCode) return &row;
    return nullptr;
}

}  // namespace pelk
