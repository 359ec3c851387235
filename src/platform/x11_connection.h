#pragma once
// The process's connection to the X server, shared by the x11_* files of the platform layer.
#include <mutex>
#include <string>

#include "platform/x11_library.h"

namespace pelk {

struct X11Connection {
    xcb_connection_t* connection = nullptr;
    xcb_ewmh_connection_t ewmh{};
    int screenNumber = 0;
    xcb_screen_t* screen = nullptr;
    xcb_window_t root = 0;
    xcb_window_t clock = 0;  // an unmapped window of ours whose property changes tell the server's time
};

// Why no X server can be reached, or empty when DISPLAY names one that answers (not yet connected).
std::string X11NoDisplayReason();

// Opens a connection with its EWMH atoms; null with the reason when none can be had. The caller owns
// it (X11Disconnect).
X11Connection* X11Connect(std::string& error);
void X11Disconnect(X11Connection* x);

// Runs fn with the process's shared connection under its lock, opening it first when needed (and
// again after the server went away). False with the reason when there is no server.
template <typename Fn>
bool WithX11(std::string& error, Fn&& fn);

std::mutex& X11Lock();
X11Connection* X11Shared(std::string& error);  // lock held

template <typename Fn>
bool WithX11(std::string& error, Fn&& fn) {
    std::lock_guard<std::mutex> hold(X11Lock());
    X11Connection* x = X11Shared(error);
    if (!x) return false;
    return fn(*x);
}

// The server's time now, for requests a window manager weighs against the user's last input (a
// request with no time loses to any click); 0 when the server does not answer. Shared connection only.
xcb_timestamp_t X11ServerTime(X11Connection& x);

// An atom by name (0 when the server refuses).
xcb_atom_t X11Atom(X11Connection& x, const char* name);

}  // namespace pelk
