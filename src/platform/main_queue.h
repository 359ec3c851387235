#pragma once
// The main thread's request queue: other threads hand it work and wait for the answer.
#include <functional>

namespace pelk {

class MainQueue {
public:
    // Runs fn on the main thread and waits for it. Made on the main thread it runs inline; made after
    // the main loop has ended it fails at once (returns false, fn never runs).
    static bool Request(const std::function<void()>& fn);
    // Asks the main loop to end once the requests queued so far are served.
    static void Quit();
    // The main loop: serves requests until Quit. Marks the calling thread as the main thread.
    static void Run();
    // Lets another loop (the GUI toolkit's) take over serving: it calls ServePending whenever the
    // queue's descriptor is readable.
    static int Fd();
    static void ServePending();
    static bool OnMainThread();
    // Called on the main thread (inside a request): once the current requests are served, Run hands
    // the main thread to loop, which must keep serving the queue (ServePending when Fd() is readable)
    // and return once QuitRequested().
    static void HandOver(std::function<void()> loop);
    static bool QuitRequested();
};

}  // namespace pelk
