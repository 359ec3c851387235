#include "windows/qt/qt_x11.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pelk {

namespace {

// Null before the application object exists and on platforms other than xcb. Qt owns the
// connection, so callers never disconnect it.
xcb_connection_t* Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The 0 asks the server to create a name it does not know yet, so XCB_ATOM_NONE here means that
// the request failed. Each call waits for a server round trip.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

xcb_window_t Root(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!reply) return XCB_WINDOW_NONE;
    const xcb_window_t root = reply->root;
    free(reply);
    return root;
}

// A mapped window whose ancestor is unmapped counts as mapped too; a failed request counts as
// unmapped.
bool Mapped(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (!reply) return false;
    const bool mapped = reply->map_state != XCB_MAP_STATE_UNMAPPED;
    free(reply);
    return mapped;
}

// A window manager that follows the desktop conventions names its check window on the root.
bool WindowManagerRuns(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE) return false;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!reply) return false;
    const bool runs = reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply) > 0;
    free(reply);
    return runs;
}

// Empty when the property is missing or of another type. The value length comes in bytes, so 12
// bytes give 3 atoms; at most 1024 atoms are read.
std::vector<xcb_atom_t> StateAtoms(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state) {
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (!reply) return atoms;
    if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(values, values + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
    }
    free(reply);
    return atoms;
}

// Speed s is the acceleration s/5: the factor 2 that X servers start with reads as the middle speed
// 10, and every speed set reads back the same.
constexpr int kSpeedDenominator = 5;

}  // namespace

bool X11ServerReachable(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const bool reached = xcb_connection_has_error(c) == 0;
    // xcb_connect returns an object even when it fails, and that object has to be released as
    // well.
    xcb_disconnect(c);
    return reached;
}

bool X11Platform() {
    return Connection() != nullptr;
}

bool X11WindowManagerRuns() {
    xcb_connection_t* c = Connection();
    if (!c) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return screen && WindowManagerRuns(c, screen->root);
}

void X11SetWindowClass(QWindow& window, const std::string& windowClass) {
    xcb_connection_t* c = Connection();
    if (!c) return;
    const auto id = xcb_window_t(window.winId());
    // The instance part, Qt's, stays.
    std::string value;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr)) {
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
        free(reply);
    }
    value = value.substr(0, value.find('\0'));
    value += '\0';
    value += windowClass;
    value += '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(value.size()), value.data());
}

void X11SetSkipTaskbar(QWindow& window, bool skip) {
    xcb_connection_t* c = Connection();
    if (!c) return;
    // Makes the native window exist without showing it, so that there is an id to set the state
    // on.
    window.create();
    const auto id = xcb_window_t(window.winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t wanted[] = {Atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), Atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE || wanted[0] == XCB_ATOM_NONE || wanted[1] == XCB_ATOM_NONE) return;
    const xcb_window_t root = Root(c, id);
    if (Mapped(c, id) && WindowManagerRuns(c, root)) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = state;
        message.data.data32[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
        message.data.data32[1] = wanted[0];
        message.data.data32[2] = wanted[1];
        message.data.data32[3] = 1;  // from a normal application
        // Window managers listen on the root with these event masks; the message goes there and
        // not to the window itself.
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        // Without a window manager the property is the window's own. Other states (Qt's, such as
        // always-on-top) stay as they are.
        std::vector<xcb_atom_t> atoms = StateAtoms(c, id, state);
        // Removing both atoms first keeps a repeated call from adding duplicates, and is all that
        // skip false needs.
        std::erase_if(atoms, [&](xcb_atom_t a) { return a == wanted[0] || a == wanted[1]; });
        if (skip) atoms.insert(atoms.end(), std::begin(wanted), std::end(wanted));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                            atoms.data());
    }
    // xcb buffers requests; without the flush the change could wait until something else is sent.
    xcb_flush(c);
}

std::optional<int> X11MouseSpeed() {
    xcb_connection_t* c = Connection();
    if (!c) return std::nullopt;
    xcb_get_pointer_control_reply_t* reply =
        xcb_get_pointer_control_reply(c, xcb_get_pointer_control(c), nullptr);
    if (!reply) return std::nullopt;
    const double factor = reply->acceleration_denominator
                              ? double(reply->acceleration_numerator) / reply->acceleration_denominator
                              : 1.0;
    free(reply);
    // A factor of 2/1 gives 10 and 1/1 gives 5; 10/1 would give 50 and is cut to 20.
    return std::clamp(int(std::lround(factor * kSpeedDenominator)), 1, 20);
}

bool X11SetMouseSpeed(int speed) {
    xcb_connection_t* c = Connection();
    if (!c) return false;
    const int16_t numerator = int16_t(std::clamp(speed, 1, 20));
    // The checked form waits for the server's verdict. Speed 7 is sent as 7/5; the trailing 0, 1,
    // 0 set the acceleration and leave the threshold as it was.
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_change_pointer_control_checked(c, numerator, kSpeedDenominator, 0, 1, 0));
    if (!error) return true;
    free(error);
    return false;
}

}  // namespace pelk
