#pragma once
// What Qt offers no API for on X11: the window-manager state of a window and the pointer's
// acceleration, asked of the X server directly. Every function is a no-op (or answers nothing) when
// the platform is not xcb.
#include <QWindow>
#include <optional>
#include <string>

namespace pelk {

// Whether the windows are shown by an X server.
bool X11Platform();

// Whether a window manager that follows the desktop conventions manages the windows.
bool X11WindowManagerRuns();

// Whether a client can connect to the X server of the display name (before the toolkit tries, which
// aborts the process when it cannot).
bool X11ServerReachable(const std::string& display);

// Leaves the window out of task bars and pagers, or puts it back. An unmapped window gets the state
// as its property, which the window manager reads when it maps the window; a mapped one asks the
// window manager, which owns the property while the window is shown (without one the property is
// set as for an unmapped window).
void X11SetSkipTaskbar(QWindow& window, bool skip);

// Gives the created native window the class (WM_CLASS's second part) by which other programs tell the
// engine's script windows; before it is mapped, for the window manager reads it then.
void X11SetWindowClass(QWindow& window, const std::string& windowClass);

// The pointer speed 1 to 20 from the server's acceleration (nullopt without an X server) and setting
// it (false without one).
std::optional<int> X11MouseSpeed();
bool X11SetMouseSpeed(int speed);

}  // namespace pelk
