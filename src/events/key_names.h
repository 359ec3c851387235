#pragma once
// The key-name table: the names key events give their handlers, searched in order by key code.
#include <cstdint>
#include <span>
#include <string>

namespace pelk {

// Modifier bits the window module adds to a virtual-key code.
inline constexpr uint32_t kKeyShift = 0x100000;
inline constexpr uint32_t kKeyAlt = 0x1000000;
inline constexpr uint32_t kKeyCtrl = 0x10000000;

struct KeyName {
    int character;  // the character the key stands for (control codes for the special keys)
    uint32_t keyCode;
    std::string name;
};

// The 140 rows in search order.
std::span<const KeyName> KeyNames();
// The first row with that key code, or null.
const KeyName* FindKeyName(uint32_t keyCode);

}  // namespace pelk
