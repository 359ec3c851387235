// Other programs' top-level windows, through the window manager's EWMH hints where one runs and the
// ICCCM conventions otherwise.
#include <xcb/res.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/x11_connection.h"
#include "platform/x11_desktop.h"

namespace pelk {

namespace {

constexpr uint32_t kIconicState = 3;  // ICCCM WM_STATE / WM_CHANGE_STATE
// The source a request names: a pager's request is obeyed, an application's may be refused as focus
// stealing.
constexpr xcb_ewmh_client_source_type_t kSource = XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER;

// XCB allocates replies with malloc and leaves them to the caller, hence free as the deleter. A
// failed request gives a null Reply, which callers test for.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> Own(T* reply) {
    return Reply<T>(reply, &std::free);
}

// The length is in units of four bytes: the default of 1024 reads up to 4096 bytes and cuts off
// the rest. A failed request gives null, while a property that is not set gives a reply with type
// None, format 0 and no data, so callers check the format or type as well.
Reply<xcb_get_property_reply_t> Property(X11Connection& x, xcb_window_t window, xcb_atom_t property,
                                         xcb_atom_t type, uint32_t longs = 1024) {
    return Own(Xcb().xcb_get_property_reply(
        x.connection, Xcb().xcb_get_property(x.connection, 0, window, property, type, 0, longs), nullptr));
}

std::string PropertyText(const xcb_get_property_reply_t* reply) {
    // Text comes in 8-bit units; an unset property has format 0 and ends here as an empty string.
    // The bytes are passed on without converting their encoding.
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(Xcb().xcb_get_property_value(reply)),
                       static_cast<size_t>(Xcb().xcb_get_property_value_length(reply)));
}

std::vector<xcb_atom_t> PropertyAtoms(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) return {};
    const auto* atoms = static_cast<const xcb_atom_t*>(Xcb().xcb_get_property_value(reply));
    // The value's length is in bytes and an atom takes four, so 12 bytes give three atoms.
    return std::vector<xcb_atom_t>(atoms, atoms + Xcb().xcb_get_property_value_length(reply) / 4);
}

bool Contains(const std::vector<xcb_atom_t>& atoms, xcb_atom_t atom) {
    for (xcb_atom_t a : atoms)
        if (a == atom) return true;
    return false;
}

// Whether a window manager keeps the EWMH client list (and so owns the windows' state).
bool HasWindowManager(X11Connection& x) {
    // The property holds one window id. Asking for one unit makes a set property exactly 4 bytes
    // long, and an unset one fails the format test.
    auto check = Property(x, x.root, x.ewmh._NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 1);
    return check && check->format == 32 && Xcb().xcb_get_property_value_length(check.get()) == 4;
}

bool WindowManagerSupports(X11Connection& x, xcb_atom_t atom) {
    // When the root has no such list, PropertyAtoms gives an empty vector and the answer is false.
    return Contains(PropertyAtoms(Property(x, x.root, x.ewmh._NET_SUPPORTED, XCB_ATOM_ATOM).get()), atom);
}

bool Exists(X11Connection& x, xcb_window_t window) {
    // A probe: for an unknown window the server answers with an error, which XCB turns into a null
    // reply.
    auto attributes = Own(Xcb().xcb_get_window_attributes_reply(
        x.connection, Xcb().xcb_get_window_attributes(x.connection, window), nullptr));
    return attributes != nullptr;
}

std::string NoSuchWindow(xcb_window_t window) {
    char text[64];
    std::snprintf(text, sizeof text, "There is no window 0x%x.", window);
    return text;
}

// The process of the local client that made the window, as the server knows it (X-Resource 1.2);
// 0 for a remote client or without the extension.
int32_t ClientPid(X11Connection& x, xcb_window_t window) {
    const xcb_query_extension_reply_t* extension =
        Xcb().xcb_get_extension_data(x.connection, Xcb().xcb_res_id);
    // This test must come before the query, because XCB shuts down the connection when a request
    // is made to an extension the server lacks.
    if (!extension || !extension->present) return 0;
    // Any resource id identifies the client that owns it, so the window's own id is enough to ask
    // for its process.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto ids = Own(Xcb().xcb_res_query_client_ids_reply(
        x.connection, Xcb().xcb_res_query_client_ids(x.connection, 1, &spec), nullptr));
    if (!ids) return 0;
    for (auto it = Xcb().xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem;
         Xcb().xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            Xcb().xcb_res_client_id_value_value_length(it.data) == 1)
            return static_cast<int32_t>(*Xcb().xcb_res_client_id_value_value(it.data));
    return 0;
}

// Reads each detail on its own and lets any of them fail: a field whose request gives nothing
// keeps its default or takes a fallback. The window may therefore vanish halfway without an error
// from here.
void Describe(X11Connection& x, xcb_window_t window, TopLevelWindow& w) {
    w = TopLevelWindow{};
    w.id = window;
    const std::string wmClass = PropertyText(Property(x, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).get());
    // WM_CLASS holds two strings, each ended by a NUL. For "xterm\0XTerm\0" the first NUL is at 5
    // and the second at 11, so the class starts at 6 and has 11 - 5 - 1 = 5 characters. If the
    // last NUL is missing, the length becomes huge and substr stops at the end of the text.
    const size_t nul = wmClass.find('\0');
    w.instance = wmClass.substr(0, nul);
    if (nul != std::string::npos)
        w.className = wmClass.substr(nul + 1, wmClass.find('\0', nul + 1) - nul - 1);
    w.title = PropertyText(Property(x, window, x.ewmh._NET_WM_NAME, x.ewmh.UTF8_STRING).get());
    // The older title property may have one of several text types, so any type is accepted.
    if (w.title.empty())
        w.title = PropertyText(Property(x, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY).get());
    uint32_t value;
    if (Xcb().xcb_ewmh_get_cardinal_reply(&x.ewmh, Xcb().xcb_ewmh_get_wm_pid(&x.ewmh, window), &value,
                                          nullptr))
        w.pid = static_cast<int32_t>(value);
    else
        w.pid = ClientPid(x, window);
    // EWMH uses 0xFFFFFFFF for a window shown on all desktops, reported here as -1. Without the
    // property the default stays.
    if (Xcb().xcb_ewmh_get_cardinal_reply(&x.ewmh, Xcb().xcb_ewmh_get_wm_desktop(&x.ewmh, window), &value,
                                          nullptr))
        w.desktop = value == 0xFFFFFFFF ? -1 : static_cast<int>(value);
    auto geometry = Own(
        Xcb().xcb_get_geometry_reply(x.connection, Xcb().xcb_get_geometry(x.connection, window), nullptr));
    // The position in the geometry is relative to the parent, which may be a window manager's
    // frame, so the window's own origin is translated to the root instead.
    auto place = Own(Xcb().xcb_translate_coordinates_reply(
        x.connection, Xcb().xcb_translate_coordinates(x.connection, window, x.root, 0, 0), nullptr));
    if (geometry) {
        w.width = geometry->width;
        w.height = geometry->height;
    }
    // The place is the border's outer corner, where a move puts it.
    const int border = geometry ? geometry->border_width : 0;
    // The translated origin lies inside the border: with an origin at 102 and a border of 2, the
    // place is 100.
    if (place) {
        w.x = place->dst_x - border;
        w.y = place->dst_y - border;
    }
    const std::vector<xcb_atom_t> state =
        PropertyAtoms(Property(x, window, x.ewmh._NET_WM_STATE, XCB_ATOM_ATOM).get());
    // The state is the first 32-bit value of WM_STATE, so one unit is enough.
    auto wmState = Property(x, window, X11Atom(x, "WM_STATE"), XCB_GET_PROPERTY_TYPE_ANY, 1);
    const bool iconic =
        wmState && wmState->format == 32 && Xcb().xcb_get_property_value_length(wmState.get()) >= 4 &&
        *static_cast<const uint32_t*>(Xcb().xcb_get_property_value(wmState.get())) == kIconicState;
    // Minimized is tested first because a window can be minimized while it keeps its maximized
    // hints. Maximized needs both directions; a window stretched in just one counts as normal.
    if (iconic || Contains(state, x.ewmh._NET_WM_STATE_HIDDEN))
        w.state = "minimized";
    else if (Contains(state, x.ewmh._NET_WM_STATE_MAXIMIZED_VERT) &&
             Contains(state, x.ewmh._NET_WM_STATE_MAXIMIZED_HORZ))
        w.state = "maximized";
    else
        w.state = "normal";
    w.onTop = Contains(state, x.ewmh._NET_WM_STATE_ABOVE);
}

bool HasWmState(X11Connection& x, xcb_window_t window) {
    auto state = Property(x, window, X11Atom(x, "WM_STATE"), XCB_GET_PROPERTY_TYPE_ANY, 1);
    // Only presence matters here, whatever the state is: an unset property is reported with type
    // None.
    return state && state->type != XCB_NONE;
}

// The program's own window inside a child of the root that a reparenting window manager made its
// frame: the one it marked with WM_STATE (the child itself when none is).
xcb_window_t ClientOf(X11Connection& x, xcb_window_t child) {
    // Searches level by level, so the marked window nearest to the child wins. Three levels are
    // tested: the child, its children and their children.
    std::vector<xcb_window_t> level{child};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t window : level) {
            if (HasWmState(x, window)) return window;
            auto tree = Own(Xcb().xcb_query_tree_reply(x.connection,
                                                       Xcb().xcb_query_tree(x.connection, window), nullptr));
            // A window that closed during the search is skipped, and the rest of its level is
            // still searched.
            if (!tree) continue;
            const xcb_window_t* children = Xcb().xcb_query_tree_children(tree.get());
            next.insert(next.end(), children, children + Xcb().xcb_query_tree_children_length(tree.get()));
        }
        level = std::move(next);
    }
    return child;
}

// Prefers the window manager's own client list. Without that list it goes through the root's
// children and picks out those that look like program windows.
std::vector<xcb_window_t> TopLevel(X11Connection& x) {
    std::vector<xcb_window_t> windows;
    xcb_ewmh_get_windows_reply_t clients;
    if (Xcb().xcb_ewmh_get_windows_reply(&x.ewmh, Xcb().xcb_ewmh_get_client_list(&x.ewmh, x.screenNumber),
                                         &clients, nullptr)) {
        // Copied before the wipe, which frees the reply that clients.windows points into.
        windows.assign(clients.windows, clients.windows + clients.windows_len);
        Xcb().xcb_ewmh_get_windows_reply_wipe(&clients);
        return windows;
    }
    auto tree =
        Own(Xcb().xcb_query_tree_reply(x.connection, Xcb().xcb_query_tree(x.connection, x.root), nullptr));
    if (!tree) return windows;
    const xcb_window_t* children = Xcb().xcb_query_tree_children(tree.get());
    const int count = Xcb().xcb_query_tree_children_length(tree.get());
    // Only a window manager makes frames: without one the children are the programs' windows, and
    // nothing needs looking into.
    const bool framed = HasWindowManager(x);
    // All requests go out before the first reply is awaited, so the whole list costs about one
    // round trip instead of one per window.
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < count; ++i)
        cookies.push_back(Xcb().xcb_get_window_attributes(x.connection, children[i]));
    for (int i = 0; i < count; ++i) {
        // Taken for each cookie before any test, so that no reply is left waiting in the
        // connection.
        auto attributes = Own(Xcb().xcb_get_window_attributes_reply(x.connection, cookies[i], nullptr));
        // Override-redirect windows, such as menus and tooltips, are not managed as top-level
        // windows, and windows that are not viewable are left out too. A null reply means the
        // window has gone.
        if (attributes && !attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            windows.push_back(framed ? ClientOf(x, children[i]) : children[i]);
    }
    return windows;
}

// A client message about window: to the window itself (an ICCCM protocol such as WM_DELETE_WINDOW)
// or to the root, where the window manager listens.
void SendMessage(X11Connection& x, xcb_window_t window, bool toWindowManager, xcb_atom_t type, uint32_t d0,
                 uint32_t d1 = 0) {
    // Zeroed first, so the data fields not set below go out as 0.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = d0;
    message.data.data32[1] = d1;
    // The message names the window it is about even when it goes to the root. The substructure
    // masks there reach the window manager, which selects those events; with an empty mask the
    // event goes to the client that created the window.
    Xcb().xcb_send_event(x.connection, 0, toWindowManager ? x.root : window,
                         toWindowManager
                             ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT
                             : XCB_EVENT_MASK_NO_EVENT,
                         reinterpret_cast<const char*>(&message));
}

// Runs fn on an existing window and waits until the server has taken every request it made.
template <typename Fn>
bool OnWindow(xcb_window_t window, std::string& error, Fn&& fn) {
    // The existence test gives a clear error up front, since most requests that fn makes have no
    // reply that would report a missing window.
    return WithX11(error, [&](X11Connection& x) {
        if (!Exists(x, window)) {
            error = NoSuchWindow(window);
            return false;
        }
        // On false, fn has already put the reason in error.
        if (!fn(x)) return false;
        // The server handles a connection's requests in order, so the reply to this last one shows
        // that the earlier ones were processed. A window manager may still act on a message some
        // time after that.
        free(Xcb().xcb_get_input_focus_reply(x.connection, Xcb().xcb_get_input_focus(x.connection), nullptr));
        return true;
    });
}

void ChangeState(X11Connection& x, xcb_window_t window, xcb_ewmh_wm_state_action_t action, xcb_atom_t first,
                 xcb_atom_t second = 0) {
    Xcb().xcb_ewmh_request_change_wm_state(&x.ewmh, x.screenNumber, window, action, first, second, kSource);
}

}  // namespace

// The list is emptied before connecting, so a failed call does not leave old entries in it.
bool X11ListWindows(std::vector<TopLevelWindow>& out, std::string& error) {
    out.clear();
    return WithX11(error, [&](X11Connection& x) {
        for (xcb_window_t window : TopLevel(x)) {
            out.emplace_back();
            Describe(x, window, out.back());
        }
        return true;
    });
}

// Goes through OnWindow because Describe cannot report a missing window itself.
bool X11DescribeWindow(X11Window window, TopLevelWindow& out, std::string& error) {
    return OnWindow(window, error, [&](X11Connection& x) {
        Describe(x, window, out);
        return true;
    });
}

bool X11ActiveWindow(X11Window& out, std::string& error) {
    return WithX11(error, [&](X11Connection& x) {
        xcb_window_t active = 0;
        // The focus is examined only if the window manager's property cannot be read. A property
        // that reads as 0 means that no window is active and leads to the error below.
        if (!Xcb().xcb_ewmh_get_window_reply(
                &x.ewmh, Xcb().xcb_ewmh_get_active_window(&x.ewmh, x.screenNumber), &active, nullptr)) {
            auto focus = Own(Xcb().xcb_get_input_focus_reply(
                x.connection, Xcb().xcb_get_input_focus(x.connection), nullptr));
            // Focus values 0 and 1 stand for no focus and for following the pointer, not for
            // windows; focus on the root is no program's window either.
            if (focus && focus->focus != x.root && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT)
                active = focus->focus;
            // A program may pass the focus on to an inner window: its top-level window is the one a
            // window manager marked, else the root's child.
            for (int depth = 0; active && depth < 64 && !HasWmState(x, active); ++depth) {
                auto tree = Own(Xcb().xcb_query_tree_reply(
                    x.connection, Xcb().xcb_query_tree(x.connection, active), nullptr));
                // With the root as parent, active is already a top-level window. The depth limit
                // keeps the climb, which makes several requests per step, from going on without
                // end.
                if (!tree || tree->parent == x.root || tree->parent == XCB_NONE) break;
                active = tree->parent;
            }
        }
        if (!active) {
            error = "No window has the focus.";
            return false;
        }
        out = active;
        return true;
    });
}

// Success means that the close was requested. The program may still ask its user or stay open.
bool X11CloseWindow(X11Window window, std::string& error) {
    return OnWindow(window, error, [&](X11Connection& x) {
        if (HasWindowManager(x) && WindowManagerSupports(x, x.ewmh._NET_CLOSE_WINDOW)) {
            Xcb().xcb_ewmh_request_close_window(&x.ewmh, x.screenNumber, window, X11ServerTime(x), kSource);
            return true;
        }
        const xcb_atom_t protocols = X11Atom(x, "WM_PROTOCOLS"),
                         deleteWindow = X11Atom(x, "WM_DELETE_WINDOW");
        // A window that accepts polite closing lists WM_DELETE_WINDOW among its protocols; one
        // that does not would ignore the message, so the caller gets an error instead.
        if (!Contains(PropertyAtoms(Property(x, window, protocols, XCB_ATOM_ATOM).get()), deleteWindow)) {
            error =
                "The window takes no close request (neither the window manager nor the window offers one).";
            return false;
        }
        // As ICCCM lays down, the type is WM_PROTOCOLS, the first value names the protocol and the
        // second is the time.
        SendMessage(x, window, false, protocols, deleteWindow, XCB_CURRENT_TIME);
        return true;
    });
}

bool X11ActivateWindow(X11Window window, std::string& error) {
    return OnWindow(window, error, [&](X11Connection& x) {
        if (HasWindowManager(x)) {
            // The final 0 says that the requester has no active window of its own.
            Xcb().xcb_ewmh_request_change_active_window(&x.ewmh, x.screenNumber, window, kSource,
                                                        X11ServerTime(x), 0);
            return true;
        }
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        // Mapped before the focus is set, because the server refuses focus to a window that is not
        // viewable.
        Xcb().xcb_map_window(x.connection, window);
        Xcb().xcb_configure_window(x.connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        Xcb().xcb_set_input_focus(x.connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        return true;
    });
}

// A width or height of zero or less keeps the current one, so a pure move passes 0 for both.
bool X11MoveWindow(X11Window window, int left, int top, int width, int height, std::string& error) {
    return OnWindow(window, error, [&](X11Connection& x) {
        // The flags tell the window manager which numbers count; a size without its flag is
        // ignored.
        uint32_t flags = XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y;
        if (width > 0) flags |= XCB_EWMH_MOVERESIZE_WINDOW_WIDTH;
        if (height > 0) flags |= XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT;
        if (HasWindowManager(x)) {
            // Static gravity: the place is the client area's, as the window list reports it, not the frame's.
            Xcb().xcb_ewmh_request_moveresize_window(
                &x.ewmh, x.screenNumber, window, XCB_GRAVITY_STATIC, kSource,
                static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(flags), left, top,
                static_cast<uint32_t>(width), static_cast<uint32_t>(height));
            return true;
        }
        // The server expects the values packed in the order of the mask bits: x, y, width, height.
        // With width 0 and height 300, the height goes into the third slot and the width bit stays
        // clear. A negative place survives the cast, as the server reads it as signed.
        uint32_t values[4] = {static_cast<uint32_t>(left), static_cast<uint32_t>(top)};
        uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
        int n = 2;
        if (width > 0) mask |= XCB_CONFIG_WINDOW_WIDTH, values[n++] = static_cast<uint32_t>(width);
        if (height > 0) mask |= XCB_CONFIG_WINDOW_HEIGHT, values[n++] = static_cast<uint32_t>(height);
        Xcb().xcb_configure_window(x.connection, window, mask, values);
        return true;
    });
}

bool X11SetWindowState(X11Window window, X11WindowState state, std::string& error) {
    return OnWindow(window, error, [&](X11Connection& x) {
        const bool managed = HasWindowManager(x);
        // Normal is allowed through, since without a window manager it only has to map the window.
        if (!managed && state != X11WindowState::Normal) {
            error = "Minimizing and maximizing need a window manager, and none runs.";
            return false;
        }
        switch (state) {
            case X11WindowState::Minimized:
                // ICCCM has a client ask for minimizing with this message to the root, not by
                // setting the state property itself.
                SendMessage(x, window, true, X11Atom(x, "WM_CHANGE_STATE"), kIconicState);
                break;
            case X11WindowState::Maximized:
                // One request can carry two states, so both directions change together.
                ChangeState(x, window, XCB_EWMH_WM_STATE_ADD, x.ewmh._NET_WM_STATE_MAXIMIZED_VERT,
                            x.ewmh._NET_WM_STATE_MAXIMIZED_HORZ);
                break;
            case X11WindowState::Normal:
                if (!managed) {
                    Xcb().xcb_map_window(x.connection, window);
                    break;
                }
                // Maximizing is undone first, so a window that was both maximized and minimized
                // does not come back maximized.
                ChangeState(x, window, XCB_EWMH_WM_STATE_REMOVE, x.ewmh._NET_WM_STATE_MAXIMIZED_VERT,
                            x.ewmh._NET_WM_STATE_MAXIMIZED_HORZ);
                // A minimized window comes back when its client maps it again (ICCCM) and by being
                // activated (EWMH); window managers answer one or the other.
                TopLevelWindow w;
                // The window is examined afresh to see whether it is minimized; otherwise it is
                // neither mapped nor activated.
                Describe(x, window, w);
                if (w.state == "minimized") {
                    Xcb().xcb_map_window(x.connection, window);
                    Xcb().xcb_ewmh_request_change_active_window(&x.ewmh, x.screenNumber, window, kSource,
                                                                X11ServerTime(x), 0);
                }
                break;
        }
        return true;
    });
}

bool X11SetOnTop(X11Window window, bool onTop, std::string& error) {
    return OnWindow(window, error, [&](X11Connection& x) {
        // The state is a request to the window manager, so without one nothing would carry it out.
        if (!HasWindowManager(x)) {
            error = "Keeping a window on top needs a window manager, and none runs.";
            return false;
        }
        ChangeState(x, window, onTop ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
                    x.ewmh._NET_WM_STATE_ABOVE);
        return true;
    });
}

}  // namespace pelk
