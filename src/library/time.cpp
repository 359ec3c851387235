// The time module: the wall clock in local time or UTC, date records and their arithmetic in fixed
// units, the millisecond counters, and sleeps that end when the run is stopped.
#include <cerrno>
#include <cstdint>
#include <string>

#include "library/dates.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// Per-run state, so one run's mode switch or timer start does not affect another's.
struct TimeState : ModuleState {
    bool gmtMode = false;
    ElapsedClock clock;  // started by init
};

// The values serve two purposes: ReadUnit passes them on as indexes into kUnitLength, and
// SleepHandler compares them by identity. Singular and plural spellings share a value.
const KeywordTable kTimeKeywords{
    {"year", kYear},
    {"years", kYear},
    {"month", kMonth},
    {"months", kMonth},
    {"week", kWeek},
    {"weeks", kWeek},
    {"day", kDay},
    {"days", kDay},
    {"hour", kHour},
    {"hours", kHour},
    {"minute", kMinute},
    {"minutes", kMinute},
    {"sec", kSecond},
    {"secs", kSecond},
    {"second", kSecond},
    {"seconds", kSecond},
    {"ms", kMillisecond},
    {"millisecond", kMillisecond},
    {"milliseconds", kMillisecond},
};

TimeState& State(RunContext& run) {
    return run.State<TimeState>(ModuleSlot::Time);
}

int InvalidDate(Call& call, int i) {
    return call.SyntaxError("Invalid datetime parameter '%s'.", call.Arg(i));
}

// Reads record argument i as a point on the file-time scale.
bool ReadPoint(Call& call, int i, int64_t& point, int& code) {
    // The gmt mode is not consulted here, so a record's fields are converted as they stand. On
    // failure code holds the value the handler must return, and point must not be used.
    DateRecord date;
    if (ReadDate(call.run.vars, call.Arg(i), date) && DateToFileTime(date, point)) return true;
    code = InvalidDate(call, i);
    return false;
}

bool ReadUnit(Call& call, int i, int& unit, int& code) {
    // Find gives a negative value for an unknown word, which must not reach kUnitLength as an
    // index.
    unit = kTimeKeywords.Find(call.Arg(i));
    if (unit >= 0) return true;
    code = call.Unrecognized(i);
    return false;
}

bool CurrentDate(RunContext& run, DateRecord& date) {
    return DateFromUnixNs(run, WallClockNow(), date);
}

int GetHandler(Call& call) {
    DateRecord date;
    if (!CurrentDate(call.run, date)) return call.FailSystem(EOVERFLOW);
    WriteDate(call.run.vars, call.Arg(0), date);
    return kContinue;
}

int SetHandler(Call& call) {
    DateRecord date;
    if (!ReadDate(call.run.vars, call.Arg(0), date)) return InvalidDate(call, 0);
    int64_t unixNs;
    // The record is interpreted in the run's current mode, so the same fields set a different
    // instant after time.gmtmode changes it.
    if (!UnixNsFromDate(call.run, date, unixNs)) return call.FailSystem(EINVAL);
    const int error = SetWallClock(unixNs);
    return error ? call.FailSystem(error) : call.Succeed();
}

int StringHandler(Call& call) {
    DateRecord date;
    // A given record is formatted as it stands; only without one is the clock read, in the run's
    // mode.
    if (call.HasArg(0)) {
        if (!ReadDate(call.run.vars, call.Arg(0), date)) return InvalidDate(call, 0);
    } else if (!CurrentDate(call.run, date)) {
        return call.FailSystem(EOVERFLOW);
    }
    call.SetResult(DateText(date));
    return kContinue;
}

int DeltaHandler(Call& call) {
    int code = 0, unit;
    int64_t a, b;
    if (!ReadPoint(call, 0, a, code) || !ReadPoint(call, 1, b, code) || !ReadUnit(call, 2, unit, code))
        return code;
    // Positive when the first record is the later one. Integer division drops the fraction toward
    // zero: one and a half units apart gives 1, or -1 with the records swapped.
    call.SetResultInt((a - b) / kUnitLength[unit]);
    return kContinue;
}

int AdjustHandler(Call& call) {
    int code = 0, unit;
    int32_t amount;
    int64_t point, offset, moved;
    if (!ReadPoint(call, 0, point, code) || !call.IntArg(1, amount, code) || !ReadUnit(call, 2, unit, code))
        return code;
    DateRecord date;
    // The amount is widened before multiplying, and both steps are checked because a large count
    // of a long unit can leave the 64-bit range. The record is written only after all three
    // succeed, so a failed adjustment leaves the script's variable unchanged.
    if (__builtin_mul_overflow(int64_t{amount}, kUnitLength[unit], &offset) ||
        __builtin_add_overflow(point, offset, &moved) || !FileTimeToDate(moved, date))
        return InvalidDate(call, 0);
    WriteDate(call.run.vars, call.Arg(0), date);
    return kContinue;
}

int TicksHandler(Call& call) {
    // Keeps the low 31 bits, so the result is never negative and restarts from 0 after 2147483647,
    // about every 24.8 days. A count of 0x80000005 gives 5.
    call.SetResultInt(static_cast<int64_t>(TickMs() & 0x7FFFFFFFu));
    return kContinue;
}

int TimerHandler(Call& call) {
    call.SetResultFloat(ElapsedMs(call.run));
    return kContinue;
}

int SleepHandler(Call& call) {
    int code = 0;
    int32_t amount;
    if (!call.IntArg(0, amount, code)) return code;
    uint32_t factor = 1;
    if (call.HasArg(1)) {
        const int unit = kTimeKeywords.Find(call.Arg(1));
        // An unknown word and a unit longer than a second are refused alike.
        if (unit != kSecond && unit != kMillisecond) return call.Unrecognized(1);
        // Milliseconds are the default, so 2 with "secs" waits 2000 ms.
        if (unit == kSecond) factor = 1000;
    }
    // Taken as unsigned: -1 ms waits until the run is stopped.
    const uint32_t ms = static_cast<uint32_t>(amount) * factor;
    return AbortableSleep(call.run.startup.abortEvent, ms) ? kAborted : kContinue;
}

int GmtModeHandler(Call& call) {
    TimeState& state = State(call.run);
    // Read before the change, so a script can keep the result and restore the mode later. Without
    // an argument the call only queries.
    const bool previous = state.gmtMode;
    if (call.HasArg(0)) state.gmtMode = !IsFalse(call.Arg(0));
    call.SetResultBool(previous);
    return kContinue;
}

const BuiltinEntry kTimeBuiltins[] = {
    {"time.get", GetHandler, 1, 1, 0},       {"time.set", SetHandler, 1, 1, 0},
    {"time.string", StringHandler, 0, 1, 0}, {"time.delta", DeltaHandler, 3, 3, 0},
    {"time.adjust", AdjustHandler, 3, 3, 0}, {"time.ticks", TicksHandler, 0, 0, 0},
    {"time.timer", TimerHandler, 0, 0, 0},   {"time.sleep", SleepHandler, 1, 2, 0},
    {"sleep", SleepHandler, 1, 2, 0},        {"time.gmtmode", GmtModeHandler, 0, 1, 0},
};

// State() relies on this having run. Creating the state also fixes the zero point of time.timer.
void TimeInit(RunContext& run) {
    run.SetState(ModuleSlot::Time, std::make_unique<TimeState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Time, kTimeBuiltins, TimeInit}));

}  // namespace

bool GmtMode(RunContext& run) {
    // FindState can give null where State() expects the module to be set up; the answer is then
    // local time, the same as the initial mode.
    const TimeState* state = run.FindState<TimeState>(ModuleSlot::Time);
    return state && state->gmtMode;
}

bool DateFromUnixNs(RunContext& run, int64_t unixNs, DateRecord& date) {
    // The argument types select the overload that takes the mode as a flag, so this does not call
    // itself.
    return DateFromUnixNs(unixNs, GmtMode(run), date);
}

bool UnixNsFromDate(RunContext& run, const DateRecord& date, int64_t& unixNs) {
    return UnixNsFromDate(date, GmtMode(run), unixNs);
}

double ElapsedMs(RunContext& run) {
    const TimeState* state = run.FindState<TimeState>(ModuleSlot::Time);
    // Without module state there is no starting point, and the elapsed time is reported as zero.
    return state ? state->clock.ElapsedMs() : 0.0;
}

}  // namespace pelk
