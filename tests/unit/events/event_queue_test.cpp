/*
 * Drives a bounded queue of event records through posting, merging, cancelling, taking, purging
 * and closing, then drains it to see which records survived and in what order. A posted record
 * hands its text or signal to the queue, and a taken one hands it on to the taker, which has to
 * pass it to EventReleasePayload. Most cases run on one thread, while the last sets four producers
 * against one consumer and relies on signals to let waiting producers go on.
 */
#include "events/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pelk {
namespace {

// The fourth value lands in field a, which the tests read back as a serial number to tell records
// apart.
EventRecord Pointer(uintptr_t kind, uintptr_t window, uintptr_t pane, uintptr_t x) {
    return EventRecord{kind, window, pane, x, 0};
}

TEST(EventQueue, HoldsAtMost1023AndCountsTheDrops) {
    EventQueue queue;
    for (uintptr_t i = 0; i < 1023; ++i) ASSERT_TRUE(EventPost(queue, Pointer(kEventKey, 0, 0, i))) << i;
    // The 1,024th record is refused rather than overwriting the oldest, as the takes below show by
    // starting at 0.
    EXPECT_FALSE(EventPost(queue, Pointer(kEventKey, 0, 0, 1023)));
    // A dropped text is freed (the leak checker of the sanitizer build sees it otherwise).
    EXPECT_FALSE(EventPost(queue, EventRecord{kEventQueued, 0, 0, NewEventText("ping", "42"), 0}));
    // The refused key and the refused text each count once, and neither changes the number of
    // records held.
    EXPECT_EQ(EventDropped(queue), 2u);
    // A kind of -1 counts records of all kinds.
    EXPECT_EQ(EventCount(queue, -1), 1023u);

    EventRecord r;
    for (uintptr_t i = 0; i < 1023; ++i) {
        ASSERT_TRUE(EventTake(queue, r));
        ASSERT_EQ(r.a, i) << "records come out in posting order";
    }
    EXPECT_FALSE(EventTake(queue, r));
    // The ring wraps: after the takes there is room for 1,023 again.
    for (uintptr_t i = 0; i < 1023; ++i) ASSERT_TRUE(EventPost(queue, Pointer(kEventKey, 0, 0, i)));
    EXPECT_FALSE(EventPost(queue, Pointer(kEventKey, 0, 0, 0)));
}

// A merge looks at the newest record alone, and kind, window and pane must all agree before it is
// replaced.
TEST(EventQueue, MergeReplacesOnlyTheNewestRecordOfTheSameSource) {
    EventQueue queue;
    EXPECT_TRUE(EventPostMerge(queue, Pointer(kEventMouseOver, 1, 10, 1)));  // empty queue: appended
    EXPECT_TRUE(EventPostMerge(queue, Pointer(kEventMouseOver, 1, 20, 2)));  // other pane: appended
    EXPECT_TRUE(EventPostMerge(queue, Pointer(kEventMouseOver, 1, 20, 3)));  // replaces the newest
    EXPECT_TRUE(EventPostMerge(queue, Pointer(kEventMouseOver, 1, 10, 4)));  // matches an older one only
    EXPECT_TRUE(EventPostMerge(queue, Pointer(kEventMouseDown, 1, 10, 5)));  // other kind
    EXPECT_TRUE(EventPostMerge(queue, Pointer(kEventMouseDown, 2, 10, 6)));  // other window
    // Six posts and one replacement leave five records.
    ASSERT_EQ(EventCount(queue, -1), 5u);
    EventRecord r;
    // The value 2 is absent because 3 took over its record, in the same place in the order.
    for (uintptr_t expected : {1u, 3u, 4u, 5u, 6u}) {
        ASSERT_TRUE(EventTake(queue, r));
        EXPECT_EQ(r.a, expected);
    }
}

TEST(EventQueue, CancelMarksMatchingRecordsInPlace) {
    EventQueue queue;
    EventPost(queue, Pointer(kEventMouseDown, 7, 70, 1));
    EventPost(queue, EventRecord{kEventDrop, 7, 0, NewEventText("/tmp/a"), 0});
    EventPost(queue, Pointer(kEventMouseDown, 8, 80, 2));
    EventPost(queue, EventRecord{kEventQueued, 0, 0, NewEventText("ping", "1"), 0});
    EventPost(queue, Pointer(kEventMouseDown, 7, 71, 3));

    // Only the last record has both window 7 and pane 71, so the mouse-down records for panes 70
    // and 80 remain and the count falls from 3 to 2.
    EventCancel(queue, kEventMouseDown, 7, 71);  // one pane of window 7
    EXPECT_EQ(EventCount(queue, kEventMouseDown), 2u);
    // Zero for the kind and the pane matches whatever the record holds there, which is how the
    // drop record goes as well. The queued ping has window 0 and is left alone.
    EventCancel(queue, 0, 7, 0);  // everything of window 7
    EXPECT_EQ(EventCount(queue, kEventMouseDown), 1u);
    EXPECT_EQ(EventCount(queue, kEventDrop), 0u);
    EXPECT_EQ(EventCount(queue, kEventQueued), 1u);
    EXPECT_EQ(EventCount(queue, -1), 5u) << "cancelled records stay and are counted";
    EXPECT_TRUE(EventPending(queue));

    // A cancelled record keeps its values, but its text is freed at once (a is cleared).
    const std::pair<uintptr_t, uintptr_t> expected[] = {{kEventCancelled, 1},
                                                        {kEventCancelled, 0},
                                                        {kEventMouseDown, 2},
                                                        {kEventQueued, 1},
                                                        {kEventCancelled, 3}};
    EventRecord r;
    for (auto [kind, a] : expected) {
        ASSERT_TRUE(EventTake(queue, r));
        EXPECT_EQ(r.kind, kind);
        // For the queued record, a holds the text made by NewEventText, whose value can't be
        // predicted, so only its kind is compared.
        if (kind != kEventQueued) {
            EXPECT_EQ(r.a, a);
        }
        // The ping text still belongs to the taken record and has to be freed here. Cancelled
        // records take the same path although their text is already gone.
        EventReleasePayload(r);
    }
    EXPECT_FALSE(EventPending(queue));
}

TEST(EventQueue, AvailableFollowsTheQueue) {
    EventQueue queue;
    // This is a reference to the queue's own event, so each later check sees its current state.
    Event& available = EventWaitHandle(queue);
    EXPECT_FALSE(available.IsSet());
    EventPost(queue, Pointer(kEventKey, 0, 0, 1));
    EventPost(queue, Pointer(kEventKey, 0, 0, 2));
    EXPECT_TRUE(available.IsSet());
    EventRecord r;
    EventTake(queue, r);
    EXPECT_TRUE(available.IsSet()) << "one record is still pending";
    EventTake(queue, r);
    EXPECT_FALSE(available.IsSet());
    EventPost(queue, Pointer(kEventKey, 0, 0, 3));
    // Emptying the queue by a purge has to clear the event just as the last take does, or a waiter
    // would wake with nothing to take.
    EventPurgeAll(queue);
    EXPECT_FALSE(available.IsSet());
    EXPECT_FALSE(EventPending(queue));
    EXPECT_EQ(EventCount(queue, -1), 0u);
}

// Every way a kind-17 record can leave the queue without being dispatched sets its signal.
TEST(EventQueue, SignalsAreNeverStranded) {
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // in leave.
    struct Case {
        const char* how;
        void (*leave)(EventQueue&);
    };
    const Case cases[] = {
        {"purge", [](EventQueue& q) { EventPurgeAll(q); }},
        {"cancel all", [](EventQueue& q) { EventCancel(q, -1, 0, 0); }},
        {"cancel kind 17", [](EventQueue& q) { EventCancel(q, kEventSignal, 0, 0); }},
        {"merge over it",
         [](EventQueue& q) {
             // The signal record was posted last, so it is the newest and this record of the same
             // kind replaces it. The replaced record must set its signal on the way out.
             EventPostMerge(q, EventRecord{kEventSignal, 0, 0, 0, 0});
         }},
        {"close", [](EventQueue& q) { EventQueueClose(q); }},
        {"take and release",
         [](EventQueue& q) {
             // Taking alone isn't enough in this case: the signal belongs to the taken record and
             // is set when its payload is released.
             EventRecord r;
             while (EventTake(q, r)) EventReleasePayload(r);
         }},
    };
    for (const Case& c : cases) {
        EventQueue queue;
        auto signal = std::make_shared<Event>(Event::Reset::Manual);
        ASSERT_TRUE(EventPostWithSignal(queue, Pointer(kEventReceive, 0, 0, 5), signal));
        // The record and its signal occupy two places in the queue.
        EXPECT_EQ(EventCount(queue, -1), 2u);
        // Checked before leaving, since a signal set too early would make the check after it
        // meaningless.
        EXPECT_FALSE(signal->IsSet()) << c.how;
        c.leave(queue);
        EXPECT_TRUE(signal->IsSet()) << c.how;
    }
}

TEST(EventQueue, APairThatDoesNotFitIsDroppedWholeAndReleasesItsProducer) {
    EventQueue queue;
    // With 1,022 of 1,023 places filled, one record would still fit but a pair would not.
    for (uintptr_t i = 0; i < 1022; ++i) ASSERT_TRUE(EventPost(queue, Pointer(kEventKey, 0, 0, i)));
    auto signal = std::make_shared<Event>(Event::Reset::Manual);
    EXPECT_FALSE(EventPostWithSignal(queue, EventRecord{kEventDrop, 1, 0, NewEventText("/x"), 0}, signal));
    EXPECT_TRUE(signal->IsSet());
    EXPECT_EQ(EventCount(queue, -1), 1022u) << "neither half of the pair was queued";
    // Both halves count as dropped, although one of them would have found a place.
    EXPECT_EQ(EventDropped(queue), 2u);

    EventQueueClose(queue);
    auto late = std::make_shared<Event>(Event::Reset::Manual);
    EXPECT_FALSE(EventPostWithSignal(queue, Pointer(kEventReceive, 0, 0, 1), late));
    EXPECT_TRUE(late->IsSet()) << "a post after the run ended must not leave its producer waiting";
    EXPECT_FALSE(EventPost(queue, Pointer(kEventKey, 0, 0, 1)));
}

// Producers on several threads post while the consumer takes; some wait for their record to be
// consumed as network sessions do. Every record is either taken or counted as dropped, and each
// producer's records arrive in its own order.
TEST(EventQueue, ProducersOnOtherThreadsPostWhileTheScriptThreadTakes) {
    constexpr int kProducers = 4;
    constexpr uintptr_t kPerProducer = 3000;
    auto queue = std::make_shared<EventQueue>();
    Event abort(Event::Reset::Manual);
    std::atomic<int> finished{0};
    std::atomic<uint64_t> signalled{0};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([queue, p, &abort, &finished, &signalled] {
            // One auto-reset signal serves all of a producer's waits: a wait that ends on it also
            // clears it, so the next round starts unset.
            auto signal = std::make_shared<Event>(Event::Reset::Auto);
            for (uintptr_t i = 0; i < kPerProducer; ++i) {
                // Windows run from 1 to 4, so a producer's key can't be mistaken for the queued
                // records, which carry window 0.
                EventRecord r{kEventKey, static_cast<uintptr_t>(p + 1), 0, i, 0};
                if (i % 100 == 0) {
                    EventPostWithSignal(*queue, r, signal);
                    // Queued or dropped, the signal comes: the wait ends without the abort event.
                    if (WaitAny({signal.get(), &abort}, kWaitForever) == 0) signalled.fetch_add(1);
                } else if (i % 7 == 0) {
                    // The guard stays held across both posts, so EventPost has to work on a thread
                    // that already holds it.
                    EventQueueGuard guard(*queue);  // a pair kept adjacent by the producer
                    EventPost(*queue, r);
                    EventPost(*queue, EventRecord{kEventQueued, 0, 0, NewEventText("n", "d"), 0});
                } else {
                    // A merge can replace this producer's previous key with a higher number. The
                    // consumer therefore expects rising numbers, not consecutive ones.
                    EventPostMerge(*queue, r);
                }
            }
            finished.fetch_add(1);
        });
    }

    std::vector<uintptr_t> last(kProducers + 1, 0);
    // Needed because the first number can be 0, which would otherwise fail the comparison with the
    // initial 0 in last.
    std::vector<bool> seen(kProducers + 1, false);
    uint64_t taken = 0;
    bool badSource = false, outOfOrder = false;
    for (;;) {
        EventRecord r;
        if (EventTake(*queue, r)) {
            ++taken;
            // No assertion may leave the loop: the producers must be drained and joined.
            if (r.kind == kEventKey) {
                // Checked before the window is used as an index into seen and last.
                if (r.window < 1 || r.window > kProducers) {
                    badSource = true;
                } else {
                    if (seen[r.window] && r.a <= last[r.window]) outOfOrder = true;
                    seen[r.window] = true;
                    last[r.window] = r.a;
                }
            }
            // Releasing a signal record wakes the producer waiting on it; without this call that
            // producer would wait forever and the join would hang.
            EventReleasePayload(r);
            continue;
        }
        // The order of the two tests matters: once all producers have finished nothing more is
        // posted, so an empty queue seen after that is final.
        if (finished.load() == kProducers && !EventPending(*queue)) break;
        // The time-out is bounded because a producer that finishes doesn't set the queue's event,
        // and the loop has to look at finished again.
        WaitAny({&EventWaitHandle(*queue)}, 50);
    }
    for (std::thread& t : producers) t.join();
    // Each producer waits for i = 0, 100, up to 2900, which is 30 times, so four producers make
    // 120.
    EXPECT_EQ(signalled.load(), uint64_t{kProducers} * (kPerProducer / 100));
    // The exact number can't be known, since merges and drops depend on how the threads
    // interleave.
    EXPECT_GT(taken, 0u);
    EXPECT_FALSE(badSource);
    EXPECT_FALSE(outOfOrder) << "a producer's records arrived out of its posting order";
    EXPECT_FALSE(EventPending(*queue));
}

}  // namespace
}  // namespace pelk
