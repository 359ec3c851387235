#pragma once
// How a debugger reads a run from another thread: the script thread holds the gate while its run
// exists, except while it waits at a paused line, so whoever opens the gate may read the run's store,
// program and stacks.
#include <mutex>

namespace pelk {

class Run;

class RunGate {
  public:
    // DebugHooks::AttachRun, PauseBegins and PauseEnds (script thread).
    void Attach(Run* run) {
        if (run) {
            lock_.lock();
            run_ = run;
        } else {
            run_ = nullptr;
            lock_.unlock();
        }
    }
    void PauseBegins() { lock_.unlock(); }
    void PauseEnds() { lock_.lock(); }

    // The run while the gate is held by `held`, or null (the script is executing, or there is no run).
    Run* TryOpen(std::unique_lock<std::mutex>& held) {
        held = std::unique_lock(lock_, std::try_to_lock);
        return held.owns_lock() ? run_ : nullptr;
    }
    // The run, for the script thread itself and for code the script thread waits on.
    Run* Current() const { return run_; }

  private:
    std::mutex lock_;
    Run* run_ = nullptr;
};

}  // namespace pelk
