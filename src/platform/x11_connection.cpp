#include "platform/x11_connection.h"

#include <cstdlib>
#include <cstring>

#include "platform/environment.h"

namespace pelk {

// Only the environment is read: a DISPLAY naming a dead server passes here and fails in
// X11Connect.
std::string X11NoDisplayReason() {
    if (!GetEnvironmentVariable("DISPLAY").value_or("").empty()) return {};
    if (!GetEnvironmentVariable("WAYLAND_DISPLAY").value_or("").empty())
        return "Wayland gives no program access to the desktop of others, and no X server (XWayland) is "
               "named by DISPLAY.";
    return "There is no X display (DISPLAY is not set).";
}

X11Connection* X11Connect(std::string& error) {
    error = X11NoDisplayReason();
    if (!error.empty() || !X11LoadLibraries(error)) return nullptr;
    int screenNumber = 0;
    xcb_connection_t* connection = Xcb().xcb_connect(nullptr, &screenNumber);
    if (Xcb().xcb_connection_has_error(connection)) {
        Xcb().xcb_disconnect(connection);
        error = "The X server of DISPLAY '" + GetEnvironmentVariable("DISPLAY").value_or("") +
                "' cannot be reached.";
        return nullptr;
    }
    auto* x = new X11Connection;
    x->connection = connection;
    x->screenNumber = screenNumber;
    xcb_screen_iterator_t it = Xcb().xcb_setup_roots_iterator(Xcb().xcb_get_setup(connection));
    for (int i = 0; it.rem && i < screenNumber; ++i) Xcb().xcb_screen_next(&it);
    x->screen = it.data;
    x->root = it.data->root;
    xcb_intern_atom_cookie_t* cookies = Xcb().xcb_ewmh_init_atoms(connection, &x->ewmh);
    if (!Xcb().xcb_ewmh_init_atoms_replies(&x->ewmh, cookies, nullptr)) {
        Xcb().xcb_disconnect(connection);
        delete x;
        error = "The X server does not answer.";
        return nullptr;
    }
    return x;
}

void X11Disconnect(X11Connection* x) {
    if (!x) return;
    xcb_ewmh_connection_wipe(&x->ewmh);
    Xcb().xcb_disconnect(x->connection);
    delete x;
}

std::mutex& X11Lock() {
    static std::mutex lock;
    return lock;
}

X11Connection* X11Shared(std::string& error) {
    // Kept to the end of the process: the connection holds no state a later run would trip over.
    static X11Connection* shared = nullptr;
    if (shared && Xcb().xcb_connection_has_error(shared->connection)) {
        X11Disconnect(shared);
        shared = nullptr;
    }
    if (!shared) shared = X11Connect(error);
    return shared;
}

xcb_timestamp_t X11ServerTime(X11Connection& x) {
    if (!x.clock) {
        x.clock = Xcb().xcb_generate_id(x.connection);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        Xcb().xcb_create_window(x.connection, XCB_COPY_FROM_PARENT, x.clock, x.root, -1, -1, 1, 1, 0,
                                XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    }
    // Appending nothing changes no value, but the server still reports the change with its time.
    Xcb().xcb_change_property(x.connection, XCB_PROP_MODE_APPEND, x.clock, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                              8, 0, "");
    Xcb().xcb_flush(x.connection);
    // The shared connection selects no other events, so the wait ends at this one (or with the server).
    while (xcb_generic_event_t* event = Xcb().xcb_wait_for_event(x.connection)) {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        const bool ours = (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY && change->window == x.clock;
        const xcb_timestamp_t time = change->time;
        std::free(event);
        if (ours) return time;
    }
    return 0;
}

xcb_atom_t X11Atom(X11Connection& x, const char* name) {
    xcb_intern_atom_reply_t* reply = Xcb().xcb_intern_atom_reply(
        x.connection, Xcb().xcb_intern_atom(x.connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    if (!reply) return 0;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace pelk
