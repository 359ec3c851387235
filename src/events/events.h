#pragma once
// What other modules need from the events module: the run's event queue, and the hooks through which
// the modules that post window, pane, menu and network events let dispatch name their sources.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "events/event_queue.h"

namespace pelk {

class RunContext;

// The run's queue. Call on the script thread (from an init or a builtin) and hand the shared_ptr to
// the producer threads; see event_queue.h for the rules of posting.
std::shared_ptr<EventQueue> EventQueueOf(RunContext& run);

// Implemented by the window module. Called on the script thread while a record is dispatched; a
// false return (the object no longer exists) means the event has no handler.
class WindowEventSource {
  public:
    virtual ~WindowEventSource() = default;
    // Kinds 2, 10, 12 to 16: the name of the window with this handle.
    virtual bool WindowName(uintptr_t window, std::string& name) = 0;
    // Kinds 3 to 9: the name of the pane.
    virtual bool PaneName(uintptr_t pane, std::string& name) = 0;
    // Kind 15: the name of the menu item.
    virtual bool MenuItemName(uintptr_t item, std::string& name) = 0;
    // Kind 14 without a handler: an information box with the about text.
    virtual void ShowAbout(std::string_view title, std::string_view text) = 0;
};

// Implemented by the network module, whose threads post kinds 18 to 21 with EventPostWithSignal so
// that the listener or session a record points at lives until the record is dispatched.
class NetEventSource {
  public:
    virtual ~NetEventSource() = default;
    // Kind 18: the listener's name.
    virtual bool ListenerName(uintptr_t listener, std::string& name) = 0;
    // Kinds 19 to 21: the name of the listener the session belongs to.
    virtual bool SessionListenerName(uintptr_t session, std::string& name) = 0;
    // The value a script sees as the session's handle ("ptr(%X)").
    virtual uintptr_t SessionHandle(uintptr_t session) = 0;
    // Kind 19, before the handler is looked up: the session becomes usable by builtins.
    virtual void SessionConnected(uintptr_t session) = 0;
    // Kind 20: the text that arrived.
    virtual std::string SessionReceived(uintptr_t session) = 0;
    // Kind 21, before the handler is looked up.
    virtual void SessionDisconnected(uintptr_t session) = 0;
    // The signal record tagged with the session: its event has been handled. True when the source
    // has posted the session's next event itself (the signal must then stay unset).
    virtual bool SessionHandled(uintptr_t session) = 0;
};

// Set by the source's module in its init and cleared (null) in its clean-up; the events module's
// clean-up runs after both.
void SetWindowEventSource(RunContext& run, WindowEventSource* source);
void SetNetEventSource(RunContext& run, NetEventSource* source);

// The one line an about event without a handler shows.
inline constexpr std::string_view kAboutText = "Pelk script engine.";

}  // namespace pelk
