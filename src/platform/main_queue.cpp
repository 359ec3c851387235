#include "platform/main_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/event.h"

namespace pelk {

namespace {

struct Pending {
    const std::function<void()>* fn;
    bool done = false;
};

struct QueueState {
    std::mutex lock;
    std::condition_variable served;
    std::deque<Pending*> requests;
    Event available{Event::Reset::Manual};
    std::thread::id mainThread = std::this_thread::get_id();
    bool quit = false;
    bool ended = false;
    std::function<void()> loop;  // another loop that took the main thread over
};

// Process-wide by nature: there is one main thread. Never destroyed: a toolkit that ends the process
// from its loop (an X server gone) runs the exit handlers while other threads still wait here, and
// destroying a condition variable with waiters blocks for ever.
QueueState& State() {
    static QueueState& state = *new QueueState;
    return state;
}

}  // namespace

bool MainQueue::OnMainThread() {
    return std::this_thread::get_id() == State().mainThread;
}

bool MainQueue::Request(const std::function<void()>& fn) {
    QueueState& s = State();
    if (OnMainThread()) {
        fn();
        return true;
    }
    Pending pending{&fn};
    std::unique_lock guard(s.lock);
    if (s.ended) return false;
    s.requests.push_back(&pending);
    s.available.Set();
    s.served.wait(guard, [&] { return pending.done; });
    return true;
}

void MainQueue::Quit() {
    QueueState& s = State();
    std::lock_guard guard(s.lock);
    s.quit = true;
    s.available.Set();
}

bool MainQueue::QuitRequested() {
    QueueState& s = State();
    std::lock_guard guard(s.lock);
    return s.quit;
}

int MainQueue::Fd() {
    return State().available.Fd();
}

void MainQueue::ServePending() {
    QueueState& s = State();
    std::unique_lock guard(s.lock);
    s.available.Reset();
    while (!s.requests.empty()) {
        Pending* p = s.requests.front();
        s.requests.pop_front();
        guard.unlock();
        (*p->fn)();
        guard.lock();
        p->done = true;
        s.served.notify_all();
    }
    if (s.quit) s.available.Set();
}

void MainQueue::HandOver(std::function<void()> loop) {
    State().loop = std::move(loop);
}

void MainQueue::Run() {
    QueueState& s = State();
    s.mainThread = std::this_thread::get_id();
    for (;;) {
        WaitAny({&s.available}, kWaitForever);
        ServePending();
        if (s.loop) {
            auto loop = std::move(s.loop);
            loop();
        }
        std::lock_guard guard(s.lock);
        if (s.quit && s.requests.empty()) {
            s.ended = true;
            return;
        }
    }
}

}  // namespace pelk
