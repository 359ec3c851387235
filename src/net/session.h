#pragma once
// Blocking TCP and UDP operations for the script thread and the listener threads that can always be
// interrupted: every wait is one poll over the socket, the caller's events (abort, stop) and the
// session's time-out, and whichever comes first decides the outcome.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/event.h"
#include "platform/sockets.h"

namespace pelk::net {

enum NetCode : int {
    kNetWaitEnded = 9900,     // the time-out passed or one of the caller's events was set
    kNetClosed = 9901,        // the peer closed the connection earlier
    kNetDisconnected = 9902,  // a receive or send moved 0 bytes
    kNetNoMemory = 9903,
    kNetBadAddress = 9904,  // a local address that is not a dotted IPv4 address
};

// The caller's extra wait handles; only the first kMaxWaitHandles are used.
using WaitHandles = std::span<Event* const>;
inline constexpr size_t kMaxWaitHandles = 15;
inline constexpr size_t kReadBufferSize = 16384;

// One TCP connection or one UDP socket. Reads and the peer address belong to one thread at a time; the
// flags and the time-out are atomic because a listener's session thread may be waiting for a line
// while the script thread writes to the same connection. The time-out is the script's alone: a
// listener's line wait brings its own bound, so a write from any handler keeps the script's limit.
struct Session {
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int socket = -1;
    bool udp = false;
    // TCP: the connected peer; UDP: the sender of the last datagram and the destination of the next.
    SockAddress peer;
    std::atomic<bool> canRead = false;
    std::atomic<bool> canWrite = false;
    std::atomic<bool> closed = false;
    std::atomic<uint32_t> timeout = 0;  // ms; 0 waits without limit
    bool nagle = true;
    std::unique_ptr<char[]> readBuffer;  // of ReadSessionChar, made on first use
    size_t readCount = 0;
    size_t readPos = 0;
};

using SessionPtr = std::unique_ptr<Session>;

// A TCP listening socket; a local address must be dotted or empty (any interface). With a backlog other
// than 0 the address may be reused while old connections linger.
int StartListening(int& fd, std::string_view localAddress, uint16_t port, int backlog);
void StopListening(int fd);
// Waits for a connection (timeoutMs < 0: without limit); 9900 when the time-out or a handle ends it.
int WaitSession(SessionPtr& out, int listenFd, WaitHandles handles, int64_t timeoutMs);
// Resolves host and connects; the handles (abort) end a pending connect with 9900.
int OpenSession(SessionPtr& out, std::string_view host, uint16_t port, WaitHandles handles);
void CloseSession(SessionPtr session);

// What bounds the waits of one operation: each wait by the session's own time-out (the default), or
// all of them together by one deadline, so that a peer dribbling a byte at a time cannot stretch it.
struct WaitBound {
    enum Kind { SessionTimeout, Deadline, Forever } kind = SessionTimeout;
    uint64_t deadlineMs = 0;  // TickMs() by which the operation ends
    // A deadline ms from now; 0 waits without limit.
    static WaitBound Within(uint32_t ms);
};

// Waits until the socket can be read (or written, with forWrite), sets canRead / canWrite.
int WaitSessionEvent(Session& s, WaitHandles handles, bool forWrite = false, WaitBound bound = {});
// Exactly length bytes.
int ReadSession(Session& s, void* buffer, size_t length, WaitHandles handles);
// One receive of at most length bytes; length becomes the count received.
int ReadSessionSome(Session& s, void* buffer, size_t& length, WaitHandles handles);
int ReadSessionChar(Session& s, char& out, WaitHandles handles, WaitBound bound = {});
// A line: CR bytes dropped, LF or NUL ends it, at most kMaxLine bytes kept (the line ends there too).
// On an error line holds what arrived before it.
inline constexpr size_t kMaxLine = 8191;
int ReadSessionLine(Session& s, std::string& line, WaitHandles handles, WaitBound bound = {});
// The line ReadSessionLine would read next when it is already whole in the read buffer (false, with
// nothing taken, when it is not): no wait, no receive.
bool TakeBufferedLine(Session& s, std::string& line);
int WriteSession(Session& s, const void* buffer, size_t length, WaitHandles handles);

// UDP: bound only when port is not 0.
int MessageOpen(SessionPtr& out, std::string_view localAddress, uint16_t port);
void MessageClose(SessionPtr session);
// One datagram of at most length bytes; its sender becomes the peer.
int MessageRead(Session& s, void* buffer, size_t& length, WaitHandles handles);
// The same, leaving the peer alone: the sender goes to from.
int MessageReadFrom(Session& s, void* buffer, size_t& length, SockAddress& from, WaitHandles handles,
                    WaitBound bound = {});
int MessageWrite(Session& s, const void* buffer, size_t length, WaitHandles handles);

int SetSessionNagle(Session& s, bool on);
int SetSessionAddress(SockAddress& address, std::string_view host, uint16_t port);
std::string GetSessionAddress(const SockAddress& address, uint16_t* port = nullptr);

}  // namespace pelk::net
