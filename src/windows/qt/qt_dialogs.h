#pragma once
#include <memory>

#include "windows/dialog_backend.h"

namespace pelk {

// The input dialogs in Qt widgets. Main thread only, with the application object running.
std::unique_ptr<DialogBackend> CreateQtDialogBackend();

}  // namespace pelk
