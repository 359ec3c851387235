// Notifications over the session bus with libsystemd's bus client: calls are sent asynchronously by
// the script thread and their replies, like the server's signals, read by the connection's own thread.
#include "platform/dbus_notifications.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/lazy_library.h"
#include "platform/sys_error.h"

namespace pelk {

namespace {

// clang-format off
#define PELK_SD_BUS_FUNCTIONS(X) \
    X(sd_bus_new) X(sd_bus_set_address) X(sd_bus_set_bus_client) X(sd_bus_start) X(sd_bus_flush_close_unref) \
    X(sd_bus_get_fd) X(sd_bus_get_events) X(sd_bus_get_timeout) X(sd_bus_process) X(sd_bus_is_open) \
    X(sd_bus_match_signal_async) X(sd_bus_call_async) X(sd_bus_slot_unref) X(sd_bus_message_new_method_call) \
    X(sd_bus_message_append) X(sd_bus_message_append_basic) X(sd_bus_message_open_container) \
    X(sd_bus_message_close_container) X(sd_bus_message_read) X(sd_bus_message_unref) \
    X(sd_bus_message_get_error) X(sd_bus_error_has_name)
// clang-format on
PELK_LIBRARY_TABLE(SdBusApi, PELK_SD_BUS_FUNCTIONS);

LazyLibrary<SdBusApi> sdBusLibrary("libsystemd.so.0");

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr uint64_t kCallTimeoutUs = 10'000'000;

// A bus address names a path with the bytes outside [-_/.a-zA-Z0-9] %-escaped.
std::string UnixPathAddress(std::string_view path) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string address = "unix:path=";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '/' || c == '.') {
            address += static_cast<char>(c);
        } else {
            address += '%';
            address += kHex[c >> 4];
            address += kHex[c & 0xF];
        }
    }
    return address;
}

// The session bus's address and the failure to give when it cannot be reached; false when none is known.
bool SessionBusAddress(std::string& address, std::string& unreachable, std::string& error) {
    if (auto set = GetEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); set && !set->empty()) {
        address = *set;
        unreachable = "The session bus at '" + *set + "' cannot be reached";
        return true;
    }
    auto runtime = GetEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) {
        error = "There is no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set).";
        return false;
    }
    address = UnixPathAddress(*runtime + "/bus");
    unreachable = "There is no session bus: DBUS_SESSION_BUS_ADDRESS is not set, and " + *runtime +
                  "/bus cannot be reached";
    return true;
}

std::string ServerError(const SdBusApi& api, const sd_bus_error* e) {
    if (api.sd_bus_error_has_name(e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        api.sd_bus_error_has_name(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
        return "No notification server runs on the session bus (nothing owns org.freedesktop.Notifications).";
    return std::string("The notification server answered ") + (e->name ? e->name : "an error") +
           (e->message ? std::string(": ") + e->message : std::string()) + ".";
}

// What the script thread waits for: filled by the reply's callback on the bus thread.
struct Reply {
    Reply(class Bus* owner, bool (*reader)(Reply&, sd_bus_message*)) : bus(owner), read(reader) {}
    class Bus* bus;
    bool (*read)(Reply&, sd_bus_message*);  // the answer's values; null for none
    Event done;
    bool ok = false;
    uint32_t id = 0;
    std::string error;
};

class Bus final : public NotificationBus {
  public:
    Bus(const SdBusApi& api, sd_bus* bus, Listener listener)
        : api_(api), bus_(bus), listener_(std::move(listener)) {}

    bool Start(std::string& error) {
        int failure = api_.sd_bus_match_signal_async(bus_, nullptr, nullptr, kPath, kService, "ActionInvoked",
                                                     &Bus::OnActionInvoked, nullptr, this);
        if (failure >= 0)
            failure = api_.sd_bus_match_signal_async(bus_, nullptr, nullptr, kPath, kService,
                                                     "NotificationClosed", &Bus::OnClosed, nullptr, this);
        if (failure < 0) {
            error = "The session bus refused to pass on the notification server's signals (" +
                    SystemErrorMessage(-failure) + ").";
            return false;
        }
        thread_ = std::thread([this] { Listen(); });
        return true;
    }

    ~Bus() override {
        if (thread_.joinable()) {
            stop_.Set();
            thread_.join();
        }
        api_.sd_bus_flush_close_unref(bus_);
    }

    BusResult Show(const DesktopNotification& note, Event& abort, uint32_t& id, std::string& error) override {
        Reply reply{this, &Bus::ReadShown};
        BusResult result = Send(
            "Notify",
            [&](sd_bus_message* m) {
                int r = api_.sd_bus_message_append(m, "susss", "pelk", 0u, std::string(note.icon).c_str(),
                                                   std::string(note.title).c_str(),
                                                   std::string(note.text).c_str());
                if (r >= 0) r = api_.sd_bus_message_open_container(m, 'a', "s");
                for (const auto& [key, label] : note.actions) {
                    if (r >= 0) r = api_.sd_bus_message_append_basic(m, 's', std::string(key).c_str());
                    if (r >= 0) r = api_.sd_bus_message_append_basic(m, 's', std::string(label).c_str());
                }
                if (r >= 0) r = api_.sd_bus_message_close_container(m);
                if (r >= 0) r = api_.sd_bus_message_append(m, "a{sv}i", 0u, note.timeoutMs);
                return r;
            },
            reply, abort, error);
        id = reply.id;
        return result;
    }

    BusResult Close(uint32_t id, Event& abort, std::string& error) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!shown_.count(id)) {
                error = "No notification " + std::to_string(id) + " of this script is shown.";
                return BusResult::Failed;
            }
        }
        Reply reply{this, nullptr};
        return Send(
            "CloseNotification", [&](sd_bus_message* m) { return api_.sd_bus_message_append(m, "u", id); },
            reply, abort, error);
    }

    bool Connected() const override { return !ended_.IsSet(); }

  private:
    // Sends the method call that build fills in and waits for its reply.
    template <typename Build>
    BusResult Send(const char* method, Build&& build, Reply& reply, Event& abort, std::string& error) {
        sd_bus_slot* slot = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock_);
            sd_bus_message* m = nullptr;
            int r = api_.sd_bus_message_new_method_call(bus_, &m, kService, kPath, kService, method);
            if (r >= 0) r = build(m);
            if (r == -EINVAL) {
                error = "A notification's texts must be UTF-8.";
            } else if (r >= 0) {
                r = api_.sd_bus_call_async(bus_, &slot, m, &Bus::OnReply, &reply, kCallTimeoutUs);
                if (r < 0) error = "The notification cannot be sent (" + SystemErrorMessage(-r) + ").";
            } else {
                error = "The notification cannot be sent (" + SystemErrorMessage(-r) + ").";
            }
            api_.sd_bus_message_unref(m);
            if (r < 0) return BusResult::Failed;
        }
        wake_.Set();
        const int woken = WaitAny({&reply.done, &abort, &ended_}, kWaitForever);
        {
            // Once the slot is gone the callback cannot run, so the reply may go.
            std::lock_guard<std::mutex> hold(lock_);
            api_.sd_bus_slot_unref(slot);
        }
        if (woken == 1) return BusResult::Aborted;
        if (woken == 2 && !reply.done.IsSet()) {
            error = "The session bus closed the connection.";
            return BusResult::Failed;
        }
        if (!reply.ok) error = reply.error;
        return reply.ok ? BusResult::Done : BusResult::Failed;
    }

    static bool ReadShown(Reply& reply, sd_bus_message* m) {
        Bus& self = *reply.bus;
        if (self.api_.sd_bus_message_read(m, "u", &reply.id) < 0) return false;
        self.shown_.insert(reply.id);
        return true;
    }

    // The bus thread, lock held.
    static int OnReply(sd_bus_message* m, void* data, sd_bus_error*) {
        Reply& reply = *static_cast<Reply*>(data);
        const SdBusApi& api = reply.bus->api_;
        if (const sd_bus_error* e = api.sd_bus_message_get_error(m)) {
            reply.error = ServerError(api, e);
        } else if (reply.read && !reply.read(reply, m)) {
            reply.error = "The notification server's answer is not a notification's id.";
        } else {
            reply.ok = true;
        }
        reply.done.Set();
        return 1;
    }
    static int OnActionInvoked(sd_bus_message* m, void* data, sd_bus_error*) {
        Bus& self = *static_cast<Bus*>(data);
        uint32_t id = 0;
        const char* action = nullptr;
        if (self.api_.sd_bus_message_read(m, "us", &id, &action) >= 0 && self.shown_.count(id))
            self.listener_.invoked(id, action);
        return 0;
    }
    static int OnClosed(sd_bus_message* m, void* data, sd_bus_error*) {
        Bus& self = *static_cast<Bus*>(data);
        uint32_t id = 0, reason = 0;
        if (self.api_.sd_bus_message_read(m, "uu", &id, &reason) >= 0 && self.shown_.erase(id)) {
            const bool known = reason >= 1 && reason <= 3;
            self.listener_.closed(id, known ? static_cast<NotificationEnd>(reason) : NotificationEnd::Other);
        }
        return 0;
    }

    void Listen() {
        for (;;) {
            PollFd fd{-1, 0};
            int64_t waitMs = kWaitForever;
            {
                std::lock_guard<std::mutex> hold(lock_);
                int r;
                while ((r = api_.sd_bus_process(bus_, nullptr)) > 0) {
                }
                if (r < 0 || api_.sd_bus_is_open(bus_) <= 0) break;
                fd.fd = api_.sd_bus_get_fd(bus_);
                fd.events = static_cast<short>(api_.sd_bus_get_events(bus_));
                uint64_t deadlineUs = 0;
                if (api_.sd_bus_get_timeout(bus_, &deadlineUs) > 0 && deadlineUs != UINT64_MAX) {
                    const uint64_t nowUs = MonotonicNs() / 1000;
                    waitMs = deadlineUs > nowUs ? static_cast<int64_t>((deadlineUs - nowUs + 999) / 1000) : 0;
                }
            }
            if (WaitAnyWith({&stop_, &wake_}, &fd, 1, waitMs) == 0) break;
        }
        ended_.Set();
    }

    const SdBusApi& api_;
    sd_bus* bus_;
    Listener listener_;
    std::mutex lock_;           // the bus serves one thread at a time
    std::set<uint32_t> shown_;  // shown and not yet closed; lock held
    Event stop_, wake_{Event::Reset::Auto}, ended_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<NotificationBus> NotificationBus::Open(Listener listener, std::string& error) {
    const SdBusApi* api = sdBusLibrary.Load();
    if (!api) {
        error = "Notifications need libsystemd, which cannot be loaded: " + sdBusLibrary.Failure();
        return nullptr;
    }
    std::string address, unreachable;
    if (!SessionBusAddress(address, unreachable, error)) return nullptr;
    sd_bus* bus = nullptr;
    int r = api->sd_bus_new(&bus);
    if (r >= 0) r = api->sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = api->sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = api->sd_bus_start(bus);
    if (r < 0) {
        if (bus) api->sd_bus_flush_close_unref(bus);
        error = unreachable + " (" + SystemErrorMessage(-r) + ").";
        return nullptr;
    }
    auto connection = std::make_unique<Bus>(*api, bus, std::move(listener));
    if (!connection->Start(error)) return nullptr;
    return connection;
}

}  // namespace pelk
