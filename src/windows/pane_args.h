#pragma once
// What every pane builtin checks the same way: the pane it names, rectangles and numbers, with one
// wording for each error; and the message that hands a block to the pane's window.
#include <cstdint>

#include "runtime/call.h"
#include "windows/pixels.h"
#include "windows/windows.h"

namespace pelk {

struct PaneTarget {
    uintptr_t pane = 0, window = 0;
};

// Each reads argument i and returns false after the syntax error, whose code is then in code.
// Argument 0 names a live pane.
bool PaneArg(Call& call, PaneTarget& target, int& code);
bool RectArg(Call& call, int i, PixelRect& out, int& code);
bool NumericArg(Call& call, int i, int32_t& out, int& code,
                const char* format = "Invalid numeric value '%s'.");

// Sends the block (whose pane field is filled in) to the pane's window, waits for the main thread to
// finish with it and records success.
template <typename Block>
int SendToPane(Call& call, const PaneTarget& target, uint32_t message, Block& block) {
    block.pane = target.pane;
    SendWindowMessage(call.run, target.window, message, 0, intptr_t(&block));
    return call.Succeed();
}

}  // namespace pelk
