#pragma once
// The test implementation of the system seam, installed for its lifetime: it counts the calls that can
// fail and makes the nth of them fail (once, or that one and every later one), optionally counting
// only the calls of one name, or only those of one thread; or it ends the process at the nth, as a
// kill at that moment would.
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "platform/system_calls.h"

namespace pelk::test {

class FaultySystemCalls : public SystemCalls {
  public:
    enum class Mode { Off, Once, Persistent, Exit };

    FaultySystemCalls() : previous_(ReplaceSystemCalls(this)) {}
    ~FaultySystemCalls() override { ReplaceSystemCalls(previous_); }
    FaultySystemCalls(const FaultySystemCalls&) = delete;
    FaultySystemCalls& operator=(const FaultySystemCalls&) = delete;

    void FailAt(int nth, int error = EIO, Mode mode = Mode::Once, std::string_view only = {}) {
        mode_ = Mode::Off;
        thread_ = std::thread::id();
        only_ = only;
        nth_ = nth;
        error_ = error;
        calls_ = 0;
        failed_ = false;
        mode_ = mode;
    }
    // The same, counting only the calls of the thread that asks.
    void FailInThisThreadAt(int nth, int error = EIO, Mode mode = Mode::Once) {
        FailAt(nth, error, Mode::Off);
        thread_ = std::this_thread::get_id();
        mode_ = mode;
    }
    void Off() { mode_ = Mode::Off; }
    // The calls counted since FailAt, and whether one was failed.
    int Calls() const { return calls_; }
    bool Failed() const { return failed_; }

// A failed close still releases the descriptor, as the system's does.
#define PELK_FAULTY_SYSTEM_CALL(kind, result, name, function, parameters, arguments)   \
    result name parameters override {                                                  \
        if (!Due(Kind::kind, #name)) return SystemCalls::name arguments;               \
        if constexpr (std::string_view(#name) == "Close") SystemCalls::name arguments; \
        return Failure<result>(#name);                                                 \
    }
    PELK_SYSTEM_CALLS(PELK_FAULTY_SYSTEM_CALL)
#undef PELK_FAULTY_SYSTEM_CALL

  private:
    enum class Kind { Fallible, Steady };

    bool Due(Kind kind, std::string_view name) {
        const Mode mode = mode_;
        if (kind != Kind::Fallible || mode == Mode::Off || (!only_.empty() && name != only_) ||
            (thread_ != std::thread::id() && thread_ != std::this_thread::get_id()))
            return false;
        const int n = ++calls_;
        if (n != nth_ && !(mode == Mode::Persistent && n > nth_)) return false;
        if (mode == Mode::Exit) _exit(137);
        failed_ = true;
        return true;
    }
    template <typename Result>
    Result Failure(std::string_view name) {
        errno = error_;
        if constexpr (std::is_pointer_v<Result>) {
            return nullptr;
        } else {
            // The resolver reports its own codes; a system error is one of them.
            if (name == "GetAddrInfo") return EAI_SYSTEM;
            return static_cast<Result>(-1);
        }
    }

    SystemCalls* previous_;
    std::atomic<Mode> mode_{Mode::Off};
    std::string only_;
    std::thread::id thread_;  // written only while mode_ is off
    std::atomic<int> nth_{0}, error_{EIO}, calls_{0};
    std::atomic<bool> failed_{false};
};

}  // namespace pelk::test
