/*
 * Holds the fixed table of debugger commands and the rule for when a command may run. The window
 * builds its actions from the table, and both the window and the session ask CommandEnabled with a
 * snapshot of the session's state, so a greyed action and a refused Execute follow the same rule.
 * Nothing here keeps state of its own.
 */
#include "debugger/debugger_commands.h"

namespace pelk {

namespace {

// The image numbers are cell indexes into the strip that ToolbarStrip draws, so they and the
// drawing there must change together; Font's 12 is the last of its 13 cells.
const DebugCommandInfo kCommands[] = {
    {kCmdNew, "&New...", "Ctrl+N", -1, nullptr},
    {kCmdEdit, "&Edit...", "Ctrl+E", -1, nullptr},
    {kCmdLoad, "&Load...", "Ctrl+L", 0, "Load (Ctrl+L)"},
    {kCmdExit, "E&xit", "Alt+X", -1, nullptr},
    {kCmdRun, "&Run", "Ctrl+F5", 1, "Run (Ctrl+F5)"},
    {kCmdStep, "&Step", "Ctrl+F11", 2, "Step (Ctrl+F11)"},
    {kCmdStop, "Sto&p", "Ctrl+S", 3, "Stop (Ctrl+S)"},
    {kCmdShowNext, "Sho&w Next", "Ctrl+H", 4, "Show Next (Ctrl+H)"},
    {kCmdEnvironment, "&Environment", "Ctrl+V", 5, "Environment (Ctrl+V)"},
    {kCmdWatch, "&Watch...", "Ctrl+W", 6, "Watch (Ctrl+W)"},
    {kCmdUpdateWatch, "&Update Watch", "Ctrl+U", 7, "Update Watch (Ctrl+U)"},
    {kCmdTerminate, "&Terminate", "Ctrl+T", 8, "Terminate (Ctrl+T)"},
    {kCmdRestart, "&Restart", "Ctrl+F3", 9, "Restart (Ctrl+F3)"},
    {kCmdToggle, "&Toggle", "Ctrl+F9", 10, "Toggle Breakpoint (Ctrl+F9)"},
    {kCmdClearAll, "&Clear All", "Ctrl+Shift+F9", 11, "Clear All Breakpoints (Ctrl+Shift+F9)"},
    {kCmdFont, "&Font...", "Ctrl+F", 12, "Font (Ctrl+F)"},
    {kCmdCommandLine, "&Command Line...", "Ctrl+C", -1, nullptr},
    {kCmdAbout, "&About Pelk...", nullptr, -1, nullptr},
    {kCmdListing, nullptr, "Ctrl+Shift+Alt+D", -1, nullptr},
};

}  // namespace

std::span<const DebugCommandInfo> DebugCommands() {
    return kCommands;
}

const DebugCommandInfo* FindDebugCommand(int id) {
    for (const DebugCommandInfo& c : kCommands)
        if (c.id == id) return &c;
    return nullptr;
}

// Recent files have no table rows and are tested as a range: ids 40047 to 40056 follow Load's
// rule. An id that no case names reaches the default and counts as enabled.
bool CommandEnabled(int command, const DebugState& state) {
    if (command >= kCmdRecentFirst && command < kCmdRecentFirst + 10) return !state.running;
    switch (command) {
        case kCmdLoad:
        case kCmdCommandLine:
            return !state.running;
        case kCmdRun:
        case kCmdStep:
        case kCmdStop:
        case kCmdShowNext:
        case kCmdEnvironment:
        case kCmdWatch:
        case kCmdUpdateWatch:
        case kCmdTerminate:
        case kCmdListing:
            return state.running;
        case kCmdRestart:
            return !state.running && state.hasScript;
        case kCmdToggle:
        case kCmdClearAll:
            return state.running || state.sourceLoaded;
        default:
            return true;
    }
}

}  // namespace pelk
