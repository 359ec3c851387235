/*
 * Wraps IPv4 socket calls so that they return 0 or an error number: a call goes through Sys(),
 * sends, receives and accepts are repeated when a signal interrupts them, and a failing errno
 * passes through LastCode() into the script's numbering. Addresses are converted between
 * SockAddress and sockaddr_in at the edges. The descriptors opened here are non-blocking, so a
 * caller that gets kSockWouldBlock waits in WaitSocket() and tries again, or asks
 * SocketConnectResult() after a started connect. The functions share no state of their own, and a
 * descriptor stays the caller's until SocketClose().
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/system_calls.h"

namespace pelk {

namespace {

// The address is copied as it stands because it is already in network order; only the port is
// converted. Port 80 becomes the bytes 0x00 0x50 whatever the machine's byte order.
sockaddr_in ToSockaddr(SockAddress a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = a.addr;
    sa.sin_port = htons(a.port);
    return sa;
}

SockAddress FromSockaddr(const sockaddr_in& sa) {
    return {sa.sin_addr.s_addr, ntohs(sa.sin_port)};
}

// Must run straight after the failing call, since a later library call may overwrite errno.
int LastCode() {
    return SocketErrorCode(errno);
}

// Both flags go into the socket call itself, so no other thread can start a program between the
// creation and a later fcntl() and pass the descriptor on to it. On failure fd is left negative,
// which SocketClose() ignores.
int OpenSocket(int type, int& fd) {
    fd = Sys().Socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd < 0 ? LastCode() : 0;
}

}  // namespace

// Several errno values fold into one number, so the result can't be turned back into an errno:
// EPIPE and ECONNABORTED both give kSockAborted.
int SocketErrorCode(int err) {
    switch (err) {
        case 0:
            return 0;
        case EACCES:
        case EPERM:
            return kSockAccess;
        case EINVAL:
            return kSockInvalid;
        case EAGAIN:
            return kSockWouldBlock;
        case EINPROGRESS:
        case EALREADY:
            return kSockInProgress;
        case EMSGSIZE:
            return kSockMessageSize;
        case EADDRINUSE:
            return kSockAddressInUse;
        case EADDRNOTAVAIL:
            return kSockAddressNotAvailable;
        case ENETDOWN:
            return kSockNetworkDown;
        case ENETUNREACH:
            return kSockNetworkUnreachable;
        case ECONNABORTED:
        case EPIPE:
            return kSockAborted;
        case ECONNRESET:
            return kSockReset;
        case ENOBUFS:
        case ENOMEM:
            return kSockNoBuffers;
        case ENOTCONN:
            return kSockNotConnected;
        case ETIMEDOUT:
            return kSockTimedOut;
        case ECONNREFUSED:
            return kSockRefused;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return kSockHostUnreachable;
        default:
            return err;
    }
}

bool ParseDottedIpv4(std::string_view text, uint32_t& addr) {
    if (text.empty() || text.size() > 15) return false;
    char buffer[16];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    in_addr a{};
    if (inet_pton(AF_INET, buffer, &a) != 1) return false;
    addr = a.s_addr;
    return true;
}

std::string FormatIpv4(uint32_t addr) {
    in_addr a{};
    a.s_addr = addr;
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buffer, sizeof buffer);
    return buffer;
}

int ResolveIpv4(std::string_view host, uint32_t& addr) {
    if (ParseDottedIpv4(host, addr)) return 0;
    // A NUL inside the name would end it early in c_str(), and a shorter, different host would be
    // looked up.
    if (host.empty() || host.find('\0') != std::string_view::npos) return kResolveHostNotFound;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string name(host);
    int rc = Sys().GetAddrInfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        switch (rc) {
            case EAI_AGAIN:
                return kResolveTryAgain;
            case EAI_NODATA:
            case EAI_ADDRFAMILY:
                return kResolveNoData;
            case EAI_FAIL:
                return 11003;
            default:
                return kResolveHostNotFound;
        }
    }
    // Stands when the lookup succeeds but its list holds no usable IPv4 entry.
    int result = kResolveNoData;
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            addr = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            result = 0;
            break;
        }
    }
    freeaddrinfo(list);
    return result;
}

int SocketOpenTcp(int& fd) {
    return OpenSocket(SOCK_STREAM, fd);
}
int SocketOpenUdp(int& fd) {
    return OpenSocket(SOCK_DGRAM, fd);
}

void SocketClose(int fd) {
    if (fd >= 0) Sys().Close(fd);
}

// Ends both directions but keeps the descriptor, which still needs SocketClose().
void SocketShutdown(int fd) {
    if (fd >= 0) Sys().Shutdown(fd, SHUT_RDWR);
}

// Has to come before SocketBind() to affect that bind.
int SocketSetReuseAddress(int fd) {
    int on = 1;
    return Sys().SetSockOpt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ? LastCode() : 0;
}

int SocketSetNoDelay(int fd, bool on) {
    int value = on ? 1 : 0;
    return Sys().SetSockOpt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) < 0 ? LastCode() : 0;
}

// With port 0 the kernel picks a free port, which SocketLocalAddress() then reports.
int SocketBind(int fd, SockAddress local) {
    sockaddr_in sa = ToSockaddr(local);
    return Sys().Bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 ? LastCode() : 0;
}

int SocketListen(int fd, int backlog) {
    return Sys().Listen(fd, backlog < 0 ? SOMAXCONN : backlog) < 0 ? LastCode() : 0;
}

int SocketAccept(int listenFd, int& fd, SockAddress& peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    do fd = Sys().Accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EWOULDBLOCK ? kSockWouldBlock : LastCode();
    peer = FromSockaddr(sa);
    return 0;
}

int SocketConnectStart(int fd, SockAddress to) {
    sockaddr_in sa = ToSockaddr(to);
    if (Sys().Connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
    // A connect interrupted by a signal carries on in the background, so it counts as in progress;
    // calling connect again would only report EALREADY.
    if (errno == EINPROGRESS || errno == EINTR) return kSockWouldBlock;
    return LastCode();
}

// Reading SO_ERROR also clears it, so the outcome can be fetched once; a second call would report
// 0 for a failed connect.
int SocketConnectResult(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (Sys().GetSockOpt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return LastCode();
    return SocketErrorCode(err);
}

// May send less than length, so the caller continues from sent. On an error sent keeps its old
// value.
int SocketSend(int fd, const void* data, size_t length, size_t& sent) {
    ssize_t n;
    do n = Sys().Send(fd, data, length, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return LastCode();
    sent = static_cast<size_t>(n);
    return 0;
}

// On a TCP socket, success with received at 0 for a non-zero length means the peer has finished
// sending.
int SocketRecv(int fd, void* data, size_t length, size_t& received) {
    ssize_t n;
    do n = Sys().Recv(fd, data, length, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return LastCode();
    received = static_cast<size_t>(n);
    return 0;
}

int SocketSendTo(int fd, const void* data, size_t length, SockAddress to, size_t& sent) {
    sockaddr_in sa = ToSockaddr(to);
    ssize_t n;
    do n = Sys().SendTo(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    while (n < 0 && errno == EINTR);
    if (n < 0) return LastCode();
    sent = static_cast<size_t>(n);
    return 0;
}

int SocketRecvFrom(int fd, void* data, size_t length, size_t& received, SockAddress& from) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n;
    // MSG_TRUNC is not asked for: a datagram longer than the buffer is cut, as the script expects.
    do n = Sys().RecvFrom(fd, data, length, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    while (n < 0 && errno == EINTR);
    if (n < 0) return LastCode();
    received = static_cast<size_t>(n);
    from = FromSockaddr(sa);
    return 0;
}

int SocketLocalAddress(int fd, SockAddress& local) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (Sys().GetSockName(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return LastCode();
    local = FromSockaddr(sa);
    return 0;
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A failed poll also returns -1, just like a time-out. fds[0] is the socket and fds[i + 1] belongs
// to events[i].
int WaitSocket(int fd, bool wantRead, bool wantWrite, std::span<Event* const> events, int64_t timeoutMs,
               short& ready) {
    ready = 0;
    std::vector<pollfd> fds;
    fds.reserve(events.size() + 1);
    // poll() skips an entry with a negative descriptor, which is how a wait on the events alone
    // works.
    fds.push_back({fd, static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0});
    for (Event* e : events) fds.push_back({e->Fd(), POLLIN, 0});
    // The deadline is fixed once, so interrupted or fruitless rounds don't lengthen the wait. A
    // time-out of 0 still polls once before returning -1.
    const uint64_t deadline = timeoutMs < 0 ? 0 : TickMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            uint64_t now = TickMs();
            // The cap keeps the 64-bit remainder within poll()'s int. A longer wait is done in
            // slices of 2^30 ms, about 12 days, and the deadline is checked after each.
            wait = now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, 1u << 30));
        }
        int n = Sys().Poll(fds.data(), fds.size(), wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            if (timeoutMs >= 0 && TickMs() >= deadline) return -1;
            continue;
        }
        // The caller's events come first: a stop request wins over data that is also waiting.
        for (size_t i = 0; i < events.size(); ++i) {
            if (fds[i + 1].revents & POLLIN) {
                // Another waiter may have consumed an auto-reset event since poll() returned; then
                // this one doesn't count and the search goes on.
                if (!events[i]->IsAutoReset() || events[i]->TryConsume()) return static_cast<int>(i) + 1;
            }
        }
        const short r = fds[0].revents;
        if (fd >= 0 && r) {
            // A hang-up counts as readable so that the caller's next receive finds the end of the
            // stream.
            if (r & (POLLIN | POLLHUP)) ready |= kReadyRead;
            if (r & POLLOUT) ready |= kReadyWrite;
            // An error marks both directions ready, so whichever call the caller was waiting to
            // make runs and meets the error.
            if (r & (POLLERR | POLLNVAL)) ready |= kReadyError | kReadyRead | kReadyWrite;
            return 0;
        }
    }
}

}  // namespace pelk
