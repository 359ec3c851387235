/*
 * Packs a virtual key and the held modifiers into one number by addition, so 'A' with Ctrl gives
 * 0x10000041.
 */
#include "windows/key_codes.h"

namespace pelk {

uint32_t KeyEventCode(uint32_t vk, bool shift, bool ctrl, bool alt, bool caps) {
    uint32_t code = vk;
    if (shift || (caps && vk >= 'A' && vk <= 'Z')) code += kKeyShiftBit;
    if (ctrl) code += kKeyCtrlBit;
    if (alt) code += kKeyAltBit;
    return code;
}

bool IsModifierKey(uint32_t vk) {
    return vk == 16 || vk == 17 || vk == 18 || vk == 20 || vk == 144;
}

}  // namespace pelk
