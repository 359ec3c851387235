#pragma once
// The language's arithmetic: infix expressions over 32-bit integers or doubles, by the shunting-yard
// conversion and a stack evaluation. Allocates nothing; the stacks live in the caller's frame.
#include <cstdint>
#include <string_view>
#include <vector>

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

// An integer expression compiled once with references among its operands, for texts such as
// "%a% * 3 + %b%" evaluated again and again with other values. In the template text each reference
// is kReferenceMark followed by the byte 0x80 + its index, the references numbered in order.
inline constexpr char kReferenceMark = '\x01';
struct IntTemplate {
    struct Step {
        int code;
        int32_t value;
    };
    std::vector<Step> steps;            // postfix order
    std::vector<bool> negativeAllowed;  // per reference: a negative value reads as the same number
};
// False when the text is no integer expression, or a reference would not read as one number token.
bool CompileIntTemplate(std::string_view text, IntTemplate& out);
// EvaluateInt of the text with the references' values put in, for values written as plain decimals
// (negative ones only where negativeAllowed) other than INT32_MIN.
int EvaluateIntTemplate(const IntTemplate& compiled, const int32_t* references, int32_t& out);

// The integer of a double truncated toward zero, or false when it lies outside the 32-bit range (or
// is not a number).
bool TruncateToInt(double value, int32_t& out);

}  // namespace pelk
