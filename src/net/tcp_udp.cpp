// The tcp.* and udp.* builtins: client connections, one-shot waits for a connection, background
// listeners that report to the script through events, line and byte reads, datagrams, and raw and
// framed file transfers. Sessions given to scripts are entries of the module's tables of live sessions,
// so a closed or forged handle is refused, never used.
#include "net/tcp_udp.h"

#include <map>
#include <memory>
#include <mutex>

#include "events/events.h"
#include "net/listeners.h"
#include "net/session.h"
#include "net/transfer.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/text.h"
#include "runtime/values.h"
#include "storage/file_layer.h"
#include "storage/files_module.h"

namespace pelk {
namespace {

using net::Listener;
using net::ListenSession;
using net::Session;
using net::SessionPtr;

// The result is the key of tcpListeners and udpListeners. The listen handlers store under it and
// CloseHandler looks up by it, so a listener started as "Web" is found as "WEB". The cast to
// unsigned char passes a byte above 127 as 128 to 255, not as a negative number where char is
// signed.
std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
    return folded;
}

struct NetState : ModuleState, NetEventSource {
    explicit NetState(RunContext& run)
        : abort{&run.startup.abortEvent}, hub(run.startup.abortEvent, EventQueueOf(run)) {}

    Event* abort[1];  // every wait of the script thread also ends on the stop request
    // The map owns these sessions. Closing one erases its entry, so the same handle given a second
    // time is no longer found.
    std::map<uintptr_t, SessionPtr> sessions;  // opened by the script
    // Listener sessions the script may use: from their connect event to their disconnect event.
    std::map<uintptr_t, std::shared_ptr<ListenSession>> lent;
    // The two kinds have separate maps, so one name can serve a TCP and a UDP listener at once.
    std::map<std::string, std::shared_ptr<Listener>> tcpListeners, udpListeners;  // by folded name
    // Last, so that it is destroyed first: its threads are joined before anything they use goes.
    net::ListenerHub hub;

    // Asks the hub first and lent second, so a session the hub no longer lists still answers until
    // its disconnect event has been dealt with. The shared pointer keeps the session alive while
    // the caller uses it.
    std::shared_ptr<ListenSession> Find(uintptr_t id) {
        if (auto ns = hub.FindSession(id)) return ns;
        auto it = lent.find(id);
        return it == lent.end() ? nullptr : it->second;
    }
    // An unknown id gives false and leaves name as it was.
    bool ListenerName(uintptr_t id, std::string& name) override {
        auto l = hub.FindListener(id);
        if (l) name = l->name;
        return l != nullptr;
    }
    bool SessionListenerName(uintptr_t id, std::string& name) override {
        auto ns = Find(id);
        if (ns) name = ns->listenerName;
        return ns != nullptr;
    }
    // The id itself is the handle: SessionConnected files the session in lent under this number,
    // and SessionArg looks it up there.
    uintptr_t SessionHandle(uintptr_t id) override { return id; }
    // From here on SessionArg accepts the handle. If the hub has already dropped the session,
    // nothing is lent and the handle is refused as an invalid pointer.
    void SessionConnected(uintptr_t id) override {
        if (auto ns = hub.FindSession(id)) lent[id] = std::move(ns);
    }
    // An unknown id gives an empty string, which a caller cannot tell from an empty line.
    std::string SessionReceived(uintptr_t id) override {
        auto ns = Find(id);
        return ns ? ns->line : std::string();
    }
    // Ends the loan: from now on the handle is refused, even if another holder of the shared
    // pointer keeps the session itself alive.
    void SessionDisconnected(uintptr_t id) override { lent.erase(id); }
    bool SessionHandled(uintptr_t id) override { return hub.PostBufferedLine(id); }
};

NetState& State(Call& call) {
    return call.run.State<NetState>(ModuleSlot::Net);
}

// Passed to the blocking calls of the handlers below, so that a stop request can end a connect, a
// read or a write.
net::WaitHandles Abort(Call& call) {
    return State(call).abort;
}

// Takes over the session and returns the number the script will use for it. The number comes from
// the same source as the listeners' ids, not from the session's address. It must be new: emplace
// inserts nothing when the key is already there.
uintptr_t Register(Call& call, SessionPtr s) {
    NetState& st = State(call);
    uintptr_t handle = st.hub.NewId();
    st.sessions.emplace(handle, std::move(s));
    return handle;
}

// What a builtin does with a session: a listener's session is read only while its thread waits for
// the script (inside its handlers), and a UDP listener's peer changes with every datagram.
enum class Use { Write, Read, Peer };

// A borrowed session with the locks that protect its use. A handler must keep the reference until
// it is done with s, since the locks are released with it, peer before read. For the script's own
// sessions both locks stay empty.
struct SessionRef {
    Session* s = nullptr;
    std::unique_lock<std::mutex> read, peer;
};

// The session named by argument i, of the wanted kind. False after the invalid-pointer syntax error,
// or after recording 9900 with busyMessage when a listener's thread is reading the session.
bool SessionArg(Call& call, int i, bool udp, Use use, SessionRef& ref, int& rc,
                std::string_view busyMessage = {}) {
    uintptr_t handle = 0;
    NetState& st = State(call);
    if (ParsePtr(call.Arg(i), handle)) {
        // The kind is part of the match: a UDP handle given to tcp.read fits neither table and
        // ends in the invalid-pointer error.
        if (auto it = st.sessions.find(handle); it != st.sessions.end() && it->second->udp == udp) {
            ref.s = it->second.get();
            return true;
        }
        if (auto it = st.lent.find(handle); it != st.lent.end() && it->second->udp == udp) {
            ListenSession& ns = *it->second;
            if (use == Use::Read) {
                // Only tries the lock. Waiting for it could hold the script thread for as long as
                // the listener's thread goes on reading.
                ref.read = std::unique_lock(ns.readLock, std::try_to_lock);
                if (!ref.read.owns_lock()) {
                    rc = call.Fail(net::kNetWaitEnded, busyMessage);
                    return false;
                }
            }
            // Reading a datagram changes the peer, so Use::Read holds both locks on a UDP session,
            // taken in the order read, then peer. Use::Peer holds just this one, and Use::Write,
            // which the timeout builtins pass too, holds neither.
            if (udp && use != Use::Write) ref.peer = std::unique_lock(ns.peerLock);
            ref.s = ns.session.get();
            return true;
        }
    }
    rc = call.InvalidPointer(i);
    return false;
}

// Accepts 0 to 65535, both ends included. The range is checked before the cast, which would turn
// 65536 into port 0. On failure rc holds the result to return and port keeps its value, so a
// caller's default survives.
bool PortArg(Call& call, int i, uint16_t& port, int& rc) {
    int32_t value = 0;
    if (!call.IntArg(i, value, rc)) return false;
    if (value < 0 || value > 65535) {
        rc = call.InvalidNumeric(i);
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// Records a failure under the network code itself. Builtins whose success yields a handle or a
// datagram pass noValue, so that a failure leaves no result to be mistaken for one.
int FailNet(Call& call, int code, std::string_view message, bool noValue = false) {
    if (noValue) call.SetNoValue();
    return call.Fail(code, message);
}

// Listens for a single connection and gives it to the script as one of its own sessions. Without
// arguments it uses port 80 and a timeout of 60000.
int TcpWaitHandler(Call& call) {
    int rc;
    uint16_t port = 80;
    if (call.HasArg(0) && !PortArg(call, 0, port, rc)) return rc;
    std::string_view address = call.HasArg(1) ? call.Arg(1) : std::string_view();
    int32_t timeout = 60000;
    if (call.HasArg(2) && !call.IntArg(2, timeout, rc)) return rc;
    int listenFd = -1;
    rc = net::StartListening(listenFd, address, port, 0);
    if (rc != 0) return FailNet(call, rc, "StartListening error.", true);
    SessionPtr s;
    // Any timeout below 1 means no limit: 0 and -5 both wait until a connection or the stop
    // request comes.
    rc = net::WaitSession(s, listenFd, Abort(call), timeout < 1 ? kWaitForever : timeout);
    // Comes before the check of rc, so listening ends after a connection, a time-out and an abort
    // alike.
    net::StopListening(listenFd);
    if (rc != 0) return FailNet(call, rc, "WaitSession error.", true);
    // With Nagle's algorithm off, small writes go out at once instead of being held back to be
    // joined with later ones.
    net::SetSessionNagle(*s, false);
    call.SetResultPtr(Register(call, std::move(s)));
    return call.Succeed();
}

int TcpOpenHandler(Call& call) {
    int rc;
    uint16_t port;
    // The port is checked first, so a bad one is refused before any connection is tried.
    if (!PortArg(call, 1, port, rc)) return rc;
    SessionPtr s;
    rc = net::OpenSession(s, call.Arg(0), port, Abort(call));
    if (rc != 0) return FailNet(call, rc, "OpenSession error.", true);
    net::SetSessionNagle(*s, false);
    call.SetResultPtr(Register(call, std::move(s)));
    return call.Succeed();
}

// A handle closes the script's own session or ends a listener's session (its thread posts the
// disconnect event); anything else names a listener to stop.
int CloseHandler(Call& call, bool udp) {
    uintptr_t handle = 0;
    NetState& st = State(call);
    auto& names = udp ? st.udpListeners : st.tcpListeners;
    // Text that parses as a handle is not tried as a listener name afterwards, even when no
    // session has that handle.
    if (ParsePtr(call.Arg(0), handle)) {
        if (auto it = st.sessions.find(handle); it != st.sessions.end() && it->second->udp == udp) {
            // The session is moved out and its entry erased before the close, so the table does
            // not hold an emptied pointer in the meantime.
            SessionPtr s = std::move(it->second);
            st.sessions.erase(it);
            if (udp)
                net::MessageClose(std::move(s));
            else
                net::CloseSession(std::move(s));
            return call.Succeed();
        }
        auto it = st.lent.find(handle);
        if (it == st.lent.end() || it->second->udp != udp) return call.InvalidPointer(0);
        // Just the stop flag is set. The entry stays in lent until the disconnect event removes
        // it, so script code that runs before then can still name the session.
        it->second->stop.Set();
        // A UDP listener has a single session, so ending that session ends the listener and its
        // name must go too. A TCP listener keeps its name when one of its sessions is closed.
        if (udp)
            std::erase_if(names, [&](const auto& entry) { return entry.second->udpSession == it->second; });
        return call.Succeed();
    }
    auto it = names.find(FoldName(call.Arg(0)));
    if (it == names.end()) return call.Fail(1, "GetListenInfo error.");
    // This asks the listener to stop without waiting for it; joining its thread is left to the
    // hub. The name is free again at once.
    it->second->stop.Set();
    names.erase(it);
    return call.Succeed();
}

int TcpListenHandler(Call& call) {
    int rc;
    uint16_t port;
    if (!PortArg(call, 1, port, rc)) return rc;
    const std::string_view name = call.Arg(0);
    const std::string_view address = call.HasArg(2) ? call.Arg(2) : std::string_view();
    // The default line timeout depends on the port: 10000 for port 80 and 600000 for any other. A
    // fourth argument replaces it; zero is accepted, a negative number is not.
    int32_t timeout = port == 80 ? 10000 : 600000;
    if (call.HasArg(3)) {
        if (!call.IntArg(3, timeout, rc)) return rc;
        if (timeout < 0) return call.InvalidNumeric(3);
    }
    // Names and addresses of exactly the maximum length still pass. The check comes before
    // anything is created, so a refusal leaves nothing to undo.
    if (name.size() > net::kMaxListenerName || address.size() > net::kMaxListenAddress)
        return call.Fail(1, "BeginTCPListen error.");
    NetState& st = State(call);
    st.hub.Reap();
    auto l = std::make_shared<Listener>();
    // The fields are filled in before StartTcp because the listener's thread works on this same
    // object.
    l->id = st.hub.NewId();
    l->name = name;
    l->lineTimeout = static_cast<uint32_t>(timeout);
    // Listening before the thread starts lets a script connect right after tcp.listen. A port in use
    // is, as ever, not reported: that listener stays silent.
    if (net::StartListening(l->listenFd, address, port, -1) != 0) l->listenFd = -1;
    if (!st.hub.StartTcp(l)) return call.Fail(1, "BeginTCPListen error.");
    // The name is entered after the start has succeeded, so a failed start leaves no entry for
    // tcp.close to find.
    st.tcpListeners[FoldName(name)] = std::move(l);
    return call.Succeed();
}

int UdpListenHandler(Call& call) {
    int rc;
    uint16_t port;
    if (!PortArg(call, 1, port, rc)) return rc;
    const std::string_view name = call.Arg(0);
    const std::string_view address = call.HasArg(2) ? call.Arg(2) : std::string_view();
    if (name.size() > net::kMaxListenerName || address.size() > net::kMaxListenAddress)
        return call.Fail(1, "BeginUDPListen error.");
    NetState& st = State(call);
    st.hub.Reap();
    SessionPtr socket;
    // Unlike tcp.listen, a socket that cannot be opened is reported here. The script sees code 1,
    // not the network code.
    if (net::MessageOpen(socket, address, port) != 0) return call.Fail(1, "BeginUDPListen error.");
    auto l = std::make_shared<Listener>();
    l->id = st.hub.NewId();
    l->udp = true;
    l->name = name;
    // The socket passes to the hub here. CloseHandler later recognises the listener by its
    // udpSession.
    if (!st.hub.StartUdp(l, std::move(socket))) return call.Fail(1, "BeginUDPListen error.");
    st.udpListeners[FoldName(name)] = std::move(l);
    return call.Succeed();
}

int TcpCloseHandler(Call& call) {
    return CloseHandler(call, false);
}
int UdpCloseHandler(Call& call) {
    return CloseHandler(call, true);
}

int TcpReadHandler(Call& call) {
    int rc;
    // Set before the session is looked up, so a busy session leaves an empty text as the result.
    call.SetResult("");
    SessionRef ref;
    if (!SessionArg(call, 0, false, Use::Read, ref, rc, "ReadSessionChar error.")) return rc;
    Session* s = ref.s;
    // -1 stands for no count given, which reads a line. Negative counts from the script are
    // refused below, so they cannot be taken for it.
    int32_t count = -1;
    if (call.HasArg(1)) {
        if (!call.IntArg(1, count, rc)) return rc;
        if (count < 0) return call.InvalidNumeric(1);
        // Larger counts are cut to kMaxText without an error. A count of 0 reads nothing and
        // succeeds.
        count = std::min<int32_t>(count, kMaxText);
    }
    std::string text;
    if (count < 0) {
        rc = net::ReadSessionLine(*s, text, Abort(call));
    } else {
        rc = 0;
        while (static_cast<int32_t>(text.size()) < count) {
            char c;
            rc = net::ReadSessionChar(*s, c, Abort(call));
            if (rc != 0) break;
            text += c;
        }
    }
    // Set on failure too, so characters already taken from the session are not lost: if 5 are
    // wanted and the connection ends after "abc", the script gets "abc" together with the failure
    // code.
    call.SetResult(text);
    return rc != 0 ? call.Fail(rc, "ReadSessionChar error.") : call.Succeed();
}

int TcpWriteHandler(Call& call) {
    return TcpWriteArgument(call, 0, call.Arg(1));
}

int TcpSendFileHandler(Call& call) {
    int rc;
    SessionRef ref;
    // Sending raw bytes reads nothing from the session, so it needs no read lock and works while a
    // listener's thread is reading.
    if (!SessionArg(call, 0, false, Use::Write, ref, rc)) return rc;
    Session* s = ref.s;
    uintptr_t handle;
    // Text that parses as a handle must name an open file and is not tried as a path. FileArg
    // leaves its own error in rc.
    if (ParsePtr(call.Arg(1), handle)) {
        IOFile* file = FileArg(call, 1, rc);
        if (!file) return rc;
        rc = net::SendFileHandle(*s, *file, Abort(call));
    } else {
        rc = net::SendFileRaw(*s, ToOsPath(call.Arg(1)), Abort(call));
    }
    return rc != 0 ? call.Fail(rc, "SendFileHandle/Raw error.") : call.Succeed();
}

int TcpRecvFileHandler(Call& call) {
    int rc;
    SessionRef ref;
    if (!SessionArg(call, 0, false, Use::Read, ref, rc, "RecvFileRaw error.")) return rc;
    Session* s = ref.s;
    int32_t size = 0;
    // Unreadable and negative sizes give the same error. A missing size stays 0, which means no
    // set limit.
    if (call.HasArg(2) && (!ParseInt(call.Arg(2), size) || size < 0)) return call.InvalidNumeric(2);
    rc = net::RecvFileRaw(*s, ToOsPath(call.Arg(1)), static_cast<uint32_t>(size), Abort(call));
    return rc != 0 ? call.Fail(rc, "RecvFileRaw error.") : call.Succeed();
}

int TcpUploadHandler(Call& call) {
    int rc;
    SessionRef ref;
    // An upload also reads, because the receiver answers the header and each block. It therefore
    // needs the read side, or a listener's thread could take those answers.
    if (!SessionArg(call, 0, false, Use::Read, ref, rc, "SendFile error.")) return rc;
    Session* s = ref.s;
    rc = net::SendFileFramed(*s, ToOsPath(call.Arg(1)), Abort(call));
    return rc != 0 ? call.Fail(rc, "SendFile error.") : call.Succeed();
}

int TcpDownloadHandler(Call& call) {
    int rc;
    SessionRef ref;
    if (!SessionArg(call, 0, false, Use::Read, ref, rc, "RecvFile error.")) return rc;
    Session* s = ref.s;
    rc = net::RecvFileFramed(*s, ToOsPath(call.Arg(1)), Abort(call));
    return rc != 0 ? call.Fail(rc, "RecvFile error.") : call.Succeed();
}

// Returns the timeout from before the call, so a script can put it back later. Without a second
// argument it just reports, and a refused value changes nothing.
int TimeoutHandler(Call& call, bool udp) {
    int rc;
    SessionRef ref;
    if (!SessionArg(call, 0, udp, Use::Write, ref, rc)) return rc;
    Session* s = ref.s;
    const uint32_t before = s->timeout;
    if (call.HasArg(1)) {
        int32_t ms;
        if (!call.IntArg(1, ms, rc)) return rc;
        if (ms < 0) return call.InvalidNumeric(1);
        s->timeout = static_cast<uint32_t>(ms);
    }
    call.SetResultInt(before);
    return call.Succeed();
}

int TcpTimeoutHandler(Call& call) {
    return TimeoutHandler(call, false);
}
int UdpTimeoutHandler(Call& call) {
    return TimeoutHandler(call, true);
}

int UdpOpenHandler(Call& call) {
    int rc;
    uint16_t port = 0;
    if (call.HasArg(0) && !PortArg(call, 0, port, rc)) return rc;
    SessionPtr s;
    rc = net::MessageOpen(s, call.HasArg(1) ? call.Arg(1) : std::string_view(), port);
    if (rc != 0) return FailNet(call, rc, "MessageOpen error.", true);
    call.SetResultPtr(Register(call, std::move(s)));
    return call.Succeed();
}

int UdpReadHandler(Call& call) {
    int rc;
    // Cleared before the session is looked up, so a busy session also leaves no value.
    call.SetNoValue();
    SessionRef ref;
    if (!SessionArg(call, 0, true, Use::Read, ref, rc, "MessageRead error.")) return rc;
    Session* s = ref.s;
    char buffer[kMaxText];
    // Goes in as the room in the buffer and comes back as the length of the datagram.
    size_t length = sizeof buffer;
    rc = net::MessageRead(*s, buffer, length, Abort(call));
    if (rc != 0) return FailNet(call, rc, "MessageRead error.", true);
    // The explicit length keeps zero bytes inside a datagram. An empty datagram gives an empty
    // text, which differs from the missing value of a failure.
    call.SetResult(std::string_view(buffer, length));
    return call.Succeed();
}

int UdpWriteHandler(Call& call) {
    int rc;
    SessionRef ref;
    // The peer lock keeps the destination of a listener's session from changing during the send.
    if (!SessionArg(call, 0, true, Use::Peer, ref, rc)) return rc;
    Session* s = ref.s;
    rc = net::MessageWrite(*s, call.Arg(1).data(), call.Arg(1).size(), Abort(call));
    return rc != 0 ? call.Fail(rc, "MessageWrite error.") : call.Succeed();
}

int UdpToHandler(Call& call) {
    int rc;
    SessionRef ref;
    if (!SessionArg(call, 0, true, Use::Peer, ref, rc)) return rc;
    Session* s = ref.s;
    uint16_t port;
    if (!PortArg(call, 2, port, rc)) return rc;
    // The address is stored in the session itself. In a listener's session the next datagram
    // replaces it.
    rc = net::SetSessionAddress(s->peer, call.Arg(1), port);
    return rc != 0 ? call.Fail(rc, "SetSessionAddress error.") : call.Succeed();
}

int UdpFromHandler(Call& call) {
    int rc;
    SessionRef ref;
    if (!SessionArg(call, 0, true, Use::Peer, ref, rc)) return rc;
    Session* s = ref.s;
    uint16_t port = 0;
    // Address and port are read under one lock, so in a listener's session they belong to the same
    // datagram. The address is the result; the port goes to the variable named by the second
    // argument, if there is one.
    std::string address = net::GetSessionAddress(s->peer, &port);
    if (call.HasArg(1)) call.run.SetIntVar(call.Arg(1), port);
    call.SetResult(address);
    return call.Succeed();
}

// The two numbers after each handler are the fewest and the most arguments. Handlers read the
// required ones without HasArg, so lowering a minimum means adding that check.
const BuiltinEntry kNetBuiltins[] = {
    {"tcp.listen", TcpListenHandler, 2, 4, 0},     {"udp.listen", UdpListenHandler, 2, 3, 0},
    {"tcp.wait", TcpWaitHandler, 0, 3, 0},         {"tcp.open", TcpOpenHandler, 2, 2, 0},
    {"tcp.close", TcpCloseHandler, 1, 1, 0},       {"tcp.read", TcpReadHandler, 1, 2, 0},
    {"tcp.recv", TcpReadHandler, 1, 2, 0},         {"tcp.write", TcpWriteHandler, 2, 2, 0},
    {"tcp.send", TcpWriteHandler, 2, 2, 0},        {"tcp.sendfile", TcpSendFileHandler, 2, 2, 0},
    {"tcp.recvfile", TcpRecvFileHandler, 2, 3, 0}, {"tcp.upload", TcpUploadHandler, 2, 2, 0},
    {"tcp.download", TcpDownloadHandler, 2, 2, 0}, {"tcp.timeout", TcpTimeoutHandler, 1, 2, 0},
    {"udp.timeout", UdpTimeoutHandler, 1, 2, 0},   {"udp.open", UdpOpenHandler, 0, 2, 0},
    {"udp.close", UdpCloseHandler, 1, 1, 0},       {"udp.read", UdpReadHandler, 1, 1, 0},
    {"udp.recv", UdpReadHandler, 1, 1, 0},         {"udp.write", UdpWriteHandler, 2, 2, 0},
    {"udp.send", UdpWriteHandler, 2, 2, 0},        {"udp.to", UdpToHandler, 3, 3, 0},
    {"udp.from", UdpFromHandler, 1, 2, 0},
};

void NetInit(RunContext& run) {
    auto state = std::make_unique<NetState>(run);
    SetNetEventSource(run, state.get());
    run.SetState(ModuleSlot::Net, std::move(state));
}

// Every listener and its sessions stop and are joined, and every session the script left open is
// closed, when the run ends.
void NetCleanup(RunContext& run) {
    if (NetState* st = run.FindState<NetState>(ModuleSlot::Net)) {
        SetNetEventSource(run, nullptr);
        st->hub.Shutdown();
        st->lent.clear();
        st->tcpListeners.clear();
        st->udpListeners.clear();
        for (auto& [handle, s] : st->sessions) {
            if (s->udp)
                net::MessageClose(std::move(s));
            else
                net::CloseSession(std::move(s));
        }
        st->sessions.clear();
    }
}

PELK_MODULE((ModuleDef{ModuleSlot::Net, kNetBuiltins, NetInit, NetCleanup}));

}  // namespace

// Stands outside the unnamed namespace because the server pages call it too. The argument index is
// passed along so that an invalid pointer is reported for the right argument of the calling
// builtin.
int TcpWriteArgument(Call& call, int i, std::string_view data) {
    int rc;
    SessionRef ref;
    if (!SessionArg(call, i, false, Use::Write, ref, rc)) return rc;
    rc = net::WriteSession(*ref.s, data.data(), data.size(), Abort(call));
    return rc != 0 ? call.Fail(rc, "WriteSession error.") : call.Succeed();
}

}  // namespace pelk
