#pragma once
// Desktop notifications through the session bus's notification server (org.freedesktop.Notifications).
// libsystemd's bus client is opened at the first notification, so a script that shows none never
// loads it. One thread owns the reading side of the connection and hands the server's signals on.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/event.h"

namespace pelk {

struct DesktopNotification {
    std::string_view title, text;
    std::string_view icon;   // a theme's icon name or an absolute file path; empty for none
    int32_t timeoutMs = -1;  // -1: the server's default, 0: until closed
    std::vector<std::pair<std::string_view, std::string_view>> actions;  // key, label
};

// Why the server closed a notification, as it says.
enum class NotificationEnd : uint32_t { Expired = 1, Dismissed = 2, Closed = 3, Other = 4 };

enum class BusResult { Done, Failed, Aborted };

class NotificationBus {
  public:
    // Called on the bus thread for notifications this connection showed.
    struct Listener {
        std::function<void(uint32_t id, std::string_view action)> invoked;
        std::function<void(uint32_t id, NotificationEnd end)> closed;
    };
    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus); null with the
    // reason when there is none or the library is missing.
    static std::unique_ptr<NotificationBus> Open(Listener listener, std::string& error);
    virtual ~NotificationBus() = default;

    // Each waits for the server's answer, or until abort is set.
    virtual BusResult Show(const DesktopNotification& note, Event& abort, uint32_t& id,
                           std::string& error) = 0;
    // Fails for an id this connection did not show or whose end the server has told.
    virtual BusResult Close(uint32_t id, Event& abort, std::string& error) = 0;
    // False once the bus closed the connection; a new one must be opened.
    virtual bool Connected() const = 0;
};

}  // namespace pelk
