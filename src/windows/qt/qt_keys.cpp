/*
 * Translates a Qt key event into a virtual-key code. Letters, digits and function keys are
 * computed from their distance to the first of their range. The rest are looked up, first in a
 * short table of characters that exist both on the main keyboard and on the keypad, then in a flat
 * table from key to code. A key found nowhere gives 0.
 */
#include "windows/qt/qt_keys.h"

#include <utility>

namespace pelk {

namespace {

// The toolkit names the character a key makes; scripts want the key of the US layout that makes it
// (Shift+1 is the 1 key with Shift, not a key of its own).
constexpr std::pair<int, uint32_t> kKeys[] = {
    {Qt::Key_Backspace, 0x08},   {Qt::Key_Tab, 0x09},         {Qt::Key_Backtab, 0x09},
    {Qt::Key_Return, 0x0D},      {Qt::Key_Enter, 0x0D},       {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},     {Qt::Key_Alt, 0x12},         {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},    {Qt::Key_Escape, 0x1B},      {Qt::Key_Space, 0x20},
    {Qt::Key_PageUp, 0x21},      {Qt::Key_PageDown, 0x22},    {Qt::Key_End, 0x23},
    {Qt::Key_Home, 0x24},        {Qt::Key_Left, 0x25},        {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},       {Qt::Key_Down, 0x28},        {Qt::Key_Print, 0x2C},
    {Qt::Key_Insert, 0x2D},      {Qt::Key_Delete, 0x2E},      {Qt::Key_Meta, 0x5B},
    {Qt::Key_Menu, 0x5D},        {Qt::Key_NumLock, 0x90},     {Qt::Key_ScrollLock, 0x91},
    {Qt::Key_ParenRight, 0x30},  {Qt::Key_Exclam, 0x31},      {Qt::Key_At, 0x32},
    {Qt::Key_NumberSign, 0x33},  {Qt::Key_Dollar, 0x34},      {Qt::Key_Percent, 0x35},
    {Qt::Key_AsciiCircum, 0x36}, {Qt::Key_Ampersand, 0x37},   {Qt::Key_ParenLeft, 0x39},
    {Qt::Key_Semicolon, 0xBA},   {Qt::Key_Colon, 0xBA},       {Qt::Key_Equal, 0xBB},
    {Qt::Key_Comma, 0xBC},       {Qt::Key_Less, 0xBC},        {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Greater, 0xBE},     {Qt::Key_Question, 0xBF},    {Qt::Key_QuoteLeft, 0xC0},
    {Qt::Key_AsciiTilde, 0xC0},  {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_BraceLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC},   {Qt::Key_Bar, 0xDC},         {Qt::Key_BracketRight, 0xDD},
    {Qt::Key_BraceRight, 0xDD},  {Qt::Key_Apostrophe, 0xDE},  {Qt::Key_QuoteDbl, 0xDE},
};

// Keys of both the main keyboard and the keypad: {key, main code, keypad code}.
struct TwoPlaces {
    int key;
    // The code for the character typed on the main block, where * is Shift+8 and so 0x38, and the
    // code for the separate keypad key.
    uint32_t main, keypad;
};
constexpr TwoPlaces kKeypadKeys[] = {
    {Qt::Key_Asterisk, 0x38, 0x6A}, {Qt::Key_Plus, 0xBB, 0x6B},  {Qt::Key_Minus, 0xBD, 0x6D},
    {Qt::Key_Period, 0xBE, 0x6E},   {Qt::Key_Slash, 0xBF, 0x6F},
};

}  // namespace

uint32_t VirtualKey(const QKeyEvent& e) {
    const int key = e.key();
    const bool keypad = e.modifiers() & Qt::KeypadModifier;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 0x41 + uint32_t(key - Qt::Key_A);
    // Keypad digits have codes of their own: 5 gives 0x35 on the main keyboard and 0x65 on the
    // keypad.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return (keypad ? 0x60 : 0x30) + uint32_t(key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + uint32_t(key - Qt::Key_F1);
    // These five keys do not appear in kKeys, so a match here is final. Plus gives 0x6B from the
    // keypad, otherwise 0xBB, the same as Key_Equal.
    for (const TwoPlaces& k : kKeypadKeys)
        if (k.key == key) return keypad ? k.keypad : k.main;
    for (const auto& [qt, code] : kKeys)
        if (qt == key) return code;
    return 0;
}

}  // namespace pelk
