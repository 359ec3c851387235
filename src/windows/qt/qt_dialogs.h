#pragma once
#include <memory>
#include <optional>
#include <string>

#include "windows/dialog_backend.h"

class QWidget;

namespace pelk {

// The input dialogs in Qt widgets. Main thread only, with the application object running. noDisplay:
// why nobody can see them (the toolkit's NoDisplay), empty when somebody can.
std::unique_ptr<DialogBackend> CreateQtDialogBackend(const std::string& noDisplay);

// The text dialog of input.string over another window of the toolkit (the debugger's Watch and
// Command Line); nullopt when cancelled.
std::optional<std::string> AskLine(QWidget* owner, const std::string& caption, const TextRequest& r);

}  // namespace pelk
