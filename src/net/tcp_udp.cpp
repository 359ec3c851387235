// The tcp.* and udp.* builtins: client connections, one-shot waits for a connection, line and byte
// reads, datagrams, and raw and framed file transfers. Sessions given to scripts are entries of the
// module's table of live sessions, so a closed or forged handle is refused, never used.
#include <map>
#include <memory>

#include "net/session.h"
#include "net/transfer.h"
#include "platform/paths.h"
#include "runtime/module_table.h"
#include "runtime/run.h"
#include "runtime/values.h"

namespace pelk {
namespace {

using net::Session;
using net::SessionPtr;

struct NetState : ModuleState {
    explicit NetState(Event& abortEvent) : abort{&abortEvent} {}
    Event* abort[1];  // every wait of the script thread also ends on the stop request
    std::map<uintptr_t, SessionPtr> sessions;
    // Handles are numbers of their own rather than addresses, so a freed session's handle never
    // names a later one.
    uintptr_t nextHandle = 0x5E5510;
};

NetState& State(Call& call) {
    return call.run.State<NetState>(ModuleSlot::Net);
}

net::WaitHandles Abort(Call& call) {
    return State(call).abort;
}

uintptr_t Register(Call& call, SessionPtr s) {
    NetState& st = State(call);
    uintptr_t handle = st.nextHandle++;
    st.sessions.emplace(handle, std::move(s));
    return handle;
}

// The session named by argument i, of the wanted kind; null after the invalid-pointer syntax error.
Session* SessionArg(Call& call, int i, bool udp, int& rc) {
    uintptr_t handle = 0;
    NetState& st = State(call);
    if (ParsePtr(call.Arg(i), handle)) {
        auto it = st.sessions.find(handle);
        if (it != st.sessions.end() && it->second->udp == udp) return it->second.get();
    }
    rc = call.InvalidPointer(i);
    return nullptr;
}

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

int FailNet(Call& call, int code, std::string_view message, bool noValue = false) {
    if (noValue) call.SetNoValue();
    return call.Fail(code, message);
}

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
    rc = net::WaitSession(s, listenFd, Abort(call), timeout < 1 ? kWaitForever : timeout);
    net::StopListening(listenFd);
    if (rc != 0) return FailNet(call, rc, "WaitSession error.", true);
    net::SetSessionNagle(*s, false);
    call.SetResultPtr(Register(call, std::move(s)));
    return call.Succeed();
}

int TcpOpenHandler(Call& call) {
    int rc;
    uint16_t port;
    if (!PortArg(call, 1, port, rc)) return rc;
    SessionPtr s;
    rc = net::OpenSession(s, call.Arg(0), port, Abort(call));
    if (rc != 0) return FailNet(call, rc, "OpenSession error.", true);
    net::SetSessionNagle(*s, false);
    call.SetResultPtr(Register(call, std::move(s)));
    return call.Succeed();
}

// Closes a session of the table; anything that is no handle names a listener, and there is none.
int CloseHandler(Call& call, bool udp) {
    uintptr_t handle = 0;
    NetState& st = State(call);
    if (ParsePtr(call.Arg(0), handle)) {
        auto it = st.sessions.find(handle);
        if (it == st.sessions.end() || it->second->udp != udp) return call.InvalidPointer(0);
        SessionPtr s = std::move(it->second);
        st.sessions.erase(it);
        if (udp)
            net::MessageClose(std::move(s));
        else
            net::CloseSession(std::move(s));
        return call.Succeed();
    }
    return call.Fail(1, "GetListenInfo error.");
}

int TcpCloseHandler(Call& call) {
    return CloseHandler(call, false);
}
int UdpCloseHandler(Call& call) {
    return CloseHandler(call, true);
}

int TcpReadHandler(Call& call) {
    int rc;
    Session* s = SessionArg(call, 0, false, rc);
    if (!s) return rc;
    int32_t count = -1;
    if (call.HasArg(1)) {
        if (!call.IntArg(1, count, rc)) return rc;
        if (count < 0) return call.InvalidNumeric(1);
        count = std::min<int32_t>(count, kMaxText);
    }
    std::string text;
    rc = 0;
    if (count < 0) {
        // A line: CR dropped, LF or NUL ends it, at most the longest text.
        while (text.size() < kMaxText) {
            char c;
            rc = net::ReadSessionChar(*s, c, Abort(call));
            if (rc != 0 || c == '\n' || c == '\0') break;
            if (c != '\r') text += c;
        }
    } else {
        while (static_cast<int32_t>(text.size()) < count) {
            char c;
            rc = net::ReadSessionChar(*s, c, Abort(call));
            if (rc != 0) break;
            text += c;
        }
    }
    call.SetResult(text);
    return rc != 0 ? call.Fail(rc, "ReadSessionChar error.") : call.Succeed();
}

int TcpWriteHandler(Call& call) {
    int rc;
    Session* s = SessionArg(call, 0, false, rc);
    if (!s) return rc;
    rc = net::WriteSession(*s, call.Arg(1).data(), call.Arg(1).size(), Abort(call));
    return rc != 0 ? call.Fail(rc, "WriteSession error.") : call.Succeed();
}

int TcpSendFileHandler(Call& call) {
    int rc;
    Session* s = SessionArg(call, 0, false, rc);
    if (!s) return rc;
    rc = net::SendFileRaw(*s, ToOsPath(call.Arg(1)), Abort(call));
    return rc != 0 ? call.Fail(rc, "SendFileHandle/Raw error.") : call.Succeed();
}

int TcpRecvFileHandler(Call& call) {
    int rc;
    Session* s = SessionArg(call, 0, false, rc);
    if (!s) return rc;
    int32_t size = 0;
    if (call.HasArg(2) && (!ParseInt(call.Arg(2), size) || size < 0)) return call.InvalidNumeric(2);
    rc = net::RecvFileRaw(*s, ToOsPath(call.Arg(1)), static_cast<uint32_t>(size), Abort(call));
    return rc != 0 ? call.Fail(rc, "RecvFileRaw error.") : call.Succeed();
}

int TcpUploadHandler(Call& call) {
    int rc;
    Session* s = SessionArg(call, 0, false, rc);
    if (!s) return rc;
    rc = net::SendFileFramed(*s, ToOsPath(call.Arg(1)), Abort(call));
    return rc != 0 ? call.Fail(rc, "SendFile error.") : call.Succeed();
}

int TcpDownloadHandler(Call& call) {
    int rc;
    Session* s = SessionArg(call, 0, false, rc);
    if (!s) return rc;
    rc = net::RecvFileFramed(*s, ToOsPath(call.Arg(1)), Abort(call));
    return rc != 0 ? call.Fail(rc, "RecvFile error.") : call.Succeed();
}

int TimeoutHandler(Call& call, bool udp) {
    int rc;
    Session* s = SessionArg(call, 0, udp, rc);
    if (!s) return rc;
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
    Session* s = SessionArg(call, 0, true, rc);
    if (!s) return rc;
    char buffer[kMaxText];
    size_t length = sizeof buffer;
    rc = net::MessageRead(*s, buffer, length, Abort(call));
    if (rc != 0) return FailNet(call, rc, "MessageRead error.", true);
    call.SetResult(std::string_view(buffer, length));
    return call.Succeed();
}

int UdpWriteHandler(Call& call) {
    int rc;
    Session* s = SessionArg(call, 0, true, rc);
    if (!s) return rc;
    rc = net::MessageWrite(*s, call.Arg(1).data(), call.Arg(1).size(), Abort(call));
    return rc != 0 ? call.Fail(rc, "MessageWrite error.") : call.Succeed();
}

int UdpToHandler(Call& call) {
    int rc;
    Session* s = SessionArg(call, 0, true, rc);
    if (!s) return rc;
    uint16_t port;
    if (!PortArg(call, 2, port, rc)) return rc;
    rc = net::SetSessionAddress(s->peer, call.Arg(1), port);
    return rc != 0 ? call.Fail(rc, "SetSessionAddress error.") : call.Succeed();
}

int UdpFromHandler(Call& call) {
    int rc;
    Session* s = SessionArg(call, 0, true, rc);
    if (!s) return rc;
    uint16_t port = 0;
    std::string address = net::GetSessionAddress(s->peer, &port);
    if (call.HasArg(1)) call.run.SetIntVar(call.Arg(1), port);
    call.SetResult(address);
    return call.Succeed();
}

const BuiltinEntry kNetBuiltins[] = {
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

void NetInit(Run& run) {
    run.SetState(ModuleSlot::Net, std::make_unique<NetState>(run.startup.abortEvent));
}

// Every session a script left open is closed when the run ends.
void NetCleanup(Run& run) {
    if (NetState* st = run.FindState<NetState>(ModuleSlot::Net)) {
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
}  // namespace pelk
