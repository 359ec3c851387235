// Desktop notifications: shown by the session's notification server, their actions and ends posted
// to the script as events.
#include <memory>
#include <string>

#include "events/event_queue.h"
#include "events/events.h"
#include "platform/dbus_notifications.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/program.h"
#include "runtime/values.h"
#include "system/desktop.h"

namespace pelk {

namespace {

constexpr int kFirstAction = 4;

const char* EndName(NotificationEnd end) {
    switch (end) {
        case NotificationEnd::Expired:
            return "expired";
        case NotificationEnd::Dismissed:
            return "dismissed";
        case NotificationEnd::Closed:
            return "closed";
        case NotificationEnd::Other:
            break;
    }
    return "other";
}

void Post(const std::weak_ptr<EventQueue>& queue, std::string_view name, const std::string& data) {
    if (auto q = queue.lock()) EventPost(*q, EventRecord{kEventQueued, 0, 0, NewEventText(name, data), 0});
}

// The run's connection to the notification server, made at the first use and again after the bus
// went away.
NotificationBus* Notifications(Call& call, std::string& error) {
    DesktopState& state = DesktopStateOf(call.run);
    if (state.notifications && !state.notifications->Connected()) state.notifications.reset();
    if (!state.notifications) {
        std::weak_ptr<EventQueue> queue = EventQueueOf(call.run);
        NotificationBus::Listener listener{
            [queue](uint32_t id, std::string_view action) {
                Post(queue, "desktop.action", std::to_string(id) + " " + std::string(action));
            },
            [queue](uint32_t id, NotificationEnd end) {
                Post(queue, "desktop.closed", std::to_string(id) + " " + EndName(end));
            }};
        state.notifications = NotificationBus::Open(std::move(listener), error);
    }
    return state.notifications.get();
}

int Finish(Call& call, BusResult result, const std::string& error) {
    if (result == BusResult::Aborted) return kAborted;
    return result == BusResult::Done ? call.Succeed() : call.Fail(1, error);
}

// An icon file (a path with a separator, or a file that exists) as its absolute path, since the server
// resolves it elsewhere; any other text is the name of an icon of the desktop's theme.
bool IconArg(Call& call, std::string& icon, int& code) {
    if (!call.HasArg(2) || call.Arg(2).empty()) return true;
    const std::string_view arg = call.Arg(2);
    const std::string path = FullPath(arg);
    FileStatus status;
    int error;
    if (!path.empty() && StatPath(path, status, error)) {
        icon = path;
    } else if (arg.find_first_of("/\\") == std::string_view::npos) {
        icon = arg;
    } else {
        code = call.Fail(1, "The icon file '" + std::string(arg) + "' cannot be found.");
        return false;
    }
    return true;
}

// desktop.notify(title, text [, icon [, milliseconds [, action, label]...]]): the notification's id.
int NotifyHandler(Call& call) {
    DesktopNotification note;
    note.title = call.Arg(0);
    note.text = call.Arg(1);
    std::string icon, error;
    int code;
    if (!IconArg(call, icon, code)) return code;
    note.icon = icon;
    if (call.HasArg(3) && !call.Arg(3).empty() && !call.IntArg(3, note.timeoutMs, code)) return code;
    if (note.timeoutMs < -1) note.timeoutMs = -1;
    if ((call.Argc() - kFirstAction) % 2 != 0)
        return call.SyntaxError("The action '%s' has no label.", call.Arg(call.Argc() - 1));
    for (int i = kFirstAction; i + 1 < call.Argc(); i += 2) {
        if (call.Arg(i).empty())
            return call.SyntaxError("An action needs a name, and the one before '%s' has none.",
                                    call.Arg(i + 1));
        note.actions.emplace_back(call.Arg(i), call.Arg(i + 1));
    }
    call.SetNoValue();
    for (int i = 0; i < call.Argc(); ++i)
        if (i != 2 && call.Arg(i).find('\0') != std::string_view::npos)
            return call.Fail(1, "A notification's texts cannot hold NUL characters.");
    NotificationBus* bus = Notifications(call, error);
    if (!bus) return call.Fail(1, error);
    uint32_t id = 0;
    const BusResult shown = bus->Show(note, call.run.startup.abortEvent, id, error);
    if (shown == BusResult::Done) call.SetResultInt(id);
    return Finish(call, shown, error);
}

// desktop.unnotify(id): takes the notification off the screen.
int UnNotifyHandler(Call& call) {
    int32_t id;
    int code;
    if (!call.IntArg(0, id, code)) return code;
    std::string error;
    NotificationBus* bus = Notifications(call, error);
    if (!bus) return call.Fail(1, error);
    return Finish(call, bus->Close(static_cast<uint32_t>(id), call.run.startup.abortEvent, error), error);
}

const BuiltinEntry kDesktopNotifyBuiltins[] = {
    {"desktop.notify", NotifyHandler, 2, kFirstAction + 2 * 8, 0},
    {"desktop.unnotify", UnNotifyHandler, 1, 1, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Desktop, kDesktopNotifyBuiltins}));

}  // namespace

}  // namespace pelk
