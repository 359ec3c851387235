// The events module: the run's queue, event.get and dispatch of every kind to its handler, and the
// event.* builtins.
#include "events/events.h"

#include <cstdio>
#include <iterator>

#include "events/key_names.h"
#include "events/timers.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "runtime/module_table.h"
#include "runtime/run.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// The longest source name kept, in bytes. The handler name is built from the shortened name.
constexpr size_t kMaxInstigator = 63;

// What the module keeps for one run. The two sources are borrowed pointers, null until their
// modules set them, and each use checks for that first.
struct EventsState : ModuleState {
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
    std::string instigator;  // the source of the event being dispatched
    std::string unique;      // its part after the first '#'
    WindowEventSource* windows = nullptr;
    NetEventSource* net = nullptr;

    // Producers may hold the queue longer than this state lives, so it is closed and not merely
    // let go.
    ~EventsState() override { EventQueueClose(*queue); }
};

EventsState& StateOf(RunContext& run) {
    return run.State<EventsState>(ModuleSlot::Events);
}

// Indexed by EventKind. Kinds 0 and 17 have no name because no handler is called for them; a
// window's close and a listener's close share one.
const char* const kKindNames[] = {
    "",      "timer", "close", "mousedown", "mouseup",   "mouseover",  "mouseout", "clicked",
    "key",   "wheel", "drop",  "event",     "mcinotify", "mcisignal",  "about",    "menu",
    "focus", "",      "close", "connect",   "receive",   "disconnect",
};
// Dispatch indexes the table by a record's kind, so a new kind must get its entry here.
static_assert(std::size(kKindNames) == kEventKindLast + 1);

// One table serves different arguments: event.instigator accepts only unique, event.pending and
// event.purge only drop and custom. Each rejects the words of the other.
enum EventsKeyword { kKeywordDrop = 0, kKeywordCustom = 1, kKeywordUnique = 2 };
const KeywordTable kEventsKeywords{
    {"drop", kKeywordDrop}, {"custom", kKeywordCustom}, {"unique", kKeywordUnique}};

// The name is cut before the '#' is looked for, so both strings agree with each other. "door#2#x"
// gives the unique part "2#x".
void SetInstigator(EventsState& state, std::string_view name) {
    state.instigator.assign(name.substr(0, kMaxInstigator));
    size_t hash = state.instigator.find('#');
    state.unique = hash == std::string::npos ? std::string() : state.instigator.substr(hash + 1);
}

// Sources named with '#' share the handler of the part before it.
std::string HandlerName(const EventsState& state, std::string_view kindName) {
    // Without a '#', find returns npos and substr keeps the whole name. Source "door#2" and kind
    // "clicked" give "door.clicked".
    std::string name = state.instigator.substr(0, state.instigator.find('#'));
    name += '.';
    name += kindName;
    return name;
}

// The handler's entry index, or -1; each name is searched once per run and remembered in a hidden
// variable.
int LookupHandler(Run& run, const std::string& handler) {
    const std::string cacheName = "ehandler?" + handler;
    int32_t index;
    // A remembered -1 is an answer too, so a missing handler is not searched for again at each
    // event. Index 0 is a valid entry, which is why callers test for a negative index and not for
    // zero.
    if (const char* cached = run.vars.Get(cacheName); cached && ParseInt(cached, index)) return index;
    int found;
    index = run.FindTarget(nullptr, 0, handler, run.pc, found) ? found : -1;
    run.SetIntVar(cacheName, index);
    return index;
}

// Enters the handler with the parameters already pushed, returning after event.get.
int EnterHandler(Call& call, int index) {
    Run& run = call.Interpreter();
    // The present pc is pushed as the return address and replaced only when that worked. On
    // overflow the parameters are cleared, since the call they were meant for does not take place.
    if (!run.CallPush(run.pc)) {
        run.ParamClear();
        return call.RuntimeError("Call stack overflow.");
    }
    run.pc = index;
    return kContinue;
}

// Looks the handler up and enters it with the given texts; kContinue with nothing done when the
// script has no such function.
int CallHandler(Call& call, const std::string& handler, std::initializer_list<std::string_view> params) {
    // The lookup comes before ParamClear, so an event without a handler leaves the run's
    // parameters as they were.
    int index = LookupHandler(call.Interpreter(), handler);
    if (index < 0) return kContinue;
    call.run.ParamClear();
    for (std::string_view p : params) call.run.ParamPush(p);
    return EnterHandler(call, index);
}

// Records hold unsigned words; reading them as signed gives a negative value, such as a coordinate
// left of the origin, its minus sign back.
std::string Decimal(uintptr_t word) {
    return FormatInt(static_cast<intptr_t>(word));
}

std::string LowerHex(uint64_t value) {
    // Room for the 16 digits of a 64-bit value and the final NUL.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    return buffer;
}

// The flag is compared as a whole value, so a combination such as 3 gives "unknown".
const char* NotifyText(uintptr_t flag) {
    switch (flag) {
        case 1:
            return "successful";
        case 2:
            return "superseded";
        case 4:
            return "aborted";
        case 8:
            return "failure";
    }
    return "unknown";
}

// Names the source of a record from the producing module; false when it is gone or unknown.
bool NameSource(EventsState& state, const EventRecord& r) {
    std::string name;
    bool known = false;
    // The word that identifies the source depends on the kind: window for window events, item for
    // pane events, and a for listeners and sessions. Queued events and signals have no source to
    // look up and end in the default case.
    switch (r.kind) {
        case kEventClose:
        case kEventDrop:
        case kEventMciNotify:
        case kEventMciSignal:
        case kEventAbout:
        case kEventMenu:
        case kEventFocus:
            known = state.windows && state.windows->WindowName(r.window, name);
            break;
        case kEventMouseDown:
        case kEventMouseUp:
        case kEventMouseOver:
        case kEventMouseOut:
        case kEventClicked:
        case kEventKey:
        case kEventWheel:
            known = state.windows && state.windows->PaneName(r.item, name);
            break;
        case kEventListenerClose:
            known = state.net && state.net->ListenerName(r.a, name);
            break;
        case kEventConnect:
        case kEventReceive:
        case kEventDisconnect:
            known = state.net && state.net->SessionListenerName(r.a, name);
            break;
        default:
            break;
    }
    // An unknown source leaves the instigator of the previous event in place, so HandlerName may
    // be used only when this returned true or SetInstigator was called.
    if (known) SetInstigator(state, name);
    return known;
}

int DispatchKey(Call& call, EventsState& state, const EventRecord& r) {
    // The handler gets the key's name, its character, the key code and the character code, both
    // codes in hex. A key without a row still reaches it, with two empty texts, its code and "0".
    const KeyName* row = FindKeyName(static_cast<uint32_t>(r.a));
    const std::string character = row ? std::string(1, static_cast<char>(row->character)) : std::string();
    return CallHandler(call, HandlerName(state, "key"),
                       {row ? std::string_view(row->name) : std::string_view(), character,
                        LowerHex(static_cast<uint32_t>(r.a)), LowerHex(row ? row->character : 0)});
}

int DispatchMenu(Call& call, EventsState& state, const EventRecord& r) {
    std::string item;
    if (!state.windows || !state.windows->MenuItemName(r.item, item)) return kContinue;
    // A handler named after the item goes first and gets no parameters; otherwise the window's
    // general one gets the item's name. For item "save" of window "main" that is main.save, then
    // main.menu.
    int index = LookupHandler(call.Interpreter(), HandlerName(state, item));
    if (index >= 0) {
        call.run.ParamClear();
        return EnterHandler(call, index);
    }
    return CallHandler(call, HandlerName(state, "menu"), {item});
}

int DispatchAbout(Call& call, EventsState& state, bool named) {
    // A handler of the script replaces the built-in box. A window without a known name cannot have
    // one, so it goes straight to the box, which a quiet run does not show.
    int index = named ? LookupHandler(call.Interpreter(), HandlerName(state, "about")) : -1;
    if (index >= 0) {
        call.run.ParamClear();
        return EnterHandler(call, index);
    }
    if (state.windows && !call.run.error.quiet) {
        const Startup& s = call.run.startup;
        state.windows->ShowAbout(FileNamePart(s.embedded ? s.packageName : call.run.scriptFullPath),
                                 kAboutText);
    }
    return kContinue;
}

// The caller has checked that state.net is set.
int DispatchNet(Call& call, EventsState& state, const EventRecord& r, bool named) {
    NetEventSource& net = *state.net;
    const std::string handle = FormatPtr(net.SessionHandle(r.a));
    // The source is told of a connect or disconnect even when the listener has no name and thus no
    // handler can be called. The handle text was made before that, so it does not depend on what a
    // disconnect does to the session.
    if (r.kind == kEventConnect) net.SessionConnected(r.a);
    if (r.kind == kEventDisconnect) net.SessionDisconnected(r.a);
    if (!named) return kContinue;
    const std::string kind = kKindNames[r.kind];
    // SessionReceived is an argument and so is called before the handler is looked up, also when
    // the script has none.
    if (r.kind == kEventReceive)
        return CallHandler(call, HandlerName(state, kind), {handle, net.SessionReceived(r.a)});
    return CallHandler(call, HandlerName(state, kind), {handle});
}

// Turns a taken record into a call of its handler; returns the termination code of event.get.
int Dispatch(Call& call, EventsState& state, EventRecord& r) {
    // This comes first because it sets the instigator from which HandlerName builds the names
    // below.
    const bool named = NameSource(state, r);
    const std::string_view kind = r.kind <= kEventKindLast ? kKindNames[r.kind] : "";
    int code = kContinue;
    switch (r.kind) {
        case kEventClose:
            // A window's close that no handler takes ends event.get with kNormalEnd; a listener's
            // close without a handler is merely passed over.
            if (!named) return kNormalEnd;
            if (int index = LookupHandler(call.Interpreter(), HandlerName(state, kind)); index >= 0) {
                call.run.ParamClear();
                return EnterHandler(call, index);
            }
            return kNormalEnd;
        case kEventMouseDown:
        case kEventMouseUp:
        case kEventMouseOver:
        case kEventMouseOut:
        case kEventClicked:
            return named ? CallHandler(call, HandlerName(state, kind), {Decimal(r.a), Decimal(r.b)})
                         : kContinue;
        case kEventKey:
            return named ? DispatchKey(call, state, r) : kContinue;
        case kEventWheel:
            return named ? CallHandler(call, HandlerName(state, kind), {Decimal(r.a)}) : kContinue;
        case kEventDrop:
            // The parameter refers to the record's text, so the payload is released only after the
            // call, and also when no handler was called.
            if (named) code = CallHandler(call, HandlerName(state, kind), {EventTextOf(r)});
            EventReleasePayload(r);
            return code;
        case kEventQueued: {
            const EventText& text = EventTextOf(r);
            const size_t nul = text.find('\0');
            SetInstigator(state, "event");
            // The text is split at its first NUL: "save", NUL, "x=1" calls event.save with "x=1".
            // Without a NUL the whole text is the name and the data is empty, as the second substr
            // then starts at the text's size.
            code = CallHandler(
                call, HandlerName(state, std::string_view(text).substr(0, nul)),
                {std::string_view(text).substr(nul == std::string::npos ? text.size() : nul + 1)});
            // This frees the string that text refers to, so nothing may use it afterwards.
            EventReleasePayload(r);
            return code;
        }
        case kEventMciNotify:
            return named ? CallHandler(call, HandlerName(state, kind), {NotifyText(r.a)}) : kContinue;
        case kEventMciSignal:
            return named ? CallHandler(call, HandlerName(state, kind), {Decimal(r.a)}) : kContinue;
        case kEventAbout:
            return DispatchAbout(call, state, named);
        case kEventMenu:
            return named ? DispatchMenu(call, state, r) : kContinue;
        case kEventFocus:
            return named ? CallHandler(call, HandlerName(state, kind), {r.a ? "true" : "false"}) : kContinue;
        case kEventSignal:
            // The signal stands behind the record it belongs to, so a later event.get reaches it.
            // When the net source answers that it has taken the session over, the signal is freed
            // without being set; otherwise the release sets it and the waiting producer goes on.
            if (r.b != 0 && state.net && state.net->SessionHandled(r.b)) {
                EventForgetSignal(r);
                return kContinue;
            }
            EventReleasePayload(r);
            return kContinue;
        case kEventListenerClose:
            return named ? CallHandler(call, HandlerName(state, kind), {}) : kContinue;
        case kEventConnect:
        case kEventReceive:
        case kEventDisconnect:
            // DispatchNet uses the net source without a check of its own.
            return state.net ? DispatchNet(call, state, r, named) : kContinue;
        // Cancelled records end here: event.get returns to the script without having called a
        // handler. Timers are not dispatched here either, but by FireTimer.
        default:
            return kContinue;
    }
}

int FireTimer(Call& call, EventsState& state, Timer& timer) {
    SetInstigator(state, "timer");
    // The handler name holds the timer's own name, as in timer.tick, while the instigator is just
    // "timer".
    const std::string handler = "timer." + timer.name;
    int index = LookupHandler(call.Interpreter(), handler);
    // The timer is marked also when the script has no handler for it, and before the handler runs,
    // so the time the handler takes does not count towards the mark.
    MarkTimerFired(timer, MonotonicNs());
    if (index < 0) return kContinue;
    call.run.ParamClear();
    return EnterHandler(call, index);
}

// Waits for the queue or the abort event until deadlineNs (kNoLimitNs: without limit): 0 abort,
// 1 an event, -1 time-out. Rounds each wait up and waits again when woken early, so a timer never
// fires before it is due.
int WaitForEvent(RunContext& run, EventsState& state, uint64_t startNs, int64_t limitNs) {
    Event& abort = run.startup.abortEvent;
    Event& available = EventWaitHandle(*state.queue);
    if (limitNs == kNoLimitNs) return WaitAny({&abort, &available}, kWaitForever);
    // The deadline counts from the time the caller read, not from the start of the wait, so work
    // done in between does not lengthen it. A negative limit means no wait.
    const uint64_t deadline = startNs + static_cast<uint64_t>(limitNs < 0 ? 0 : limitNs);
    for (;;) {
        const uint64_t now = MonotonicNs();
        // Rounded up to whole milliseconds: 1,500,000 ns left make a wait of 2 ms. The test
        // against the deadline also keeps the unsigned subtraction from wrapping.
        const int64_t ms = now >= deadline ? 0 : static_cast<int64_t>((deadline - now + 999999) / 1000000);
        int which = WaitAny({&abort, &available}, ms);
        if (which != -1 || MonotonicNs() >= deadline) return which;
    }
}

// A kind beyond the last known one is passed over before it can change the instigator.
int DispatchTaken(Call& call, EventsState& state, EventRecord& record) {
    return record.kind > kEventKindLast ? kContinue : Dispatch(call, state, record);
}

int GetHandler(Call& call) {
    RunContext& run = call.run;
    EventsState& state = StateOf(run);
    int64_t limitNs = kNoLimitNs;
    if (call.Argc() > 0) {
        int32_t timeout;
        int code;
        if (!call.IntArg(0, timeout, code)) return code;
        // Widened before the multiplication, as a 32-bit product would overflow from 2,148 ms on.
        limitNs = static_cast<int64_t>(timeout) * 1000000;
    }
    const uint64_t now = MonotonicNs();
    Timer* candidate = NextTimer(run, now, limitNs);
    // A busy server has its next event waiting: take it without a wait (a poll) first. A stop
    // request still wins, as it would in the wait.
    if ((run.startup.runFlags.load(std::memory_order_relaxed) & kRunAbort) == 0) {
        EventRecord record;
        // Pending events thus go before a due timer, which gets its turn when the wait below ends
        // without an event.
        if (EventTake(*state.queue, record)) return DispatchTaken(call, state, record);
    }
    switch (WaitForEvent(run, state, now, limitNs)) {
        case 0:  // a stop request: the run ends as stopped, with the shell's status for it
            return kAborted;
        case 1: {
            EventRecord record;
            // The queue is shared with other threads, so the record may be gone between the wait
            // and the take; event.get then returns with nothing done.
            return EventTake(*state.queue, record) ? DispatchTaken(call, state, record) : kContinue;
        }
        default:
            // A time-out is either the timer falling due or the script's own limit; without a
            // candidate only the latter is left, and no handler is called.
            return candidate ? FireTimer(call, state, *candidate) : kContinue;
    }
}

int AvailableHandler(Call& call) {
    call.SetResultBool(EventPending(*StateOf(call.run).queue));
    return kContinue;
}

int QueueHandler(Call& call) {
    // The result can be left unused: the queue owns the text from here on, also when it drops the
    // record, so there is nothing to free.
    EventPost(*StateOf(call.run).queue,
              EventRecord{kEventQueued, 0, 0, NewEventText(call.Arg(0), call.Arg(1)), 0});
    return kContinue;
}

int InstigatorHandler(Call& call) {
    EventsState& state = StateOf(call.run);
    if (call.Argc() == 0) {
        call.SetResult(state.instigator);
        return kContinue;
    }
    // For the source "door#2" the plain call gives "door#2" and the one with unique gives "2".
    if (kEventsKeywords.Find(call.Arg(0)) != kKeywordUnique) return call.Unrecognized(0);
    call.SetResult(state.unique);
    return kContinue;
}

// The kind an optional drop/custom argument selects (-1: every kind), or false after reporting.
bool KindArgument(Call& call, intptr_t& kind, int& code) {
    kind = -1;
    if (call.Argc() == 0) return true;
    switch (kEventsKeywords.Find(call.Arg(0))) {
        case kKeywordDrop:
            kind = kEventDrop;
            return true;
        case kKeywordCustom:
            kind = kEventQueued;
            return true;
        default:
            code = call.Unrecognized(0);
            return false;
    }
}

int PendingHandler(Call& call) {
    intptr_t kind;
    int code;
    if (!KindArgument(call, kind, code)) return code;
    call.SetResultInt(static_cast<int64_t>(EventCount(*StateOf(call.run).queue, kind)));
    return kContinue;
}

int PurgeHandler(Call& call) {
    intptr_t kind;
    int code;
    if (!KindArgument(call, kind, code)) return code;
    // Purged records stay in the queue as kind 0. Until they are taken, event.pending without an
    // argument still counts them, and each uses up one event.get. Without an argument signals are
    // cancelled too, which sets them and wakes their producers.
    EventCancel(*StateOf(call.run).queue, kind, 0, 0);
    return kContinue;
}

const BuiltinEntry kEventsBuiltins[] = {
    {"event.available", AvailableHandler, 0, 0, 0},   {"event.get", GetHandler, 0, 1, 0},
    {"event.instigator", InstigatorHandler, 0, 1, 0}, {"event.pending", PendingHandler, 0, 1, 0},
    {"event.purge", PurgeHandler, 0, 1, 0},           {"event.queue", QueueHandler, 2, 2, 0},
};

void EventsInit(RunContext& run) {
    run.SetState(ModuleSlot::Events, std::make_unique<EventsState>());
}

void EventsCleanup(RunContext& run) {
    // Asks with FindState and tests for null, so a run that has no events state passes through
    // here unharmed. The destructor closes the queue as well.
    if (EventsState* state = run.FindState<EventsState>(ModuleSlot::Events)) EventQueueClose(*state->queue);
}

PELK_MODULE((ModuleDef{ModuleSlot::Events, kEventsBuiltins, EventsInit, EventsCleanup}));

}  // namespace

std::shared_ptr<EventQueue> EventQueueOf(RunContext& run) {
    // Hands out a share in the queue, which keeps it alive for the holder after the state is gone.
    return StateOf(run).queue;
}

// The source is not owned. It must stay alive while it is set, since dispatch calls it; null takes
// it away, and window events then find no name.
void SetWindowEventSource(RunContext& run, WindowEventSource* source) {
    StateOf(run).windows = source;
}

// As for windows: borrowed, and null makes connect, receive and disconnect records pass without
// effect.
void SetNetEventSource(RunContext& run, NetEventSource* source) {
    StateOf(run).net = source;
}

}  // namespace pelk
