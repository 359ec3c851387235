#pragma once
// A run ready for compiling: every module initialised, plus stand-in rows for the builtins the
// compiler emits by name whose modules are not part of this test (they only compile, never run).
#include <string>

#include "compiler/compiler.h"
#include "compiler/listing.h"
#include "support/test_run.h"

namespace pelk::test {

class CompileRun : public TestRun {
  public:
    explicit CompileRun(bool debugging = false);
    // Compiles the text as file test.plk: 0, or 2 with the message in errorText().
    int Compile(const std::string& text);
    // The listing with plain line feeds.
    std::string Listing();
};

}  // namespace pelk::test
