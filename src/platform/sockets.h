#pragma once
// IPv4 sockets at the OS boundary: non-blocking descriptors, readiness waits together with events and a
// deadline, the resolver, and the socket error numbers scripts know (the Winsock numbering).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/event.h"

namespace pelk {

// Error numbers scripts see for socket and resolver failures.
enum SocketCode : int {
    kSockAccess = 10013,
    kSockInvalid = 10022,
    kSockWouldBlock = 10035,
    kSockInProgress = 10036,
    kSockMessageSize = 10040,
    kSockAddressInUse = 10048,
    kSockAddressNotAvailable = 10049,
    kSockNetworkDown = 10050,
    kSockNetworkUnreachable = 10051,
    kSockAborted = 10053,
    kSockReset = 10054,
    kSockNoBuffers = 10055,
    kSockNotConnected = 10057,
    kSockTimedOut = 10060,
    kSockRefused = 10061,
    kSockHostUnreachable = 10065,
    kResolveHostNotFound = 11001,
    kResolveTryAgain = 11002,
    kResolveNoData = 11004,
};

// An IPv4 address and port; addr in network order, port in host order.
struct SockAddress {
    uint32_t addr = 0;
    uint16_t port = 0;
};

// errno of a socket call as the script's error number (unknown values pass through unchanged).
int SocketErrorCode(int err);

// A dotted quad; false for anything else (names included).
bool ParseDottedIpv4(std::string_view text, uint32_t& addr);
std::string FormatIpv4(uint32_t addr);
// A dotted quad or a name through the system's resolver (first IPv4 address): 0 or an error number.
int ResolveIpv4(std::string_view host, uint32_t& addr);

// New non-blocking, close-on-exec sockets: 0 or an error number.
int SocketOpenTcp(int& fd);
int SocketOpenUdp(int& fd);
void SocketClose(int fd);
void SocketShutdown(int fd);

// SO_REUSEADDR: on Linux it lets a listener rebind while old connections linger in TIME_WAIT, but never
// lets two live listeners share a port.
int SocketSetReuseAddress(int fd);
int SocketSetNoDelay(int fd, bool on);
int SocketBind(int fd, SockAddress local);
// backlog < 0: the system's maximum.
int SocketListen(int fd, int backlog);
// 0 with the new non-blocking descriptor, kSockWouldBlock when none is pending, else an error number.
int SocketAccept(int listenFd, int& fd, SockAddress& peer);
// Starts a connect: 0 when connected at once, kSockWouldBlock while in progress, else an error.
int SocketConnectStart(int fd, SockAddress to);
// The outcome of a connect that became writable.
int SocketConnectResult(int fd);

// One send or receive; 0 with the count, kSockWouldBlock, or an error number. Sends never raise SIGPIPE.
int SocketSend(int fd, const void* data, size_t length, size_t& sent);
int SocketRecv(int fd, void* data, size_t length, size_t& received);
int SocketSendTo(int fd, const void* data, size_t length, SockAddress to, size_t& sent);
int SocketRecvFrom(int fd, void* data, size_t length, size_t& received, SockAddress& from);
int SocketLocalAddress(int fd, SockAddress& local);
// Lifts the process's soft limit of open descriptors to its hard limit, for servers of many
// connections; nothing happens where that is not allowed.
void RaiseDescriptorLimit();

enum SocketReady : short { kReadyRead = 1, kReadyWrite = 2, kReadyError = 4 };

// Waits for readiness of fd (wantRead / wantWrite), any of the events, or the deadline. Returns -1 on
// time-out, 0 when the socket is ready (ready gets kReady bits), or 1 + i when events[i] is set (an
// auto-reset event is consumed). fd may be -1 to wait on the events only.
int WaitSocket(int fd, bool wantRead, bool wantWrite, std::span<Event* const> events, int64_t timeoutMs,
               short& ready);

}  // namespace pelk
