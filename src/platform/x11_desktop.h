#pragma once
// The desktop of other programs on an X server: their top-level windows, synthetic input, the screen's
// pixels and hot keys grabbed on the root window. One connection per process, opened at the first
// use and opened again after the server went away. Every function fails at once, with a reason a
// script can be shown, when no X server is reachable (no DISPLAY, a Wayland session without XWayland,
// a server that does not answer); none of them waits for the server longer than one round trip.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

using X11Window = uint32_t;

struct TopLevelWindow {
    X11Window id = 0;
    std::string className;  // the second part of WM_CLASS
    std::string instance;   // its first part
    std::string title;      // _NET_WM_NAME, else WM_NAME
    int32_t pid = 0;        // _NET_WM_PID, else the local client's process; 0 when unknown
    int x = 0, y = 0, width = 0, height = 0;  // the client area on the screen
    int desktop = -1;                         // -1: on every desktop, or no window manager's desktops
    std::string state;                        // "normal", "minimized" or "maximized"
    bool onTop = false;
};

// The top-level windows: the window manager's client list in its order, or without one the root's
// mapped children that are not override-redirect (the program's own window inside a frame that a
// window manager made).
bool X11ListWindows(std::vector<TopLevelWindow>& out, std::string& error);
bool X11DescribeWindow(X11Window window, TopLevelWindow& out, std::string& error);
// The window with the keyboard focus as the window manager names it (or the focus window without one).
bool X11ActiveWindow(X11Window& out, std::string& error);

// Asks the window to close: through the window manager's _NET_CLOSE_WINDOW when it offers it, else
// the window's own WM_DELETE_WINDOW protocol. A window that supports neither is refused.
bool X11CloseWindow(X11Window window, std::string& error);
bool X11ActivateWindow(X11Window window, std::string& error);
// A width or height below 1 keeps that one.
bool X11MoveWindow(X11Window window, int x, int y, int width, int height, std::string& error);
enum class X11WindowState { Minimized, Maximized, Normal };
bool X11SetWindowState(X11Window window, X11WindowState state, std::string& error);
bool X11SetOnTop(X11Window window, bool onTop, std::string& error);

// Synthetic input through the XTest extension, to whichever window has the focus. A key is an X keysym;
// modifiers are keysyms too, held down around the key.
struct X11KeyStroke {
    std::vector<uint32_t> modifiers;
    uint32_t keysym = 0;
};
// A keysym no key of the keyboard gives is typed on a spare key lent to it until X11ReturnLentKeys.
bool X11SendKeys(const std::vector<X11KeyStroke>& keys, std::string& error);
// Gives the lent keys their empty map back (a little after their last use, for the clients to read them).
void X11ReturnLentKeys();
bool X11MovePointer(int x, int y, std::string& error);
bool X11PointerPosition(int& x, int& y, std::string& error);
// Button 1 left, 2 middle, 3 right, 4 and 5 the wheel up and down.
bool X11PressButton(int button, bool down, std::string& error);

// The screen's pixels (0xFFRRGGBB) of a rectangle inside it; a rectangle reaching outside is refused.
bool X11ReadScreen(int x, int y, int width, int height, std::vector<uint32_t>& pixels, std::string& error);
bool X11ScreenSize(int& width, int& height, std::string& error);

// Hot keys grabbed on the root window while any program has the focus, with the Num Lock and Caps
// Lock variants. A listener thread calls `pressed` with the id given at registration; it stops with
// the object.
class X11HotKeys {
  public:
    static std::unique_ptr<X11HotKeys> Open(std::function<void(int id)> pressed, std::string& error);
    virtual ~X11HotKeys() = default;
    // Fails when another client has grabbed the combination.
    virtual bool Grab(int id, const X11KeyStroke& keys, std::string& error) = 0;
    virtual void Ungrab(int id) = 0;
};

// The X keysym of the modifier names shift, ctrl, alt and win; 0 for any other.
uint32_t X11ModifierKeysym(std::string_view name);
// The keysym of a virtual-key code as the key-name table gives them (special and keypad keys); 0 for
// any other.
uint32_t X11KeysymOfVirtualKey(uint32_t virtualKey);
// The keysym that types the character (line feed and tab type Return and Tab).
uint32_t X11KeysymOfCharacter(char32_t c);

}  // namespace pelk
