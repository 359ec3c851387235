/*
 * Keeps pending events in a ring under one recursive lock, with payloads travelling as heap
 * pointers stored in word a. Posts write at head_ and takes read at tail_, while available_ stays
 * set as long as the two differ. A taken record hands its payload to the consumer; records that
 * leave any other way have it released here.
 */
#include "events/event_queue.h"

namespace pelk {

namespace {

using Signal = std::shared_ptr<Event>;

bool CarriesText(uintptr_t kind) {
    return kind == kEventDrop || kind == kEventQueued;
}

}  // namespace

uintptr_t NewEventText(std::string_view text) {
    return reinterpret_cast<uintptr_t>(new EventText(text));
}

uintptr_t NewEventText(std::string_view name, std::string_view data) {
    auto* text = new EventText;
    text->reserve(name.size() + 1 + data.size());
    text->append(name);
    text->push_back('\0');
    text->append(data);
    return reinterpret_cast<uintptr_t>(text);
}

uintptr_t NewEventSignal(std::shared_ptr<Event> signal) {
    return reinterpret_cast<uintptr_t>(new Signal(std::move(signal)));
}

// Zeroing word a makes a second call harmless. Kinds without an owned payload keep the word, since
// it is a plain value there.
void EventReleasePayload(EventRecord& record) {
    if (record.a == 0) return;
    if (CarriesText(record.kind)) {
        delete reinterpret_cast<EventText*>(record.a);
    } else if (record.kind == kEventSignal) {
        auto* signal = reinterpret_cast<Signal*>(record.a);
        // Set comes before the delete, which may drop the last reference to the event.
        if (*signal) (*signal)->Set();
        delete signal;
    } else {
        return;
    }
    record.a = 0;
}

void EventForgetSignal(EventRecord& record) {
    if (record.kind != kEventSignal || record.a == 0) return;
    delete reinterpret_cast<Signal*>(record.a);
    record.a = 0;
}

EventQueue::~EventQueue() {
    ReleaseAll();
}

bool EventQueue::Append(const EventRecord& record) {
    if (closed_ || Full()) {
        Drop(record);
        return false;
    }
    // One slot stays unused so that equal indices can only mean empty: with tail_ 0, the ring is
    // full at head_ 1023.
    ring_[head_] = record;
    head_ = (head_ + 1) % kSlots;
    available_.Set();
    return true;
}

// Only this copy's word a is cleared; the caller's record still holds the old pointer and must not
// use it.
void EventQueue::Drop(EventRecord record) {
    EventReleasePayload(record);
    dropped_.fetch_add(1, std::memory_order_relaxed);
}

void EventQueue::ReleaseAll() {
    for (; tail_ != head_; tail_ = (tail_ + 1) % kSlots) EventReleasePayload(ring_[tail_]);
    available_.Reset();
}

bool EventPost(EventQueue& queue, const EventRecord& record) {
    std::lock_guard guard(queue.lock_);
    return queue.Append(record);
}

bool EventPostMerge(EventQueue& queue, const EventRecord& record) {
    std::lock_guard guard(queue.lock_);
    if (!queue.closed_ && queue.head_ != queue.tail_) {
        // Adding kSlots avoids unsigned wrap: head_ 0 gives slot 1023.
        EventRecord& newest = queue.ring_[(queue.head_ + EventQueue::kSlots - 1) % EventQueue::kSlots];
        if (newest.kind == record.kind && newest.window == record.window && newest.item == record.item) {
            // The overwritten payload has no other owner in the queue. No slot is used, so merging
            // also works when the ring is full.
            EventReleasePayload(newest);
            newest = record;
            return true;
        }
    }
    return queue.Append(record);
}

bool EventPostWithSignal(EventQueue& queue, const EventRecord& record, std::shared_ptr<Event> signal,
                         uintptr_t tag) {
    std::lock_guard guard(queue.lock_);
    EventRecord pair{kEventSignal, 0, 0, NewEventSignal(std::move(signal)), tag};
    // With 1,021 pending the pair just fits; with 1,022 both are dropped, adding two to the count.
    if (queue.closed_ || queue.Pending() + 2 > EventQueue::kSlots - 1) {
        queue.Drop(record);
        queue.Drop(pair);
        return false;
    }
    queue.Append(record);
    queue.Append(pair);
    return true;
}

bool EventTake(EventQueue& queue, EventRecord& out) {
    std::lock_guard guard(queue.lock_);
    if (queue.head_ == queue.tail_) {
        // Resetting under the lock keeps a concurrent post's Set from being lost.
        queue.available_.Reset();
        return false;
    }
    out = queue.ring_[queue.tail_];
    // The payload now belongs to out, so the slot forgets its pointer.
    queue.ring_[queue.tail_] = EventRecord{};
    queue.tail_ = (queue.tail_ + 1) % EventQueue::kSlots;
    if (queue.head_ == queue.tail_) queue.available_.Reset();
    return true;
}

void EventPurgeAll(EventQueue& queue) {
    std::lock_guard guard(queue.lock_);
    queue.ReleaseAll();
}

void EventCancel(EventQueue& queue, intptr_t kind, uintptr_t window, uintptr_t item) {
    std::lock_guard guard(queue.lock_);
    for (size_t i = queue.tail_; i != queue.head_; i = (i + 1) % EventQueue::kSlots) {
        EventRecord& r = queue.ring_[i];
        // Both 0 and -1 match every kind here, whereas EventCount treats 0 as the cancelled
        // records.
        if (kind != -1 && kind != 0 && r.kind != static_cast<uintptr_t>(kind)) continue;
        if (window != 0 && r.window != window) continue;
        if (item != 0 && r.item != item) continue;
        // Release reads the kind to find the payload's type, so it must precede the change to
        // cancelled. The record keeps its slot and is still taken in order.
        EventReleasePayload(r);
        r.kind = kEventCancelled;
    }
}

size_t EventCount(EventQueue& queue, intptr_t kind) {
    std::lock_guard guard(queue.lock_);
    if (kind == -1) return queue.Pending();
    size_t count = 0;
    for (size_t i = queue.tail_; i != queue.head_; i = (i + 1) % EventQueue::kSlots)
        if (queue.ring_[i].kind == static_cast<uintptr_t>(kind)) ++count;
    return count;
}

bool EventPending(EventQueue& queue) {
    std::lock_guard guard(queue.lock_);
    return queue.available_.IsSet();
}

void EventLock(EventQueue& queue) {
    queue.lock_.lock();
}

void EventUnlock(EventQueue& queue) {
    queue.lock_.unlock();
}

Event& EventWaitHandle(EventQueue& queue) {
    return queue.available_;
}

uint64_t EventDropped(EventQueue& queue) {
    return queue.dropped_.load(std::memory_order_relaxed);
}

void EventQueueClose(EventQueue& queue) {
    std::lock_guard guard(queue.lock_);
    // Closing and emptying under one lock leaves no gap for a post; records released here do not
    // count as dropped.
    queue.closed_ = true;
    queue.ReleaseAll();
}

}  // namespace pelk
