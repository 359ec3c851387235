#pragma once
// The input module's rules, and its message box for the modules that show one of their own (the
// about box, the end-of-run report).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "windows/dialog_backend.h"

namespace pelk {

class IniText;
class RunContext;

// Message-box keyword bits.
enum MessageBoxBits : uint32_t {
    kMbAbort = 0x1,
    kMbRetry = 0x2,
    kMbIgnore = 0x4,
    kMbCancel = 0x8,
    kMbTry = 0x10,
    kMbContinue = 0x20,
    kMbOk = 0x40,
    kMbYes = 0x80,
    kMbNo = 0x100,
    kMbButtons = 0x1ff,
    kMbInformation = 0x1000,
    kMbWarning = 0x2000,
    kMbError = 0x4000,
    kMbQuestion = 0x8000,
    kMbDefault1 = 0x10000,
    kMbDefault2 = 0x20000,
    kMbDefault3 = 0x40000,
};

// The button set, icon, default and escape buttons the keyword bits ask for.
MessageBoxRequest MessageBoxFromBits(uint32_t bits);
// "ok", "cancel", ... for a pressed button; "unknown" when the box closed without one.
const char* AnswerWord(std::optional<MessageButton> answer);

// The slider's starting state for the variable's value (nullopt: absent or not a number).
SliderRequest SliderFromValues(std::optional<int32_t> value, int32_t minimum, int32_t maximum);

// The remembered entries of a combo's history section, oldest first.
std::vector<std::string> ReadComboHistory(const IniText& ini, std::string_view section);
// Records a confirmed text: nothing for an empty text or one already there (in any case); the oldest
// entry goes when the history is full.
void AddToComboHistory(IniText& ini, std::string_view section, std::string_view text);

// The window module names the window dialogs belong to (its `dialog.owner`): the source answers the
// owner's frame, or none for the desktop. Until one is set, dialogs belong to the desktop.
using DialogOwnerFn = std::optional<DialogRect> (*)(RunContext& run);
void SetDialogOwnerSource(DialogOwnerFn source);

// Shows a box on the main thread and waits for the answer; false when no dialog can be shown, with the
// reason in error.
bool ShowMessageBox(const DialogCommon& common, const MessageBoxRequest& request,
                    std::optional<MessageButton>& answer, std::string& error);

}  // namespace pelk
