#pragma once
// The language's arithmetic: infix expressions over 32-bit integers or doubles, by the shunting-yard
// conversion and a stack evaluation. Allocates nothing; the stacks live in the caller's frame.
#include <cstdint>
#include <string_view>

namespace pelk {

enum EvalError : int {
    kEvalOk = 0,
    kEvalBadFormat = 1,     // "Bad expression format."
    kEvalInvalidValue = 2,  // "Invalid numeric value."
    kEvalTooComplex = 3,    // "Expression too complex."
};

// The message of a non-zero evaluator error.
const char* EvalErrorMessage(int code);

// Integer mode: wrapping 32-bit arithmetic; hexadecimal "0x" numbers; the bit operators.
int EvaluateInt(std::string_view text, int32_t& out);
// Float mode: doubles; the bit operators are format errors.
int EvaluateFloat(std::string_view text, double& out);

// The integer of a double truncated toward zero, or false when it lies outside the 32-bit range (or
// is not a number).
bool TruncateToInt(double value, int32_t& out);

}  // namespace pelk
