// The timers module: named timers that event.get fires while it waits.
#include "events/timers.h"

#include "platform/clock.h"
#include "runtime/call.h"
#include "runtime/text.h"

namespace pelk {

namespace {

TimerState& StateOf(RunContext& run) {
    return run.State<TimerState>(ModuleSlot::Timers);
}

// Ignores case, so "Tick" and "tick" are the same timer. Returns the end iterator when there is
// none.
std::list<Timer>::iterator FindTimer(TimerState& state, std::string_view name) {
    for (auto it = state.timers.begin(); it != state.timers.end(); ++it)
        if (EqualNoCase(it->name, name)) return it;
    return state.timers.end();
}

int AddHandler(Call& call) {
    TimerState& state = StateOf(call.run);
    // Names are stored cut, so a name is compared as it will be stored.
    const std::string_view name = call.Arg(0).substr(0, kMaxTimerName);
    if (FindTimer(state, name) != state.timers.end()) return call.Fail(1, "Timer name already exists.");
    int32_t interval;
    int32_t count = kTimerUnlimited;
    int code;
    if (!call.IntArg(1, interval, code)) return code;
    if (call.Argc() > 2 && !call.IntArg(2, count, code)) return code;
    // The time of adding counts as the last firing, so the first one comes a full interval later.
    state.timers.push_back(Timer{std::string(name), static_cast<uint32_t>(interval), MonotonicNs(), count});
    return call.Succeed();
}

int DeleteHandler(Call& call) {
    TimerState& state = StateOf(call.run);
    // Cut as in timer.add, or a long name would not match its stored form. Deleting an unknown
    // name still succeeds.
    auto it = FindTimer(state, call.Arg(0).substr(0, kMaxTimerName));
    if (it != state.timers.end()) state.timers.erase(it);
    return call.Succeed();
}

const BuiltinEntry kTimerBuiltins[] = {
    {"timer.add", AddHandler, 2, 3, 0},
    {"timer.delete", DeleteHandler, 1, 1, 0},
};

void TimersInit(RunContext& run) {
    run.SetState(ModuleSlot::Timers, std::make_unique<TimerState>());
}

void TimersCleanup(RunContext& run) {
    if (TimerState* state = run.FindState<TimerState>(ModuleSlot::Timers)) state->timers.clear();
}

PELK_MODULE((ModuleDef{ModuleSlot::Timers, kTimerBuiltins, TimersInit, TimersCleanup}));

}  // namespace

Timer* NextTimer(RunContext& run, uint64_t nowNs, int64_t& limitNs) {
    TimerState& state = StateOf(run);
    Timer* candidate = nullptr;
    for (auto it = state.timers.begin(); it != state.timers.end();) {
        if (it->remaining < 1) {
            it = state.timers.erase(it);
            continue;
        }
        const int64_t due = static_cast<int64_t>(it->lastFiredNs + uint64_t{it->interval} * 1000000u - nowNs);
        if (due < limitNs) {
            limitNs = due;
            candidate = &*it;
        }
        ++it;
    }
    return candidate;
}

void MarkTimerFired(Timer& timer, uint64_t nowNs) {
    // Missed periods are not made up. A 50 ms timer due at 100 ms but fired at 130 ms is next due
    // at 180 ms.
    timer.lastFiredNs = nowNs;
    if (timer.remaining != kTimerUnlimited) --timer.remaining;
}

}  // namespace pelk
