#pragma once
// Pollable events on eventfd, so one poll() can wait on events, sockets and a deadline together.
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace pelk {

class Event {
  public:
    enum class Reset { Manual, Auto };
    explicit Event(Reset mode = Reset::Manual, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    bool IsAutoReset() const { return mode_ == Reset::Auto; }
    // The descriptor to poll for POLLIN; readable while the event is set.
    int Fd() const { return fd_; }
    // For auto-reset events: takes the signal if it is still there (another waiter may have won it).
    bool TryConsume();

  private:
    int fd_;
    enum Reset mode_;
};

inline constexpr int64_t kWaitForever = -1;

// Waits until one of the events is set or timeoutMs passes; returns the index of the first set event
// (an auto-reset event is consumed) or -1 on time-out.
int WaitAny(std::initializer_list<Event*> events, int64_t timeoutMs);

// Waits on events and extra descriptors (each waited for `extraMask` poll bits) together. Returns the
// index into events, or events.size() + j for extra descriptor j, or -1 on time-out.
struct PollFd {
    int fd;
    short events;
    short revents = 0;
};
// The poll bit of a descriptor with something to read (or whose other end has closed).
inline constexpr short kPollReadable = 0x001;
int WaitAnyWith(std::initializer_list<Event*> events, PollFd* extra, int extraCount, int64_t timeoutMs);

// Sleeps ms milliseconds (never less) unless abort is set first; true when it was aborted.
bool AbortableSleep(Event& abort, uint64_t ms);

}  // namespace pelk
