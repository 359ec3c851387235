#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"
#include "platform/system_calls.h"

namespace pelk {

// enum Reset names the type, because the method Reset hides it inside the class.
Event::Event(enum Reset mode, bool initiallySet) : mode_(mode) {
    // Non-blocking, so Reset and TryConsume return at once on an unset event, where a blocking
    // read would wait for Set.
    fd_ = Sys().EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("eventfd failed");
    if (initiallySet) Set();
}

Event::~Event() {
    Sys().Close(fd_);
}

void Event::Set() {
    // The counter only needs to be non-zero, and one read empties it whatever it holds, so setting a
    // set event is harmless and needs no poll first.
    uint64_t one = 1;
    ssize_t n;
    do n = Sys().Write(fd_, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

void Event::Reset() {
    uint64_t value;
    ssize_t n;
    do n = Sys().Read(fd_, &value, sizeof value);
    while (n < 0 && errno == EINTR);
}

bool Event::IsSet() const {
    pollfd p{fd_, POLLIN, 0};
    return Sys().Poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::TryConsume() {
    uint64_t value;
    ssize_t n;
    do n = Sys().Read(fd_, &value, sizeof value);
    while (n < 0 && errno == EINTR);
    return n == sizeof value;
}

static_assert(kPollReadable == POLLIN);

int WaitAnyWith(std::initializer_list<Event*> events, PollFd* extra, int extraCount, int64_t timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(events.size() + extraCount);
    for (Event* e : events) fds.push_back({e->Fd(), POLLIN, 0});
    for (int j = 0; j < extraCount; ++j) fds.push_back({extra[j].fd, extra[j].events, 0});
    // A nanosecond deadline and a rounded-up poll wait: a wait never ends before its time.
    const uint64_t deadline = timeoutMs < 0 ? 0 : MonotonicNs() + static_cast<uint64_t>(timeoutMs) * 1000000u;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            uint64_t now = MonotonicNs();
            // With 1200000 ns left this gives (1200000 + 999999) / 1000000 = 2 ms.
            uint64_t left = now >= deadline ? 0 : (deadline - now + 999999u) / 1000000u;
            // Capped to fit poll's int; a longer wait takes further turns of the loop.
            wait = static_cast<int>(std::min<uint64_t>(left, 1u << 30));
        }
        int n = Sys().Poll(fds.data(), fds.size(), wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            if (timeoutMs >= 0 && MonotonicNs() >= deadline) return -1;
            continue;
        }
        int index = 0;
        for (Event* e : events) {
            if (fds[index].revents & POLLIN) {
                // Of several waiters only one read succeeds; a loser goes on to the next event,
                // with the deadline unchanged.
                if (!e->IsAutoReset() || e->TryConsume()) return index;
            }
            ++index;
        }
        for (int j = 0; j < extraCount; ++j) {
            // Any bit counts: poll also reports POLLERR and POLLHUP, which need not be asked for.
            if (fds[index + j].revents) {
                extra[j].revents = fds[index + j].revents;
                return index + j;
            }
        }
    }
}

int WaitAny(std::initializer_list<Event*> events, int64_t timeoutMs) {
    return WaitAnyWith(events, nullptr, 0, timeoutMs);
}

bool AbortableSleep(Event& abort, uint64_t ms) {
    // An auto-reset abort event is consumed by the sleep it ends.
    return WaitAny({&abort}, static_cast<int64_t>(ms)) == 0;
}

}  // namespace pelk
