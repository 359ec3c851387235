#pragma once
// A run for unit tests: the modules initialised, builtins invoked directly or as a small program built
// from rows, without the compiler.
#include <memory>
#include <string>
#include <vector>

#include "runtime/run.h"

namespace pelk::test {

class TestRun {
public:
    TestRun();
    ~TestRun();
    Run& run() { return *run_; }
    VarStore& vars() { return run_->vars; }
    const std::string& result() const { return run_->Result(); }
    const std::string& errorText() const { return run_->error.text; }

    // Executes one call of the builtin as if it stood in a script (arguments expanded as the
    // interpreter would); returns the handler's termination code.
    int Invoke(const std::string& builtin, std::vector<std::string> args = {});

    // Appends a row: the builtin's name, then its arguments (fails the test when the name is unknown).
    TestRun& Add(const std::string& builtin, std::vector<std::string> args = {});
    // Runs the rows from the first; returns the termination code.
    int Execute();

private:
    Startup startup_;
    std::unique_ptr<Run> run_;
    const std::string* file_;
};

}  // namespace pelk::test
