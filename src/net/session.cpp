/*
 * Moves bytes and datagrams over sockets by trying the socket call first and waiting only when it
 * would block, then trying again. Stream reads go through ReceiveOnce, which ReadSessionChar uses
 * to refill the session's buffer; line reads are built on that, while block reads drain the same
 * buffer before touching the socket. The buffer and its position are plain fields, so a session
 * needs one reader at a time, which the listener threads ensure with readLock. A Session owns its
 * descriptor and closes it when destroyed, so error paths close by hand only while no Session
 * holds it.
 */
#include "net/session.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/clock.h"

namespace pelk::net {

namespace {

// Clamps the span, so handles past the limit are ignored without an error; order the most
// important ones first.
WaitHandles Limit(WaitHandles handles) {
    return handles.first(std::min(handles.size(), kMaxWaitHandles));
}

// Turns a bound into milliseconds for a single wait. A deadline is measured again on each call, so
// repeated waits shrink: with a deadline of 5000, a wait starting at 4200 gets 800, and one
// starting at 5000 or later gets 0. Comparing before subtracting keeps the unsigned difference
// from wrapping.
int64_t WaitLimit(const Session& s, WaitBound bound) {
    switch (bound.kind) {
        case WaitBound::Forever:
            return kWaitForever;
        case WaitBound::Deadline: {
            const uint64_t now = TickMs();
            return bound.deadlineMs > now ? static_cast<int64_t>(bound.deadlineMs - now) : 0;
        }
        case WaitBound::SessionTimeout:
            break;
    }
    // Read once, because another thread may change the time-out between the zero test and its use.
    const uint32_t timeout = s.timeout;
    return timeout == 0 ? kWaitForever : static_cast<int64_t>(timeout);
}

bool AnySet(WaitHandles handles) {
    for (Event* e : Limit(handles))
        if (e->IsSet()) return true;
    return false;
}

// A local address to bind: empty means any interface, anything but a dotted quad is refused.
int LocalAddress(std::string_view text, uint16_t port, SockAddress& out) {
    out = {0, port};
    if (text.empty()) return 0;
    return ParseDottedIpv4(text, out.addr) ? 0 : kNetBadAddress;
}

// Null when memory runs out; the descriptor then still belongs to the caller, who must close it.
SessionPtr NewSession(int fd, bool udp) {
    SessionPtr s(new (std::nothrow) Session);
    if (!s) return s;
    s->socket = fd;
    s->udp = udp;
    return s;
}

// Takes what ReadSessionChar buffered first, so mixing line reads with block reads loses nothing.
size_t TakeBuffered(Session& s, char* buffer, size_t length) {
    size_t n = std::min(length, s.readCount);
    // Also covers a session whose read buffer was never allocated, so no null pointer reaches
    // memcpy.
    if (n == 0) return 0;
    std::memcpy(buffer, s.readBuffer.get() + s.readPos, n);
    s.readPos += n;
    s.readCount -= n;
    return n;
}

// One receive after waiting for readability; 0 bytes marks the session closed.
int ReceiveOnce(Session& s, char* buffer, size_t length, size_t& got, WaitHandles handles,
                WaitBound bound = {}) {
    for (;;) {
        // Once a receive has returned 0 bytes, later reads fail here without touching the socket:
        // the first reports kNetDisconnected, those after it kNetClosed.
        if (s.closed) return kNetClosed;
        int rc = SocketRecv(s.socket, buffer, length, got);
        s.canRead = false;
        if (rc == kSockWouldBlock) {
            // The handles and the bound matter only here, so data that has already arrived is
            // returned even if a stop event is set or the deadline has passed.
            rc = WaitSessionEvent(s, handles, false, bound);
            if (rc != 0) return rc;
            continue;
        }
        if (rc != 0) return rc;
        if (got == 0) {
            s.closed = true;
            return kNetDisconnected;
        }
        return 0;
    }
}

}  // namespace

Session::~Session() {
    SocketClose(socket);
}

int StartListening(int& fd, std::string_view localAddress, uint16_t port, int backlog) {
    SockAddress local;
    int rc = LocalAddress(localAddress, port, local);
    if (rc != 0) return rc;
    rc = SocketOpenTcp(fd);
    if (rc != 0) return rc;
    if (backlog != 0) rc = SocketSetReuseAddress(fd);
    if (rc == 0) rc = SocketBind(fd, local);
    if (rc == 0) rc = SocketListen(fd, backlog);
    // From here on the descriptor is open, so a failure in any of the steps above closes it and
    // leaves the caller with -1.
    if (rc != 0) {
        SocketClose(fd);
        fd = -1;
    }
    return rc;
}

void StopListening(int fd) {
    SocketClose(fd);
}

// Accepts before waiting, so a connection already queued is returned at once. Readiness is only a
// hint: if the accept still finds nothing, the loop waits again with the full timeoutMs.
int WaitSession(SessionPtr& out, int listenFd, WaitHandles handles, int64_t timeoutMs) {
    for (;;) {
        int fd = -1;
        SockAddress peer;
        int rc = SocketAccept(listenFd, fd, peer);
        if (rc == 0) {
            out = NewSession(fd, false);
            if (!out) {
                SocketClose(fd);
                return kNetNoMemory;
            }
            out->peer = peer;
            return 0;
        }
        if (rc != kSockWouldBlock) return rc;
        short ready;
        if (WaitSocket(listenFd, true, false, Limit(handles), timeoutMs, ready) != 0) return kNetWaitEnded;
    }
}

int OpenSession(SessionPtr& out, std::string_view host, uint16_t port, WaitHandles handles) {
    SockAddress to{0, port};
    int rc = ResolveIpv4(host, to.addr);
    if (rc != 0) return rc;
    int fd = -1;
    rc = SocketOpenTcp(fd);
    if (rc != 0) return rc;
    // Wrapped before connecting, so each later return closes the descriptor through the Session's
    // destructor. The caller's pointer is assigned only on success.
    SessionPtr s = NewSession(fd, false);
    if (!s) {
        SocketClose(fd);
        return kNetNoMemory;
    }
    rc = SocketConnectStart(fd, to);
    if (rc == kSockWouldBlock) {
        short ready;
        if (WaitSocket(fd, false, true, Limit(handles), kWaitForever, ready) != 0) return kNetWaitEnded;
        // A socket turns writable when a pending connect finishes, whether it succeeded or failed;
        // this call tells which.
        rc = SocketConnectResult(fd);
    }
    if (rc != 0) return rc;
    s->peer = to;
    out = std::move(s);
    return 0;
}

// The shutdown comes first; the descriptor itself closes when the parameter is destroyed on
// return.
void CloseSession(SessionPtr session) {
    if (!session) return;
    SocketShutdown(session->socket);
}

WaitBound WaitBound::Within(uint32_t ms) {
    if (ms == 0) return {Forever};
    return {Deadline, TickMs() + ms};
}

int WaitSessionEvent(Session& s, WaitHandles handles, bool forWrite, WaitBound bound) {
    short ready = 0;
    int which = WaitSocket(s.socket, !forWrite, forWrite, Limit(handles), WaitLimit(s, bound), ready);
    if (which != 0) return kNetWaitEnded;
    // An error flag with no error code behind it is not treated as a failure: the caller repeats
    // its socket call and learns the outcome there.
    if (ready & kReadyError) {
        int err = SocketConnectResult(s.socket);
        if (err != 0) return err;
    }
    if (ready & kReadyRead) s.canRead = true;
    if (ready & kReadyWrite) s.canWrite = true;
    return 0;
}

// Each wait gets the session's full time-out afresh, so with 1000 ms a block arriving in three
// pieces may take longer than that. On failure the bytes already copied stay in the buffer, but
// their number is not reported.
int ReadSession(Session& s, void* buffer, size_t length, WaitHandles handles) {
    char* p = static_cast<char*>(buffer);
    size_t taken = TakeBuffered(s, p, length);
    p += taken;
    length -= taken;
    while (length > 0) {
        size_t got = 0;
        int rc = ReceiveOnce(s, p, length, got, handles);
        if (rc != 0) return rc;
        p += got;
        length -= got;
    }
    return 0;
}

int ReadSessionSome(Session& s, void* buffer, size_t& length, WaitHandles handles) {
    if (length == 0) return 0;
    // Buffered bytes are returned alone, even if fewer than asked for, because going on to the
    // socket could block.
    size_t taken = TakeBuffered(s, static_cast<char*>(buffer), length);
    if (taken > 0) {
        length = taken;
        return 0;
    }
    size_t got = 0;
    int rc = ReceiveOnce(s, static_cast<char*>(buffer), length, got, handles);
    length = rc == 0 ? got : 0;
    return rc;
}

int ReadSessionChar(Session& s, char& out, WaitHandles handles, WaitBound bound) {
    // Refilling only when nothing is left lets the receive overwrite the buffer from its start.
    // The position and count change only after success, so a failed receive leaves the buffer
    // empty and the next call tries again.
    if (s.readCount == 0) {
        if (!s.readBuffer) {
            s.readBuffer.reset(new (std::nothrow) char[kReadBufferSize]);
            if (!s.readBuffer) return kNetNoMemory;
        }
        size_t got = 0;
        int rc = ReceiveOnce(s, s.readBuffer.get(), kReadBufferSize, got, handles, bound);
        if (rc != 0) return rc;
        s.readPos = 0;
        s.readCount = got;
    }
    out = s.readBuffer[s.readPos++];
    --s.readCount;
    return 0;
}

int ReadSessionLine(Session& s, std::string& line, WaitHandles handles, WaitBound bound) {
    line.clear();
    // A line cut at the limit leaves its terminator unread: after exactly 8191 kept bytes followed
    // by LF, the next call returns an empty line.
    while (line.size() < kMaxLine) {
        char c;
        int rc = ReadSessionChar(s, c, handles, bound);
        if (rc != 0) return rc;
        if (c == '\n' || c == '\0') break;
        if (c != '\r') line += c;
    }
    return 0;
}

// Scans first and consumes only once a whole line is certain. With "ab\r\ncd" buffered, used
// reaches 4 and kept 2, the line is "ab" and 2 bytes remain. The ending rules must match
// ReadSessionLine, since either may take the next line of a connection.
bool TakeBufferedLine(Session& s, std::string& line) {
    if (s.readCount == 0) return false;
    const char* p = s.readBuffer.get() + s.readPos;
    size_t kept = 0, used = 0;
    bool ended = false;
    while (!ended && used < s.readCount && kept < kMaxLine) {
        const char c = p[used++];
        ended = c == '\n' || c == '\0';
        if (!ended && c != '\r') ++kept;
    }
    // Without a terminator, only a line that has reached the size limit counts as whole.
    if (!ended && kept < kMaxLine) return false;
    line.clear();
    for (size_t i = 0; i < used; ++i)
        if (p[i] != '\r' && p[i] != '\n' && p[i] != '\0') line += p[i];
    s.readPos += used;
    s.readCount -= used;
    return true;
}

// Sends may be partial, so the pointer and length advance until nothing is left. The events are
// consulted only when the send would block, and on failure the amount already sent is not
// reported.
int WriteSession(Session& s, const void* buffer, size_t length, WaitHandles handles) {
    const char* p = static_cast<const char*>(buffer);
    while (length > 0) {
        if (s.closed) return kNetClosed;
        size_t sent = 0;
        int rc = SocketSend(s.socket, p, length, sent);
        if (rc == kSockWouldBlock) {
            s.canWrite = false;
            rc = WaitSessionEvent(s, handles, true);
            if (rc != 0) return rc;
            continue;
        }
        if (rc != 0) return rc;
        if (sent == 0) return kNetDisconnected;
        s.canWrite = true;
        p += sent;
        length -= sent;
    }
    return 0;
}

int MessageOpen(SessionPtr& out, std::string_view localAddress, uint16_t port) {
    SockAddress local;
    int rc = LocalAddress(localAddress, port, local);
    if (rc != 0) return rc;
    int fd = -1;
    rc = SocketOpenUdp(fd);
    if (rc != 0) return rc;
    // With port 0 nothing is bound, though a malformed local address has already been refused
    // above.
    if (port != 0) rc = SocketBind(fd, local);
    if (rc != 0) {
        SocketClose(fd);
        return rc;
    }
    out = NewSession(fd, true);
    if (!out) {
        SocketClose(fd);
        return kNetNoMemory;
    }
    return 0;
}

void MessageClose(SessionPtr session) {
    session.reset();
}

int MessageRead(Session& s, void* buffer, size_t& length, WaitHandles handles) {
    SockAddress from;
    int rc = MessageReadFrom(s, buffer, length, from, handles);
    if (rc == 0) s.peer = from;
    return rc;
}

// On entry length is the buffer's capacity, on success the datagram's size, and on failure it is
// unchanged. An empty datagram is a valid result with length 0, not a disconnect as in
// ReceiveOnce.
int MessageReadFrom(Session& s, void* buffer, size_t& length, SockAddress& from, WaitHandles handles,
                    WaitBound bound) {
    for (;;) {
        size_t got = 0;
        int rc = SocketRecvFrom(s.socket, buffer, length, got, from);
        s.canRead = false;
        if (rc == kSockWouldBlock) {
            rc = WaitSessionEvent(s, handles, false, bound);
            if (rc != 0) return rc;
            continue;
        }
        if (rc != 0) return rc;
        length = got;
        return 0;
    }
}

int MessageWrite(Session& s, const void* buffer, size_t length, WaitHandles handles) {
    for (;;) {
        // Checked before each attempt, because a datagram send that never blocks would otherwise
        // never notice a set event.
        if (AnySet(handles)) return kNetWaitEnded;
        size_t sent = 0;
        int rc = SocketSendTo(s.socket, buffer, length, s.peer, sent);
        if (rc == kSockWouldBlock) {
            short ready;
            // Datagram sends never use the session's time-out, only the caller's events.
            if (WaitSocket(s.socket, false, true, Limit(handles), kWaitForever, ready) != 0)
                return kNetWaitEnded;
            continue;
        }
        if (rc != 0) return rc;
        // A datagram cannot be continued by a second send, so a short count is reported as a size
        // error instead of looping as WriteSession does.
        return sent < length ? static_cast<int>(kSockMessageSize) : 0;
    }
}

int SetSessionNagle(Session& s, bool on) {
    // The socket option is the inverse of the flag: turning Nagle off means turning no-delay on.
    // The flag changes only if the call succeeds.
    int rc = SocketSetNoDelay(s.socket, !on);
    if (rc == 0) s.nagle = on;
    return rc;
}

int SetSessionAddress(SockAddress& address, std::string_view host, uint16_t port) {
    // Resolved into a local copy, so a failed lookup leaves the caller's address and port
    // untouched.
    SockAddress a{0, port};
    int rc = ResolveIpv4(host, a.addr);
    if (rc == 0) address = a;
    return rc;
}

std::string GetSessionAddress(const SockAddress& address, uint16_t* port) {
    if (port) *port = address.port;
    return FormatIpv4(address.addr);
}

}  // namespace pelk::net
