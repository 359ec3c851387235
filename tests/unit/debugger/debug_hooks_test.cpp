#include "runtime/debug_hooks.h"

#include <gtest/gtest.h>

#include "platform/event.h"
#include "runtime/program.h"
#include "support/test_run.h"

namespace pelk {
namespace {

// Records what the interpreter tells a debugger; each pause is ended by the abort request, so the
// paused instruction never runs.
class FakeDebugger final : public DebugHooks {
  public:
    explicit FakeDebugger(Startup& startup) : startup_(startup) {}
    void Status(std::string_view text) override { log.push_back("status " + std::string(text)); }
    void Trace(std::string_view text) override {
        log.push_back("trace " + std::string(text));
        if (!text.empty()) StopRun(startup_, true);
    }
    void SourceFile(std::string_view) override {}
    void SourceLine(int line) override { log.push_back("line " + std::to_string(line)); }
    void RunEnded() override {}
    Event& StepEvent() override { return step; }
    void PauseBegins() override { log.push_back("pause"); }
    void PauseEnds() override { log.push_back("resume"); }

    std::vector<std::string> log;
    Event step{Event::Reset::Auto};

  private:
    Startup& startup_;
};

TEST(DebugHooks, PausedTraceHidesPasswordsAndTheAbortEndsThePause) {
    test::TestRun t;
    FakeDebugger fake(t.run().startup);
    t.run().debugger = &fake;
    t.run().startup.runFlags.fetch_or(kRunDebugging | kRunStepping);
    t.run().SetVar("who", "admin");
    t.Add("ftp.connect", {"example.org", "%who%", "hunter2"});
    EXPECT_EQ(t.Execute(), kAborted);
    // The store is released ("pause") before the trace shows the pause to the debugger.
    EXPECT_EQ(fake.log, (std::vector<std::string>{"line 0", "pause",
                                                  "trace ftp.connect(\"example.org\",\"admin\",\"***\")",
                                                  "resume"}));
    StopRun(t.run().startup, false);
}

}  // namespace
}  // namespace pelk
