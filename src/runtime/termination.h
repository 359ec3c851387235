#pragma once

namespace pelk {

// Termination codes of builtins, of the interpreter loop and of a run.
enum Termination : int {
    kContinue = 0,
    kProgramError = 1,
    kCompileError = 2,
    kSyntaxError = 3,
    kRuntimeError = 4,
    kNormalEnd = 5,
    kAborted = 6,
};

}  // namespace pelk
