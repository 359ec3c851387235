#include "net/listeners.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace pelk::net {

// The thread bodies, kept out of the header: they reach the hub's private helpers.
struct HubThreads {
    static void TcpListenerThread(ListenerHub* hub, std::shared_ptr<Listener> l);
    static void TcpSessionThread(ListenerHub* hub, std::shared_ptr<Listener> l,
                                 std::shared_ptr<ListenSession> ns);
    static void UdpListenerThread(ListenerHub* hub, std::shared_ptr<Listener> l);
    // After an event: true when the script has handled it, false when the session must end.
    static bool WaitReady(ListenerHub* hub, Listener& l, ListenSession& ns);
    // The last event of a session, then its socket is shut down and it leaves the hub's table.
    static void EndSession(ListenerHub* hub, ListenSession& ns);
};

bool ListenerHub::Post(EventKind kind, uintptr_t id, const std::shared_ptr<Event>& signal, uintptr_t tag) {
    if (Ending()) return false;
    EventPostWithSignal(*queue_, EventRecord{kind, 0, 0, id, 0}, signal, tag);
    return true;
}

bool ListenerHub::PostBufferedLine(uintptr_t id) {
    auto ns = FindSession(id);
    if (!ns || ns->udp || ns->stop.IsSet() || Ending()) return false;
    auto l = ns->listener.lock();
    if (!l || l->stop.IsSet()) return false;
    std::unique_lock hold(ns->readLock, std::try_to_lock);
    std::string line;
    if (!hold.owns_lock() || !TakeBufferedLine(*ns->session, line)) return false;
    ns->line = std::move(line);
    return Post(kEventReceive, ns->id, ns->ready, ns->id);
}

void ListenerHub::AddSession(const std::shared_ptr<ListenSession>& session) {
    std::lock_guard hold(lock_);
    sessions_[session->id] = session;
}

void ListenerHub::RemoveSession(uintptr_t id) {
    std::lock_guard hold(lock_);
    sessions_.erase(id);
}

void ListenerHub::RemoveListener(uintptr_t id) {
    std::lock_guard hold(lock_);
    listeners_.erase(id);
}

std::shared_ptr<Listener> ListenerHub::FindListener(uintptr_t id) {
    std::lock_guard hold(lock_);
    auto it = listeners_.find(id);
    return it == listeners_.end() ? nullptr : it->second;
}

std::shared_ptr<ListenSession> ListenerHub::FindSession(uintptr_t id) {
    std::lock_guard hold(lock_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

bool HubThreads::WaitReady(ListenerHub* hub, Listener& l, ListenSession& ns) {
    return WaitAny({ns.ready.get(), &ns.stop, &l.stop, &hub->shutdown_, hub->abort_}, kWaitForever) == 0;
}

void HubThreads::EndSession(ListenerHub* hub, ListenSession& ns) {
    if (hub->Post(kEventDisconnect, ns.id, ns.done))
        WaitAny({ns.done.get(), &hub->shutdown_, hub->abort_}, kWaitForever);
    // The script may still hold the session (a run being aborted); shutting the socket down makes its
    // later use fail cleanly, and the descriptor closes with the last reference.
    SocketShutdown(ns.session->socket);
    hub->RemoveSession(ns.id);
    ns.finished = true;
}

void HubThreads::TcpSessionThread(ListenerHub* hub, std::shared_ptr<Listener> l,
                                  std::shared_ptr<ListenSession> ns) {
    Session& s = *ns->session;
    SetSessionNagle(s, false);
    s.timeout = 0;
    Event* const lineHandles[] = {&ns->stop, &l->stop, &hub->shutdown_, hub->abort_};
    bool live = hub->Post(kEventConnect, ns->id, ns->ready, ns->id) && WaitReady(hub, *l, *ns);
    while (live) {
        std::string line;
        int rc;
        {
            std::lock_guard hold(ns->readLock);
            // One deadline for the whole line, not one per byte: a peer that dribbles cannot hold a
            // session. The script's time-out is left alone, so its writes from any handler keep it.
            rc = ReadSessionLine(s, line, lineHandles, WaitBound::Within(l->lineTimeout));
        }
        // Lines already buffered when the script closed the session are not its business any more.
        if (rc != 0 || ns->stop.IsSet()) break;
        ns->line = std::move(line);
        live = hub->Post(kEventReceive, ns->id, ns->ready, ns->id) && WaitReady(hub, *l, *ns);
    }
    EndSession(hub, *ns);
    l->sessionEnded.Set();
}

void HubThreads::TcpListenerThread(ListenerHub* hub, std::shared_ptr<Listener> l) {
    std::vector<std::shared_ptr<ListenSession>> slots;
    Event* const handles[] = {&l->stop, &hub->shutdown_, hub->abort_};
    for (;;) {
        std::erase_if(slots, [](const std::shared_ptr<ListenSession>& ns) {
            if (!ns->finished) return false;
            ns->thread.join();
            return true;
        });
        if (slots.size() >= kMaxListenerSessions) {
            // Every slot is busy: new connections wait in the system's backlog until a session ends
            // (its line deadline bounds that), rather than being closed unanswered.
            if (WaitAny({&l->sessionEnded, &l->stop, &hub->shutdown_, hub->abort_}, kWaitForever) != 0) break;
            continue;
        }
        SessionPtr s;
        int rc = WaitSession(s, l->listenFd, handles, kWaitForever);
        if (rc == kNetWaitEnded) break;
        if (rc != 0) {
            // A failing accept (out of descriptors) must not spin.
            if (WaitAny({&l->stop, &hub->shutdown_, hub->abort_}, 50) >= 0) break;
            continue;
        }
        std::shared_ptr<ListenSession> ns;
        try {
            ns = std::make_shared<ListenSession>();
        } catch (const std::exception&) {
            // Out of descriptors for its events: this connection is closed, the listener goes on.
            CloseSession(std::move(s));
            continue;
        }
        ns->id = hub->NewId();
        ns->listenerName = l->name;
        ns->listener = l;
        ns->session = std::move(s);
        hub->AddSession(ns);
        try {
            ns->thread = std::thread(TcpSessionThread, hub, l, ns);
        } catch (const std::system_error&) {
            hub->RemoveSession(ns->id);
            CloseSession(std::move(ns->session));
            continue;
        }
        slots.push_back(std::move(ns));
    }
    StopListening(l->listenFd);
    for (const auto& ns : slots) ns->thread.join();
    if (hub->Post(kEventListenerClose, l->id, l->closed))
        WaitAny({l->closed.get(), &hub->shutdown_, hub->abort_}, kWaitForever);
    hub->RemoveListener(l->id);
    l->finished = true;
}

void HubThreads::UdpListenerThread(ListenerHub* hub, std::shared_ptr<Listener> l) {
    ListenSession& ns = *l->udpSession;
    Session& s = *ns.session;
    Event* const readHandles[] = {&ns.stop, &l->stop, &hub->shutdown_, hub->abort_};
    bool live = hub->Post(kEventConnect, ns.id, ns.ready) && WaitReady(hub, *l, ns);
    while (live) {
        char buffer[kMaxLine];
        size_t length = sizeof buffer;
        SockAddress from;
        int rc;
        {
            std::lock_guard hold(ns.readLock);
            rc = MessageReadFrom(s, buffer, length, from, readHandles, {WaitBound::Forever});
        }
        if (rc != 0) break;
        {
            std::lock_guard hold(ns.peerLock);
            s.peer = from;
        }
        ns.line.assign(buffer, length);
        live = hub->Post(kEventReceive, ns.id, ns.ready) && WaitReady(hub, *l, ns);
    }
    EndSession(hub, ns);
    hub->RemoveListener(l->id);
    l->finished = true;
}

bool ListenerHub::StartTcp(const std::shared_ptr<Listener>& listener) {
    // A full listener holds a socket and three events per session.
    RaiseDescriptorLimit();
    if (listener->listenFd < 0) {
        // Nothing to serve: the listener exists for tcp.close but never reports.
        listener->finished = true;
        running_.push_back(listener);
        return true;
    }
    {
        std::lock_guard hold(lock_);
        listeners_[listener->id] = listener;
    }
    try {
        listener->thread = std::thread(HubThreads::TcpListenerThread, this, listener);
    } catch (const std::system_error&) {
        RemoveListener(listener->id);
        StopListening(listener->listenFd);
        return false;
    }
    running_.push_back(listener);
    return true;
}

bool ListenerHub::StartUdp(const std::shared_ptr<Listener>& listener, SessionPtr socket) {
    auto ns = std::make_shared<ListenSession>();
    ns->id = NewId();
    ns->udp = true;
    ns->listenerName = listener->name;
    ns->session = std::move(socket);
    listener->udpSession = ns;
    AddSession(ns);
    {
        std::lock_guard hold(lock_);
        listeners_[listener->id] = listener;
    }
    try {
        listener->thread = std::thread(HubThreads::UdpListenerThread, this, listener);
    } catch (const std::system_error&) {
        RemoveSession(ns->id);
        RemoveListener(listener->id);
        return false;
    }
    running_.push_back(listener);
    return true;
}

void ListenerHub::Reap() {
    std::erase_if(running_, [](const std::shared_ptr<Listener>& l) {
        if (!l->finished) return false;
        if (l->thread.joinable()) l->thread.join();
        return true;
    });
}

void ListenerHub::Shutdown() {
    shutdown_.Set();
    for (const auto& l : running_)
        if (l->thread.joinable()) l->thread.join();
    running_.clear();
    std::lock_guard hold(lock_);
    listeners_.clear();
    sessions_.clear();
}

}  // namespace pelk::net
