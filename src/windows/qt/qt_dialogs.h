#pragma once
#include <optional>
#include <string>

#include "windows/dialog_backend.h"
#include "windows/toolkit_table.h"

class QWidget;

namespace pelk {

// The input dialogs in Qt widgets. Their calls reach the part from the first one made while the
// application object lives.
const PelkDialogTable& QtDialogTable();
// Before the application object goes.
void EndQtDialogs();

// The text dialog of input.string over another window of the toolkit (the debugger's Watch and
// Command Line); nullopt when cancelled.
std::optional<std::string> AskLine(QWidget* owner, const std::string& caption, const TextRequest& r);

}  // namespace pelk
