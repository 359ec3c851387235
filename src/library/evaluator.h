#pragma once
// The language's arithmetic: infix expressions over 32-bit integers or doubles, by the shunting-yard
// conversion and a stack evaluation. Allocates nothing; the stacks live in the caller's frame.
#include <cstdint>
#include <string>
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

// The line under an evaluator error's message that says what to fix: the operand that is no number,
// or a division by zero; empty when there is nothing to add. floatMode as the text was evaluated.
std::string EvalErrorDetail(std::string_view text, bool floatMode, int code);

// Integer mode: wrapping 32-bit arithmetic; hexadecimal "0x" numbers; the bit operators.
int EvaluateInt(std::string_view text, int32_t& out);
// Float mode: doubles; the bit operators are format errors.
int EvaluateFloat(std::string_view text, double& out);

// An integer expression compiled once with references among its operands, for texts such as
// "%a% * 3 + %b%" evaluated again and again with other values. In the template text each reference
// is kReferenceMark followed by the byte 0x80 + its index, the references numbered in order.
inline constexpr char kReferenceMark = '\x01';
struct IntTemplate {
    enum Kind : uint8_t {
        kPushNumber,
        kPushReference,
        kUnary,
        kBinary,
        kBinaryWithNumber,
        kBinaryWithReference
    };
    struct Step {
        Kind kind;
        int code;       // the operator
        int32_t value;  // the number or the reference's index, pushed or taken as the right operand
    };
    std::vector<Step> steps;  // postfix order; the stack's depth is checked when compiling
    int references = 0;
    // A reference followed by binary operators with their right operands only: no stack needed.
    bool chain = false;
    // For a template that is its first reference taken through wrapping operators (+ - * & | ^) in
    // turn, on numbers and further references (%i% + 1, %a% * 3 + %b%): those steps, which a fast path
    // computes inline; none for any other template.
    struct WrapStep {
        char op;
        bool byReference;
        int32_t operand;  // the number, or the reference's index
    };
    static constexpr int kMaxWrapSteps = 4;
    WrapStep wrap[kMaxWrapSteps];
    int wrapSteps = 0;
};
// a op b for the operator of a WrapStep, as the template evaluates it.
inline int32_t ApplyWrapStep(char op, int32_t a, int32_t b) {
    const uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
    switch (op) {
        case '+':
            return static_cast<int32_t>(x + y);
        case '-':
            return static_cast<int32_t>(x - y);
        case '*':
            return static_cast<int32_t>(x * y);
        case '&':
            return a & b;
        case '|':
            return a | b;
        default:  // '^'
            return a ^ b;
    }
}
// False when the text is no integer expression (the text's own evaluation then reports why), or a
// reference would not read as one number token.
bool CompileIntTemplate(std::string_view text, IntTemplate& out);
// EvaluateInt of the text with the references' values put in, for values written as plain decimals
// other than INT32_MIN. (Where a compiled template takes a reference an operand is expected, so a
// negative value's minus reads as a unary minus on its digits: the same number.)
int EvaluateIntTemplate(const IntTemplate& compiled, const int32_t* references, int32_t& out);

// The integer of a double truncated toward zero, or false when it lies outside the 32-bit range (or
// is not a number).
bool TruncateToInt(double value, int32_t& out);

}  // namespace pelk
