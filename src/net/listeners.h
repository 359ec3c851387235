#pragma once
// Background TCP and UDP listeners: a thread per listener and one per live TCP connection, reporting to
// the script thread only through the event queue. Every record names its listener or session by an id,
// never by an address, and every thread posts a record together with a signal and waits for it, so the
// object a record names is alive until the script has dispatched it. Threads end on their own stop
// event, the run's abort event or the hub's shutdown event; the module's clean-up sets shutdown and
// joins them all, so no thread outlives the run.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "events/event_queue.h"
#include "net/session.h"
#include "platform/event.h"

namespace pelk::net {

inline constexpr size_t kMaxListenerName = 63;
inline constexpr size_t kMaxListenAddress = 15;
inline constexpr size_t kMaxListenerSessions = 256;

struct Listener;

// A connection accepted by a TCP listener, or the socket of a UDP listener.
struct ListenSession {
    uintptr_t id = 0;
    bool udp = false;
    std::string listenerName;
    std::weak_ptr<Listener> listener;  // TCP
    SessionPtr session;
    std::string line;  // the last line or datagram; written by the thread only while no event is out
    // Held by whoever reads the connection: the session thread while it waits for a line, or a
    // script's read inside a handler. A script's read never waits for it.
    std::mutex readLock;
    std::mutex peerLock;  // UDP: the peer, which every datagram received replaces
    Event stop{Event::Reset::Manual};
    std::shared_ptr<Event> ready = std::make_shared<Event>(Event::Reset::Auto);
    std::shared_ptr<Event> done = std::make_shared<Event>(Event::Reset::Manual);
    std::atomic<bool> finished = false;
    std::thread thread;  // TCP: joined by its listener thread
};

struct Listener {
    uintptr_t id = 0;
    bool udp = false;
    std::string name;
    uint32_t lineTimeout = 0;  // TCP: ms a session thread waits for a whole line (0: without limit)
    int listenFd = -1;         // TCP; -1 when the socket could not be set up (the listener stays silent)
    std::shared_ptr<ListenSession> udpSession;
    Event stop{Event::Reset::Manual};
    Event sessionEnded{Event::Reset::Auto};  // TCP: a session thread ended, so its slot is free again
    std::shared_ptr<Event> closed = std::make_shared<Event>(Event::Reset::Manual);
    std::atomic<bool> finished = false;
    std::thread thread;  // joined by the script thread
};

// What the script thread and the listener threads of one run share.
class ListenerHub {
  public:
    ListenerHub(Event& abort, std::shared_ptr<EventQueue> queue) : abort_(&abort), queue_(std::move(queue)) {}
    ~ListenerHub() { Shutdown(); }
    ListenerHub(const ListenerHub&) = delete;
    ListenerHub& operator=(const ListenerHub&) = delete;

    // Handles and ids come from one counter, so a handle never names two objects in a run.
    uintptr_t NewId() { return nextId_.fetch_add(1); }

    // Starts a TCP listener whose socket is already listening (listenFd -1: a listener that never
    // reports anything), or a UDP listener over an open socket. False when no thread can be started.
    bool StartTcp(const std::shared_ptr<Listener>& listener);
    bool StartUdp(const std::shared_ptr<Listener>& listener, SessionPtr socket);

    // Script thread, while dispatching: the objects that records name; null once they are gone.
    std::shared_ptr<Listener> FindListener(uintptr_t id);
    std::shared_ptr<ListenSession> FindSession(uintptr_t id);
    // Script thread, when it has handled a TCP session's event: the session's next line, if it is
    // already whole in the read buffer, is posted from here, and the session's thread sleeps on (it
    // would only have taken the line from memory and posted it, at the price of two thread wake-ups).
    // False when the thread must go on itself: no whole line buffered, or the session is ending.
    bool PostBufferedLine(uintptr_t id);

    // Stops every thread and waits for each to end. Script thread only, from the module's clean-up.
    void Shutdown();
    // Joins listener threads that have ended.
    void Reap();

  private:
    friend struct HubThreads;

    bool Ending() const { return shutdown_.IsSet() || abort_->IsSet(); }
    // Posts the record with its signal (tagged, for PostBufferedLine); false, with nothing posted,
    // when the run is ending.
    bool Post(EventKind kind, uintptr_t id, const std::shared_ptr<Event>& signal, uintptr_t tag = 0);
    void AddSession(const std::shared_ptr<ListenSession>& session);
    void RemoveSession(uintptr_t id);
    void RemoveListener(uintptr_t id);

    Event* abort_;
    Event shutdown_{Event::Reset::Manual};
    std::shared_ptr<EventQueue> queue_;
    std::atomic<uintptr_t> nextId_{0x5E5510};
    std::mutex lock_;  // the two tables below
    std::map<uintptr_t, std::shared_ptr<Listener>> listeners_;
    std::map<uintptr_t, std::shared_ptr<ListenSession>> sessions_;
    std::vector<std::shared_ptr<Listener>> running_;  // script thread only
};

}  // namespace pelk::net
