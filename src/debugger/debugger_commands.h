#pragma once
// The debugger's commands: ids, menu labels, keys, toolbar images and tooltips, and which of them a
// state allows.
#include <span>

namespace pelk {

enum DebugCommand : int {
    kCmdExit = 40002,
    kCmdNew = 40004,
    kCmdEdit = 40005,
    kCmdCommandLine = 40006,
    kCmdLoad = 40026,
    kCmdFont = 40027,
    kCmdRun = 40028,
    kCmdStep = 40029,
    kCmdTerminate = 40038,
    kCmdToggle = 40039,
    kCmdClearAll = 40040,
    kCmdShowNext = 40042,
    kCmdRestart = 40045,
    kCmdRecentFirst = 40047,  // up to 40056
    kCmdAbout = 40057,
    kCmdStop = 40062,
    kCmdEnvironment = 40067,
    kCmdWatch = 40071,
    kCmdUpdateWatch = 40072,
    kCmdListing = 40078,
};

struct DebugCommandInfo {
    int id;
    const char* label;    // menu text without the keys; null for a command without a menu item
    const char* keys;     // shortcut in the "Ctrl+Shift+F9" form
    int image;            // toolbar image, -1 for none
    const char* tooltip;  // null without a toolbar button
};

std::span<const DebugCommandInfo> DebugCommands();
const DebugCommandInfo* FindDebugCommand(int id);

// The state the enable tables depend on.
struct DebugState {
    bool running = false;       // a script thread exists
    bool hasScript = false;     // a script path is set
    bool sourceLoaded = false;  // the source view shows a file
};

bool CommandEnabled(int command, const DebugState& state);

}  // namespace pelk
