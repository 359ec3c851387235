#pragma once
// Key codes as scripts see them: the virtual-key code plus bits for the modifiers held.
#include <cstdint>

namespace pelk {

inline constexpr uint32_t kKeyShiftBit = 0x100000;
inline constexpr uint32_t kKeyCtrlBit = 0x10000000;
inline constexpr uint32_t kKeyAltBit = 0x1000000;

// Caps Lock counts as Shift for the letters A to Z only.
uint32_t KeyEventCode(uint32_t virtualKey, bool shift, bool ctrl, bool alt, bool caps);
// Shift, Ctrl, Alt, Caps Lock and Num Lock report no key of their own.
bool IsModifierKey(uint32_t virtualKey);

}  // namespace pelk
