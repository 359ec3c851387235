#pragma once
// The toolkit's window part: one frameless, alpha-capable window with its own backing store per script
// window.
#include <memory>

#include "windows/window_backend.h"

namespace pelk {

std::unique_ptr<WindowBackend> MakeQtWindowBackend();

}  // namespace pelk
