#pragma once
// The event queue: the one structure shared between the script thread and the producers on other
// threads (window procedures on the main thread, network listeners and sessions).
//
// How a producer uses it
//
// - On the script thread, ask the run for the queue once (EventQueueOf in events/events.h) and keep
//   the shared_ptr: the queue stays valid for as long as anybody holds it, also after the run ended,
//   so a producer thread never posts into freed memory. After the events module's clean-up the queue
//   is closed: posts are dropped (and their payloads released as below).
// - Every operation below takes the queue's recursive lock and may be called from any thread.
//   EventLock/EventUnlock let a producer keep several posts adjacent; never wait on another thread
//   while holding the lock.
// - Posting never blocks. A full queue (1,023 pending records) drops the new record and returns false;
//   EventDropped counts the drops.
// - Payloads: records of kinds 10 (drop) and 11 (event) carry a text made by NewEventText, records of
//   kind 17 (signal) carry a signal made by NewEventSignal. The queue owns a payload from the moment it
//   is posted, whether the post succeeds or not: a dropped, merged-over, cancelled or purged record has
//   its text freed and its signal set, so a producer waiting for its signal is never stranded.
// - A producer that must wait until the script has dispatched an event (the record points at an
//   object the producer frees afterwards) uses EventPostWithSignal and then waits on its signal and
//   the run's abort event together.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/event.h"

namespace pelk {

enum EventKind : uintptr_t {
    kEventCancelled = 0,
    kEventTimer = 1,
    kEventClose = 2,
    kEventMouseDown = 3,
    kEventMouseUp = 4,
    kEventMouseOver = 5,
    kEventMouseOut = 6,
    kEventClicked = 7,
    kEventKey = 8,
    kEventWheel = 9,
    kEventDrop = 10,
    kEventQueued = 11,
    kEventMciNotify = 12,
    kEventMciSignal = 13,
    kEventAbout = 14,
    kEventMenu = 15,
    kEventFocus = 16,
    kEventSignal = 17,
    kEventListenerClose = 18,
    kEventConnect = 19,
    kEventReceive = 20,
    kEventDisconnect = 21,
    kEventKindLast = 21,
};

// Five pointer-sized words, so that window handles, pane, item and session pointers fit unchanged.
struct EventRecord {
    uintptr_t kind = 0;
    uintptr_t window = 0;  // window handle (window events)
    uintptr_t item = 0;    // pane or menu item (pane and menu events)
    uintptr_t a = 0;       // first kind-specific value or payload
    uintptr_t b = 0;       // second kind-specific value
};

// The text of a drop (the path) or of a queued event (name, NUL, data).
using EventText = std::string;
uintptr_t NewEventText(std::string_view text);
uintptr_t NewEventText(std::string_view name, std::string_view data);
inline const EventText& EventTextOf(const EventRecord& record) {
    return *reinterpret_cast<EventText*>(record.a);
}

// A kind-17 payload: the producer keeps its own reference and waits on the event.
uintptr_t NewEventSignal(std::shared_ptr<Event> signal);

// Frees a record's text or sets and frees its signal; the consumer calls it once it has used a taken
// record. Leaves the record's payload word 0.
void EventReleasePayload(EventRecord& record);
// Frees a taken signal record's payload without setting the signal: the consumer has taken over
// what the producer was waiting for (a listener session whose next line the script thread posts).
void EventForgetSignal(EventRecord& record);

class EventQueue {
  public:
    static constexpr size_t kSlots = 1024;

    EventQueue() = default;
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

  private:
    friend bool EventPost(EventQueue&, const EventRecord&);
    friend bool EventPostMerge(EventQueue&, const EventRecord&);
    friend bool EventPostWithSignal(EventQueue&, const EventRecord&, std::shared_ptr<Event>, uintptr_t);
    friend bool EventTake(EventQueue&, EventRecord&);
    friend void EventPurgeAll(EventQueue&);
    friend void EventCancel(EventQueue&, intptr_t, uintptr_t, uintptr_t);
    friend size_t EventCount(EventQueue&, intptr_t);
    friend bool EventPending(EventQueue&);
    friend void EventLock(EventQueue&);
    friend void EventUnlock(EventQueue&);
    friend Event& EventWaitHandle(EventQueue&);
    friend uint64_t EventDropped(EventQueue&);
    friend void EventQueueClose(EventQueue&);

    bool Full() const { return (head_ + 1) % kSlots == tail_; }
    size_t Pending() const { return (head_ + kSlots - tail_) % kSlots; }
    bool Append(const EventRecord& record);  // lock held
    void Drop(EventRecord record);           // lock held
    void ReleaseAll();                       // lock held

    std::recursive_mutex lock_;
    Event available_{Event::Reset::Manual};
    EventRecord ring_[kSlots];
    size_t head_ = 0;  // next write
    size_t tail_ = 0;  // next read
    bool closed_ = false;
    std::atomic<uint64_t> dropped_{0};
};

// Appends a copy; false when the queue is full or closed (the record is dropped).
bool EventPost(EventQueue& queue, const EventRecord& record);
// Overwrites the newest pending record when it has the same kind, window and item (a burst of pointer
// moves keeps only the last); otherwise as EventPost.
bool EventPostMerge(EventQueue& queue, const EventRecord& record);
// Posts record and right behind it a kind-17 record carrying signal, both or neither: when the pair
// does not fit, record is dropped and signal is set at once. A tag other than 0 goes into the
// signal record's word b, for the consumer to recognise whose signal it is.
bool EventPostWithSignal(EventQueue& queue, const EventRecord& record, std::shared_ptr<Event> signal,
                         uintptr_t tag = 0);
// The oldest record, or false when the queue is empty. Script thread only.
bool EventTake(EventQueue& queue, EventRecord& out);
// Empties the queue, releasing every payload.
void EventPurgeAll(EventQueue& queue);
// Every pending record matching kind, window and item (0 = any; kind -1 = every kind) becomes kind 0
// in place, its payload released.
void EventCancel(EventQueue& queue, intptr_t kind, uintptr_t window, uintptr_t item);
// Pending records of a kind; -1 counts every pending record, cancelled ones included.
size_t EventCount(EventQueue& queue, intptr_t kind);
bool EventPending(EventQueue& queue);
void EventLock(EventQueue& queue);
void EventUnlock(EventQueue& queue);
// Set while a record is pending; for waits that must include the queue.
Event& EventWaitHandle(EventQueue& queue);
// Records dropped since the queue was made (full or closed).
uint64_t EventDropped(EventQueue& queue);
// Purges and refuses every later post; the events module's clean-up calls it.
void EventQueueClose(EventQueue& queue);

// Holds the queue's lock for a scope.
class EventQueueGuard {
  public:
    explicit EventQueueGuard(EventQueue& queue) : queue_(queue) { EventLock(queue_); }
    ~EventQueueGuard() { EventUnlock(queue_); }
    EventQueueGuard(const EventQueueGuard&) = delete;
    EventQueueGuard& operator=(const EventQueueGuard&) = delete;

  private:
    EventQueue& queue_;
};

}  // namespace pelk
