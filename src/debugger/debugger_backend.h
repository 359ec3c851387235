#pragma once
// The debugger's window, a part of the GUI toolkit plugin. Its functions run on the main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PelkDebuggerTable;

namespace pelk {

class DebuggerSession;

class DebuggerBackend {
  public:
    virtual ~DebuggerBackend() = default;
    // Creates and shows the frame for the session (timedPicture: the picture of the start, which
    // closes by itself); false with the reason when it cannot be created.
    virtual bool OpenFrame(DebuggerSession& session, bool timedPicture, std::string& error) = 0;
    // Closes the frame as Exit does.
    virtual void CloseFrame() = 0;
    // A command as a menu item, a toolbar button or a key gives it; false when it is disabled.
    virtual bool Trigger(int command) = 0;
    // The enabled state of the command's menu item and toolbar button (one action serves both).
    virtual bool ActionEnabled(int command) const = 0;
    // A double click on a source line.
    virtual void DoubleClickSourceLine(int index) = 0;
    virtual std::string WindowTitle() const = 0;
    // The source view's line as drawn, in 0xAARRGGBB pixels row by row; false when it is not shown.
    virtual bool GrabSourceLine(int index, std::vector<uint32_t>& pixels, int& width, int& height) = 0;
};

// The backend of the toolkit plugin's debugger table.
std::unique_ptr<DebuggerBackend> MakeDebuggerLink(const PelkDebuggerTable& table);

}  // namespace pelk
