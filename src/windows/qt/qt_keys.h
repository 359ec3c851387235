#pragma once
// The toolkit's keys as virtual-key codes of the US layout, which the key-name table and scripts use.
#include <QKeyEvent>
#include <cstdint>

namespace pelk {

// 0 for a key without a code.
uint32_t VirtualKey(const QKeyEvent& event);

}  // namespace pelk
