// Dispatch of queued records to script functions. Windows and sessions are stood in for by fake
// sources, and the records are posted directly as their producers will post them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "events/events.h"
#include "events/key_names.h"
#include "runtime/values.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;

// The values only have to differ from each other: the fakes below look them up as keys and nothing
// dereferences them.
constexpr uintptr_t kMainWindow = 0x1000;
constexpr uintptr_t kOkPane = 0x2000;
constexpr uintptr_t kSaveItem = 0x3000;
constexpr uintptr_t kListener = 0x4000;
constexpr uintptr_t kSession = 0x5000;

// Carries a signed number in an unsigned record word. The bits survive the cast, so Word(-4) comes
// back as "-4" in the handler's parameter.
uintptr_t Word(intptr_t value) {
    return static_cast<uintptr_t>(value);
}

// Answers the dispatcher's questions about names from plain maps. A key that is not in a map makes
// the lookup return false, which is how a test stands for a window or pane that has gone. About
// boxes are collected instead of shown.
struct FakeWindows : WindowEventSource {
    std::map<uintptr_t, std::string> windows{{kMainWindow, "main"}};
    std::map<uintptr_t, std::string> panes{{kOkPane, "ok"}, {0x2001, "btn#ok"}, {0x2002, "btn#cancel"}};
    std::map<uintptr_t, std::string> items{{kSaveItem, "save"}};
    std::vector<std::pair<std::string, std::string>> aboutBoxes;

    // On a miss the name is left as it was, so only the return value tells whether it is valid.
    static bool Name(const std::map<uintptr_t, std::string>& names, uintptr_t key, std::string& name) {
        auto it = names.find(key);
        if (it == names.end()) return false;
        name = it->second;
        return true;
    }
    bool WindowName(uintptr_t w, std::string& name) override { return Name(windows, w, name); }
    bool PaneName(uintptr_t p, std::string& name) override { return Name(panes, p, name); }
    bool MenuItemName(uintptr_t i, std::string& name) override { return Name(items, i, name); }
    void ShowAbout(std::string_view title, std::string_view text) override {
        aboutBoxes.emplace_back(std::string(title), std::string(text));
    }
};

// Knows one listener and one session, both under the name "lst", and logs connects and disconnects
// in the order they arrive. The name is filled in even when the answer is false, so a caller has
// to go by the return value.
struct FakeNet : NetEventSource {
    std::vector<std::string> calls;
    bool ListenerName(uintptr_t l, std::string& name) override {
        name = "lst";
        return l == kListener;
    }
    bool SessionListenerName(uintptr_t s, std::string& name) override {
        name = "lst";
        return s == kSession;
    }
    // Differs from the record's own value on purpose: a handler given 0x5001 shows that the handle
    // was asked for, where 0x5000 would be the raw record word.
    uintptr_t SessionHandle(uintptr_t s) override { return s + 1; }
    void SessionConnected(uintptr_t) override { calls.push_back("connected"); }
    std::string SessionReceived(uintptr_t) override { return "hello"; }
    void SessionDisconnected(uintptr_t) override { calls.push_back("disconnected"); }
    bool SessionHandled(uintptr_t) override { return false; }
};

// Gives each test a run with both fake sources registered. A test posts records or queues events,
// builds a script from entries and executes it, or invokes a builtin directly, and then reads the
// script's variables. Handlers are added after a halt, so the main script cannot fall through into
// them.
class Dispatch : public ::testing::Test {
  protected:
    Dispatch() {
        SetWindowEventSource(t.run(), &windows);
        SetNetEventSource(t.run(), &net);
    }
    // The sources are taken back while the run and the fakes are both still alive, since members
    // are destroyed only after this body.
    ~Dispatch() override {
        SetWindowEventSource(t.run(), nullptr);
        SetNetEventSource(t.run(), nullptr);
    }
    EventQueue& queue() { return *EventQueueOf(t.run()); }
    // A failed ASSERT returns from Post only, so the test goes on, marked as failed.
    void Post(EventRecord r) { ASSERT_TRUE(EventPost(queue(), r)); }
    // Maps a variable that was never set to a visible text, so a test can check for its absence
    // with an ordinary string comparison.
    std::string Var(const std::string& name) {
        const char* v = t.vars().Get(name);
        return v ? v : "<undefined>";
    }

    // A function that records its name and its parameters in got1..gotN.
    void AddRecorder(const std::string& handler, size_t params) {
        // With two parameters the entry reads handler, p1, p2, and the assignments copy %p1% to
        // got1 and %p2% to got2. With none, only "handled" is set, which is enough to show that
        // the function ran.
        std::vector<std::string> entry{handler};
        for (size_t k = 1; k <= params; ++k) entry.push_back("p" + std::to_string(k));
        t.Add("_entrypt_", entry);
        for (size_t k = 1; k <= params; ++k)
            t.Add("_assign_", {"got" + std::to_string(k), "%p" + std::to_string(k) + "%"});
        t.Add("_assign_", {"handled", handler});
        t.Add("return");
    }

    // The fakes are declared before the run and so are destroyed after it.
    FakeWindows windows;
    FakeNet net;
    TestRun t;
};

TEST_F(Dispatch, EveryKindReachesItsHandlerWithItsParameters) {
    // One record, the handler it should reach and the texts that handler should receive, in order.
    struct Case {
        EventRecord record;
        const char* handler;
        std::vector<std::string> params;
    };
    // The session events should pass the handle the source returns, not the session value in the
    // record.
    const auto ptr = FormatPtr(kSession + 1);
    // A key handler receives the key's name, its character, the key code and the character code,
    // both codes in hexadecimal. Code 0x41 gives "a", "a", "41", "61"; with shift it gives "A",
    // "A", "100041", "41". Escape has a name but only the character 1, and ctrl with 0x41 has
    // neither, so its name and character are empty and the last code is 0.
    const Case cases[] = {
        {{kEventMouseDown, kMainWindow, kOkPane, 3, Word(-4)}, "ok.mousedown", {"3", "-4"}},
        {{kEventMouseUp, kMainWindow, kOkPane, 5, 6}, "ok.mouseup", {"5", "6"}},
        {{kEventMouseOver, kMainWindow, kOkPane, 0, 0}, "ok.mouseover", {"0", "0"}},
        {{kEventMouseOut, kMainWindow, kOkPane, 7, 8}, "ok.mouseout", {"7", "8"}},
        {{kEventClicked, kMainWindow, kOkPane, 9, 10}, "ok.clicked", {"9", "10"}},
        {{kEventKey, kMainWindow, kOkPane, 0x41, 0}, "ok.key", {"a", "a", "41", "61"}},
        {{kEventKey, kMainWindow, kOkPane, kKeyShift | 0x41, 0}, "ok.key", {"A", "A", "100041", "41"}},
        {{kEventKey, kMainWindow, kOkPane, kKeyShift | 0x31, 0}, "ok.key", {"!", "!", "100031", "21"}},
        {{kEventKey, kMainWindow, kOkPane, 0x6A, 0}, "ok.key", {"*", "*", "6a", "2a"}},
        {{kEventKey, kMainWindow, kOkPane, 0x1B, 0}, "ok.key", {"esc", "\x01", "1b", "1"}},
        {{kEventKey, kMainWindow, kOkPane, kKeyShift | 0x20, 0}, "ok.key", {"space", " ", "100020", "20"}},
        {{kEventKey, kMainWindow, kOkPane, kKeyCtrl | 0x41, 0}, "ok.key", {"", "", "10000041", "0"}},
        {{kEventWheel, kMainWindow, kOkPane, Word(-120), 0}, "ok.wheel", {"-120"}},
        {{kEventDrop, kMainWindow, 0, NewEventText("/tmp/x y.txt"), 0}, "main.drop", {"/tmp/x y.txt"}},
        {{kEventQueued, 0, 0, NewEventText("ping", "42"), 0}, "event.ping", {"42"}},
        {{kEventMciNotify, kMainWindow, 0, 4, 0}, "main.mcinotify", {"aborted"}},
        {{kEventMciNotify, kMainWindow, 0, 3, 0}, "main.mcinotify", {"unknown"}},
        {{kEventMciSignal, kMainWindow, 0, 17, 0}, "main.mcisignal", {"17"}},
        {{kEventAbout, kMainWindow, 0, 0, 0}, "main.about", {}},
        {{kEventFocus, kMainWindow, 0, 1, 0}, "main.focus", {"true"}},
        {{kEventFocus, kMainWindow, 0, 0, 0}, "main.focus", {"false"}},
        {{kEventClose, kMainWindow, 0, 0, 0}, "main.close", {}},
        {{kEventMenu, kMainWindow, kSaveItem, 0, 0}, "main.save", {}},
        {{kEventListenerClose, 0, 0, kListener, 0}, "lst.close", {}},
        {{kEventConnect, 0, 0, kSession, 0}, "lst.connect", {ptr}},
        {{kEventReceive, 0, 0, kSession, 0}, "lst.receive", {ptr, "hello"}},
        {{kEventDisconnect, 0, 0, kSession, 0}, "lst.disconnect", {ptr}},
    };
    for (const Case& c : cases) {
        // A new run for each case keeps variables and remembered handlers from one case out of the
        // next. Several cases share a handler name, so a leftover "handled" would hide a failure.
        TestRun run;
        SetWindowEventSource(run.run(), &windows);
        SetNetEventSource(run.run(), &net);
        ASSERT_TRUE(EventPost(*EventQueueOf(run.run()), c.record));
        // event.get calls the handler, whose return leads back to the entry after event.get.
        // Setting "after" there proves that the script resumed, and the halt ends it before the
        // function's own entries.
        run.Add("event.get", {"0"}).Add("_assign_", {"after", "1"}).Add("halt");
        std::vector<std::string> entry{c.handler};
        for (size_t k = 1; k <= c.params.size(); ++k) entry.push_back("p" + std::to_string(k));
        run.Add("_entrypt_", entry);
        for (size_t k = 1; k <= c.params.size(); ++k)
            run.Add("_assign_", {"got" + std::to_string(k), "%p" + std::to_string(k) + "%"});
        run.Add("_assign_", {"handled", c.handler}).Add("return");

        EXPECT_EQ(run.Execute(), kNormalEnd) << c.handler << ": " << run.errorText();
        const char* handled = run.vars().Get("handled");
        EXPECT_STREQ(handled ? handled : "<none>", c.handler);
        for (size_t k = 1; k <= c.params.size(); ++k) {
            const char* got = run.vars().Get("got" + std::to_string(k));
            EXPECT_EQ(got ? got : "<undefined>", c.params[k - 1]) << c.handler << " parameter " << k;
        }
        EXPECT_NE(run.vars().Get("after"), nullptr) << c.handler << ": the script goes on after event.get";
        // The run ends with this iteration while the fakes live on, so the registration is undone
        // here.
        SetWindowEventSource(run.run(), nullptr);
        SetNetEventSource(run.run(), nullptr);
    }
    // The log is shared by all the cases. It shows that the source was told once of the connect
    // and once of the disconnect, in table order.
    EXPECT_EQ(net.calls, (std::vector<std::string>{"connected", "disconnected"}));
}

TEST_F(Dispatch, WithoutAHandlerCloseEndsTheRunAndAboutShowsTheBox) {
    // The queue is first in, first out: the first event.get takes the about record and the second
    // takes the close.
    Post({kEventAbout, kMainWindow, 0, 0, 0});
    Post({kEventClose, kMainWindow, 0, 0, 0});
    t.Add("event.get", {"0"}).Add("_assign_", {"afterAbout", "1"});
    t.Add("event.get", {"0"}).Add("_assign_", {"afterClose", "1"}).Add("halt");
    EXPECT_EQ(t.Execute(), kNormalEnd);
    EXPECT_EQ(Var("afterAbout"), "1");
    EXPECT_EQ(Var("afterClose"), "<undefined>") << "the close event ended the run inside event.get";
    ASSERT_EQ(windows.aboutBoxes.size(), 1u);
    EXPECT_EQ(windows.aboutBoxes[0].second, kAboutText);
}

// There is no main.save function here, so the dispatcher turns to main.menu and passes the item's
// name as its parameter.
TEST_F(Dispatch, AMenuItemWithoutItsOwnHandlerFallsBackToMenu) {
    Post({kEventMenu, kMainWindow, kSaveItem, 0, 0});
    t.Add("event.get", {"0"}).Add("halt");
    AddRecorder("main.menu", 1);
    EXPECT_EQ(t.Execute(), kNormalEnd);
    EXPECT_EQ(Var("handled"), "main.menu");
    EXPECT_EQ(Var("got1"), "save");
}

// The part of a pane name from '#' on is left out of the handler name, so btn#ok and btn#cancel
// both reach btn.clicked. Inside it, event.instigator returns the full name, and with "unique"
// only the part after '#'.
TEST_F(Dispatch, HashNamesShareAHandlerAndInstigatorTellsThemApart) {
    Post({kEventClicked, kMainWindow, 0x2001, 1, 1});
    Post({kEventClicked, kMainWindow, 0x2002, 2, 2});
    t.Add("event.get", {"0"}).Add("event.get", {"0"}).Add("halt");
    t.Add("_entrypt_", {"btn.clicked", "x", "y"});
    // _assignresult_ stores the result of the builtin just before it, so each pair has to stay
    // together.
    t.Add("event.instigator").Add("_assignresult_", {"full"});
    t.Add("event.instigator", {"unique"}).Add("_assignresult_", {"part"});
    // The target name is expanded too. For the first click part is "ok", full is "btn#ok" and x is
    // 1, which sets seen.ok to "btn#ok at 1".
    t.Add("_assign_", {"seen.%part%", "%full% at %x%"}).Add("return");
    EXPECT_EQ(t.Execute(), kNormalEnd) << t.errorText();
    EXPECT_EQ(Var("seen.ok"), "btn#ok at 1");
    EXPECT_EQ(Var("seen.cancel"), "btn#cancel at 2");
}

TEST_F(Dispatch, QueuedEventsReachEventHandlersWithTheirData) {
    t.Add("event.queue", {"ping", "42"}).Add("event.queue", {"nobody", "x"});
    t.Add("event.get", {"0"}).Add("event.get", {"0"}).Add("halt");
    // Script positions count from zero: the two queue calls are 0 and 1, the two gets 2 and 3, the
    // halt 4. This entry is therefore 5, the number expected in the handler cache below. Adding an
    // entry before it changes that number.
    t.Add("_entrypt_", {"event.ping", "data"});
    t.Add("_assign_", {"got", "%data%"})
        .Add("event.instigator")
        .Add("_assignresult_", {"inst"})
        .Add("return");
    EXPECT_EQ(t.Execute(), kNormalEnd) << t.errorText();
    EXPECT_EQ(Var("got"), "42");
    EXPECT_EQ(Var("inst"), "event");
    // Each handler name is looked up once; a missing one is remembered as -1.
    EXPECT_EQ(Var("ehandler?event.ping"), "5");
    EXPECT_EQ(Var("ehandler?event.nobody"), "-1");
}

TEST_F(Dispatch, TheHandlerCacheIsTrusted) {
    // A handler remembered as missing is not searched again, even though the function exists.
    t.vars().Set("ehandler?event.ghost", "-1");
    // The cache entry is set before the event is taken. The function added below would match by
    // name, so an unset "handled" can only come from the remembered -1.
    t.Add("event.queue", {"ghost", "1"}).Add("event.get", {"0"}).Add("halt");
    AddRecorder("event.ghost", 1);
    EXPECT_EQ(t.Execute(), kNormalEnd);
    EXPECT_EQ(Var("handled"), "<undefined>");
}

// The handlers for both pane events exist, so an unset "handled" means the records were dropped
// and not merely left without a function. Four records are posted and five gets run; the last one
// finds the queue empty and returns as its time-out is zero.
TEST_F(Dispatch, RecordsWithoutANameableSourceCancelledOrUnknownAreDropped) {
    Post({kEventClicked, kMainWindow, 0x9999, 1, 1});  // a pane the window module no longer knows
    Post({kEventMouseDown, kMainWindow, kOkPane, 1, 1});
    EventCancel(queue(), kEventMouseDown, 0, 0);
    Post({22, 0, 0, 0, 0});
    // Manual reset keeps the signal set until it is read after the run.
    auto signal = std::make_shared<Event>(Event::Reset::Manual);
    ASSERT_TRUE(EventPostWithSignal(queue(), {kEventReceive, 0, 0, 0x7777, 0}, signal));
    for (int i = 0; i < 5; ++i) t.Add("event.get", {"0"});
    t.Add("halt");
    AddRecorder("ok.clicked", 0);
    AddRecorder("ok.mousedown", 0);
    EXPECT_EQ(t.Execute(), kNormalEnd);
    EXPECT_EQ(Var("handled"), "<undefined>");
    EXPECT_TRUE(signal->IsSet()) << "taking the kind-17 record releases its producer";
    // Dropped records are still taken off the queue, so nothing is left behind to be seen by a
    // later get.
    EXPECT_EQ(EventCount(queue(), -1), 0u);
}

TEST_F(Dispatch, PendingAndPurgeSelectByKeyword) {
    // Invoke calls a builtin directly, without a script, and its answer is read from the run's
    // result.
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(t.Invoke("event.queue", {name, "x"}), kContinue);
    Post({kEventDrop, kMainWindow, 0, NewEventText("/f"), 0});
    auto pending = [&](std::vector<std::string> args) {
        EXPECT_EQ(t.Invoke("event.pending", std::move(args)), kContinue);
        return t.result();
    };
    EXPECT_EQ(pending({}), "4");
    EXPECT_EQ(pending({"custom"}), "3");
    // Keywords match without regard to case: the same record is counted under "DROP" here and
    // "drop" below.
    EXPECT_EQ(pending({"DROP"}), "1");
    ASSERT_EQ(t.Invoke("event.available"), kContinue);
    EXPECT_EQ(t.result(), "1");

    // Purging marks the matching records as cancelled without removing them. The count for
    // "custom" falls from 3 to 0 while the total stays at 4, and the drop record is untouched.
    ASSERT_EQ(t.Invoke("event.purge", {"custom"}), kContinue);
    EXPECT_EQ(pending({"custom"}), "0");
    EXPECT_EQ(pending({"drop"}), "1");
    EXPECT_EQ(pending({}), "4") << "cancelled records stay pending until taken";
    ASSERT_EQ(t.Invoke("event.purge"), kContinue);
    EXPECT_EQ(pending({"drop"}), "0");
    // Each cancelled record makes one event.get return at once.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(t.Invoke("event.get", {"0"}), kContinue);
    // Four gets for four cancelled records: each get takes exactly one, and only then does the
    // total reach 0.
    EXPECT_EQ(pending({}), "0");
    ASSERT_EQ(t.Invoke("event.available"), kContinue);
    EXPECT_EQ(t.result(), "0");
}

TEST_F(Dispatch, MisusedArgumentsAreSyntaxErrors) {
    struct Case {
        const char* builtin;
        std::vector<std::string> args;
        const char* message;
    };
    // Each builtin has its own keywords: "unique" belongs to event.instigator and is refused by
    // event.pending, while "drop" is the other way round.
    const Case cases[] = {
        {"event.get", {"soon"}, "Invalid numeric parameter 'soon'."},
        {"event.pending", {"unique"}, "Unrecognized parameter 'unique'."},
        {"event.purge", {"all"}, "Unrecognized parameter 'all'."},
        {"event.instigator", {"drop"}, "Unrecognized parameter 'drop'."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.Invoke(c.builtin, c.args), kSyntaxError) << c.builtin;
        // Looks for the message inside the error text, which may hold more than the message.
        EXPECT_NE(t.errorText().find(c.message), std::string::npos) << t.errorText();
    }
}

TEST_F(Dispatch, AFullCallStackIsARunTimeError) {
    // Fills the stack to its limit, so the call to the handler finds no room. The event has to
    // have a handler, since without one there would be no call to refuse.
    t.run().callStack.assign(Run::kCallStackLimit, 0);
    t.Add("event.get", {"0"}).Add("halt");
    AddRecorder("event.ping", 1);
    ASSERT_EQ(t.Invoke("event.queue", {"ping", "1"}), kContinue);
    t.run().pc = 0;
    EXPECT_EQ(t.Invoke("event.get", {"0"}), kRuntimeError);
    EXPECT_NE(t.errorText().find("Call stack overflow."), std::string::npos) << t.errorText();
}

TEST_F(Dispatch, AWaitWithATimeOutEndsWithoutAnEvent) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.Invoke("event.get", {"60"}), kContinue);
    // Only the lower bound is checked, because a busy machine may wake the wait late. The steady
    // clock is not moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(Var("handled"), "<undefined>");
}

TEST_F(Dispatch, APostFromAnotherThreadWakesAWaitWithoutLimit) {
    t.Add("event.get").Add("halt");
    AddRecorder("event.late", 1);
    // The producer copies the shared pointer, so the queue stays alive for as long as that thread
    // uses it.
    std::shared_ptr<EventQueue> shared = EventQueueOf(t.run());
    std::thread producer([shared] {
        // The pause lets the main thread reach its wait first. If the post still comes earlier,
        // event.get finds the record in the queue and the test passes all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EventPost(*shared, {kEventQueued, 0, 0, NewEventText("late", "from a thread"), 0});
    });
    EXPECT_EQ(t.Execute(), kNormalEnd);
    producer.join();
    EXPECT_EQ(Var("got1"), "from a thread");
}

TEST_F(Dispatch, AStopRequestEndsAWaitAtOnceAsAStop) {
    // event.get without a time-out would wait for good on an empty queue, so only the abort event
    // can end it. The result is kAborted, which sets a stop apart from a time-out's kContinue.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        t.run().startup.abortEvent.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.Invoke("event.get"), kAborted);
    stopper.join();
    // The bound is far above the 30 ms delay, so a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// FindKeyName returns the first row with the given code, so the order of the rows matters where a
// code occurs twice. Different codes may share a name: 0x69 and 0x39 are both "9".
TEST(KeyNames, TableHas140RowsAndTheFirstMatchWins) {
    EXPECT_EQ(KeyNames().size(), 140u);
    // The printable space row is unreachable behind the named one.
    EXPECT_EQ(FindKeyName(0x20)->name, "space");
    struct Case {
        uint32_t code;
        const char* name;
        int character;
    };
    // The modifiers are part of the code: 0x0D is "enter" with character 13, while the same key
    // with ctrl, 0x1000000D, is "return" with character 10. Shift on 0x36 gives "^".
    const Case cases[] = {
        {0x100009, "backtab", 2}, {0x1000000D, "return", 10}, {0x0D, "enter", 13},  {0x7B, "f12", 30},
        {0xBA, ";", ';'},         {0x1000BA, ":", ':'},       {0x100036, "^", '^'}, {0x1000DE, "\"", '"'},
        {0x69, "9", '9'},         {0x39, "9", '9'},           {0x6F, "/", '/'},     {0x5A, "z", 'z'},
    };
    for (const Case& c : cases) {
        const KeyName* row = FindKeyName(c.code);
        ASSERT_NE(row, nullptr) << std::hex << c.code;
        EXPECT_EQ(row->name, c.name);
        EXPECT_EQ(row->character, c.character);
    }
    // Every printable character has a row under its own name.
    for (int ch = 33; ch <= 126; ++ch) {
        bool found = false;
        for (const KeyName& row : KeyNames()) found |= row.name == std::string(1, static_cast<char>(ch));
        EXPECT_TRUE(found) << static_cast<char>(ch);
    }
}

}  // namespace
}  // namespace pelk
