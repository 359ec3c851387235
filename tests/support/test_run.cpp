/*
 * Builds a run with its modules initialised and drives it in two ways: Add appends rows that
 * Execute then interprets from the first, while Invoke appends one row and calls its handler
 * directly. Both append to the same program, so rows pile up over the object's life.
 */
#include "support/test_run.h"

#include <gtest/gtest.h>

#include "runtime/interpreter.h"

namespace pelk::test {

TestRun::TestRun() {
    startup_.argv = {"test.plk"};
    run_ = std::make_unique<Run>(startup_);
    InitModules(*run_);
    file_ = run_->program.InternFile("test.plk");
}

TestRun::~TestRun() {
    // The modules need the run for their cleanup, so it is destroyed only afterwards.
    CleanupModules(*run_);
    run_.reset();
}

TestRun& TestRun::Add(const std::string& builtin, std::vector<std::string> args) {
    const BuiltinEntry* entry = run_->registry.Find(builtin);
    EXPECT_NE(entry, nullptr) << "unknown builtin " << builtin;
    int line = run_->program.Count() + 1;
    run_->program.Append(entry, std::move(args), file_, line);
    return *this;
}

int TestRun::Execute() {
    run_->pc = 0;
    return pelk::Execute(*run_);
}

int TestRun::Invoke(const std::string& builtin, std::vector<std::string> args) {
    const BuiltinEntry* entry = run_->registry.Find(builtin);
    if (!entry || !entry->handler) {
        ADD_FAILURE() << "no handler for " << builtin;
        return -1;
    }
    Run& run = *run_;
    Instruction& ins = run.program.Append(entry, std::move(args), file_, run.program.Count() + 1);
    // The new row is the last one: as the third row it gets current 2 and pc 3, the row after it.
    run.current = run.program.Count() - 1;
    run.pc = run.current + 1;
    PrepareArguments(run, ins);
    Call call(run, run.current);
    return entry->handler(call);
}

}  // namespace pelk::test
