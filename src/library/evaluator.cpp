/*
 * Computes arithmetic expressions given as text, in 32-bit wrapping integers or in doubles.
 * ToPostfix turns the text into postfix order and RunPostfix works that off on a value stack;
 * IntOps and FloatOps supply the number reading and the arithmetic, so both modes share one
 * grammar. An integer text with references in place of values can be compiled once into an
 * IntTemplate and then evaluated repeatedly with different values, without parsing again. Failures
 * travel as error codes, and EvalErrorDetail parses the text a second time to name the operand at
 * fault.
 */
#include "library/evaluator.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "runtime/values.h"

namespace pelk {

namespace {

// Bounds the operator stack and the postfix output alike. The value stacks need no check of their
// own, because each entry pushes at most one value.
constexpr int kMaxEntries = 64;
// Entry codes that are no operators are negative, so they cannot be mistaken for an index into
// kPrecedence and must be ruled out before that table is read.
constexpr int kMarker = -1;
constexpr int kNumber = -2;
constexpr int kReference = -3;
// Doubles as the test for arity: an operator takes one operand exactly when its precedence is this
// value, so no binary operator may be given it.
constexpr int kUnaryPrecedence = 20;

// Operator codes: indexes into kPrecedence.
enum Op : int {
    // kPlus and kMinus are the signs before an operand, kAdd and kSub the operators between two.
    kPlus,
    kMinus,
    kBitNot,
    kNot,
    kPower,
    kMul,
    kDiv,
    kMod,
    kAdd,
    kSub,
    kShl,
    kShr,
    kLess,
    kLessEq,
    kGreaterEq,
    kGreater,
    kEqual,
    kNotEqual,
    kBitAnd,
    kBitXor,
    kBitOr,
    kAnd,
    kOr,
};
// One entry per Op, in the same order; a higher number binds tighter. The signs bind tighter than
// the power, so -2 ** 2 is (-2) ** 2 = 4.
constexpr int kPrecedence[] = {20, 20, 20, 20, 10, 9, 9, 9, 8, 8, 7, 7, 6, 6, 6, 6, 5, 5, 4, 3, 2, 1, 1};

bool IsOperatorChar(char c) {
    switch (c) {
        case '+':
        case '-':
        case '*':
        case '/':
        case '&':
        case '|':
        case '^':
        case '~':
        case '!':
        case '%':
        case '<':
        case '>':
        case '=':
            return true;
        default:
            return false;
    }
}

// Returns -1 when the two characters form no operator, and the first is then taken alone. Equality
// is a single "=": in "1 == 2" the second "=" stands where an operand is due, which is a format
// error.
int PairOperator(char a, char b) {
    if (a == '*' && b == '*') return kPower;
    if (a == '<' && b == '<') return kShl;
    if (a == '>' && b == '>') return kShr;
    if (a == '<' && b == '=') return kLessEq;
    if (a == '>' && b == '=') return kGreaterEq;
    if (a == '!' && b == '=') return kNotEqual;
    if (a == '&' && b == '&') return kAnd;
    if (a == '|' && b == '|') return kOr;
    return -1;
}

// Signs come back as the binary kAdd and kSub; ToPostfix changes them to the unary codes where an
// operand is expected. The argument must satisfy IsOperatorChar, since anything unlisted is taken
// for "!".
int SingleOperator(char c) {
    switch (c) {
        case '+':
            return kAdd;
        case '-':
            return kSub;
        case '*':
            return kMul;
        case '/':
            return kDiv;
        case '%':
            return kMod;
        case '<':
            return kLess;
        case '>':
            return kGreater;
        case '=':
            return kEqual;
        case '&':
            return kBitAnd;
        case '^':
            return kBitXor;
        case '|':
            return kBitOr;
        case '~':
            return kBitNot;
        default:
            return kNot;  // '!'
    }
}

// An operator character ends a number even after an exponent letter: "1e-5" is split into "1e",
// "-" and "5".
bool EndsNumber(char c) {
    return c == ' ' || c == '\t' || c == '(' || c == ')' || IsOperatorChar(c);
}

// Wrapping arithmetic goes through unsigned values: signed overflow would be undefined.
int32_t Wrap(uint32_t value) {
    return static_cast<int32_t>(value);
}
uint32_t U(int32_t value) {
    return static_cast<uint32_t>(value);
}

// Exponentiation by squaring gives the same wrapped value as repeated multiplication.
int IntPower(int32_t base, int32_t exponent, int32_t& out) {
    // A negative exponent gives the reciprocal truncated toward zero: 2 ** -1 is 0, while bases 1
    // and -1 keep their size. Base 0 would divide by zero and is an error.
    if (exponent < 0) {
        if (base == 0) return kEvalInvalidValue;
        if (base == 1)
            out = 1;
        else if (base == -1)
            out = (exponent & 1) ? -1 : 1;
        else
            out = 0;
        return kEvalOk;
    }
    // For 3 ** 5 the bits of 5 take factors 3 and 81, giving 243. Exponent 0 skips the loop and
    // gives 1, also for base 0.
    uint32_t result = 1, factor = U(base), e = U(exponent);
    while (e) {
        if (e & 1u) result *= factor;
        e >>= 1;
        if (e) factor *= factor;
    }
    out = Wrap(result);
    return kEvalOk;
}

// The comparisons and the truth operators, alike in both modes; false for any other operator.
template <class T>
bool Logical(int op, T a, T b, T& out) {
    // The result is 1 or 0 in the operands' own type. Both operands are already computed, so "&&"
    // and "||" do not short-circuit: in integers, 0 && 1 / 0 still fails.
    switch (op) {
        case kLess:
            out = a < b;
            return true;
        case kLessEq:
            out = a <= b;
            return true;
        case kGreaterEq:
            out = a >= b;
            return true;
        case kGreater:
            out = a > b;
            return true;
        case kEqual:
            out = a == b;
            return true;
        case kNotEqual:
            out = a != b;
            return true;
        case kAnd:
            out = a != T{} && b != T{};
            return true;
        case kOr:
            out = a != T{} || b != T{};
            return true;
        default:
            return false;
    }
}

// The integer arithmetic. Operands are passed by value, so the output may be the variable that
// held one of them; EvaluateIntTemplate relies on this to compute in place.
struct IntOps {
    using Value = int32_t;
    static bool Parse(std::string_view token, int32_t& out) { return ParseInt(token, out); }
    static int Unary(int op, int32_t a, int32_t& out) {
        switch (op) {
            case kPlus:
                out = a;
                break;
            case kMinus:
                // Negating through unsigned leaves INT32_MIN as it is, where a signed negation
                // would overflow.
                out = Wrap(0u - U(a));
                break;
            case kBitNot:
                out = ~a;
                break;
            default:
                out = a == 0;
                break;
        }
        return kEvalOk;
    }
    static int Binary(int op, int32_t a, int32_t b, int32_t& out) {
        switch (op) {
            case kPower:
                return IntPower(a, b, out);
            case kMul:
                out = Wrap(U(a) * U(b));
                break;
            case kDiv:
                if (b == 0) return kEvalInvalidValue;
                // The quotient of INT32_MIN and -1 does not fit in 32 bits, and dividing them is
                // undefined; the wrapped result is INT32_MIN again.
                out = (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
                break;
            case kMod:
                if (b == 0) return kEvalInvalidValue;
                // Any remainder by -1 is 0, and answering so directly avoids the same undefined
                // case. Otherwise the sign follows the left operand: -7 % 3 is -1.
                out = (b == -1) ? 0 : a % b;
                break;
            case kAdd:
                out = Wrap(U(a) + U(b));
                break;
            case kSub:
                out = Wrap(U(a) - U(b));
                break;
            case kShl:
                // Only the low five bits of the count matter, which keeps the shift defined: 1 <<
                // 33 shifts by 1 and gives 2.
                out = Wrap(U(a) << (U(b) & 31u));
                break;
            case kShr:
                // The left operand stays signed, so its sign bit is copied in: -8 >> 1 is -4.
                out = a >> (U(b) & 31u);
                break;
            case kBitAnd:
                out = a & b;
                break;
            case kBitXor:
                out = a ^ b;
                break;
            case kBitOr:
                out = a | b;
                break;
            default:
                if (!Logical(op, a, b, out)) return kEvalBadFormat;  // the comparisons, "&&" and "||"
                break;
        }
        return kEvalOk;
    }
};

// The double arithmetic. Division by zero is no error here but gives an infinity or NaN, so the
// only failure is an operator that works on bits, refused as a format error.
struct FloatOps {
    using Value = double;
    static bool Parse(std::string_view token, double& out) { return ParseFloat(token, out); }
    static int Unary(int op, double a, double& out) {
        switch (op) {
            case kPlus:
                out = a;
                break;
            case kMinus:
                out = -a;
                break;
            case kBitNot:
                return kEvalBadFormat;
            default:
                out = a == 0.0 ? 1.0 : 0.0;
                break;
        }
        return kEvalOk;
    }
    static int Binary(int op, double a, double b, double& out) {
        switch (op) {
            case kPower:
                out = std::pow(a, b);
                break;
            case kMul:
                out = a * b;
                break;
            case kDiv:
                out = a / b;
                break;
            case kMod:
                out = std::fmod(a, b);
                break;
            case kAdd:
                out = a + b;
                break;
            case kSub:
                out = a - b;
                break;
            default:
                // The comparisons, "&&" and "||"; the bit operators are no float operators.
                if (!Logical(op, a, b, out)) return kEvalBadFormat;
                break;
        }
        return kEvalOk;
    }
};

// One element of the operator stack or of the postfix output. For operators and markers the value
// is just a filler.
template <class Value>
struct Entry {
    int code;  // an operator, kMarker, kNumber, or kReference with the reference's index as value
    Value value;
};

// The shunting-yard conversion into postfix order. Each number token is read by
// readNumber(token, operandExpected, entry), which answers an evaluator error code. depthNeeded is
// the deepest the operator stack went.
template <class Value, class ReadNumber>
int ToPostfix(std::string_view text, Entry<Value>* output, int& count, int& depthNeeded,
              ReadNumber readNumber) {
    // Holds operators and open parentheses until what follows shows that they can be output;
    // numbers go straight to the output, so operands keep their order in the text.
    Entry<Value> stack[kMaxEntries];
    int depth = 0;
    count = 0;
    depthNeeded = 0;
    // Tells a sign from a binary operator: true at the start, after "(" and after an operator,
    // false after a number or ")".
    bool operandExpected = true;
    auto push = [&](Entry<Value> entry) {
        if (depth == kMaxEntries) return false;
        stack[depth++] = entry;
        if (depth > depthNeeded) depthNeeded = depth;
        return true;
    };

    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '(') {
            // The marker stops the emptying loops, so operators before the parenthesis wait until
            // it is closed.
            if (!push(Entry<Value>{kMarker, Value{}})) return kEvalTooComplex;
            operandExpected = true;
            ++i;
        } else if (c == ')') {
            while (depth > 0 && stack[depth - 1].code != kMarker) {
                if (count == kMaxEntries) return kEvalTooComplex;
                output[count++] = stack[--depth];
            }
            // The stack ran out without meeting a marker: this ")" has no "(".
            if (depth == 0) return kEvalBadFormat;
            --depth;
            operandExpected = false;
            ++i;
        } else if (IsOperatorChar(c)) {
            int op = -1;
            size_t length = 1;
            // Two characters are tried first, so "<=" is not read as "<" and "=". In "5*-3" the
            // pair "*-" is unknown, so "*" stands alone and "-" is read next as a sign.
            if (i + 1 < n && IsOperatorChar(text[i + 1])) {
                op = PairOperator(c, text[i + 1]);
                if (op >= 0) length = 2;
            }
            if (op < 0) op = SingleOperator(c);
            // In "3 - -2" the first "-" follows a number and stays kSub, the second becomes
            // kMinus. Any other binary operator in this place lacks its left operand.
            if (operandExpected) {
                if (op == kAdd)
                    op = kPlus;
                else if (op == kSub)
                    op = kMinus;
                else if (op != kBitNot && op != kNot)
                    return kEvalBadFormat;
            } else if (op == kBitNot || op == kNot) {
                return kEvalBadFormat;
            }
            // Only a tighter-binding top is emptied: equal precedence groups from the right.
            while (depth > 0 && stack[depth - 1].code != kMarker &&
                   kPrecedence[stack[depth - 1].code] > kPrecedence[op]) {
                if (count == kMaxEntries) return kEvalTooComplex;
                // In "2 * 3 + 4" the "*" is output before "+" is pushed. In "10 - 3 - 2" the first
                // "-" stays, so the result is 10 - (3 - 2) = 9.
                output[count++] = stack[--depth];
            }
            if (!push(Entry<Value>{op, Value{}})) return kEvalTooComplex;
            operandExpected = true;
            i += length;
        } else {
            // Whatever is no blank, parenthesis or operator starts a token, names included; it is
            // left to readNumber to refuse them. Two numbers in a row pass here, and "1 2" is
            // caught only by the depth check at evaluation.
            size_t end = i + 1;
            while (end < n && !EndsNumber(text[end])) ++end;
            Entry<Value> entry{kNumber, Value{}};
            // The reader may also change the entry's code, as CompileIntTemplate does for
            // references. Its first error ends the conversion.
            if (int error = readNumber(text.substr(i, end - i), operandExpected, entry)) return error;
            if (count == kMaxEntries) return kEvalTooComplex;
            output[count++] = entry;
            operandExpected = false;
            i = end;
        }
    }
    while (depth > 0) {
        if (stack[depth - 1].code == kMarker) return kEvalBadFormat;  // a "(" never closed
        if (count == kMaxEntries) return kEvalTooComplex;
        output[count++] = stack[--depth];
    }
    return kEvalOk;
}

// The stack evaluation of a postfix sequence of numbers and operators.
template <class Ops>
int RunPostfix(const Entry<typename Ops::Value>* output, int count, typename Ops::Value& result) {
    using Value = typename Ops::Value;
    // The sequence may hold only numbers and operators: any other code would be used as an index
    // into kPrecedence.
    Value stack[kMaxEntries];
    int depth = 0;
    for (int k = 0; k < count; ++k) {
        const Entry<Value>& e = output[k];
        if (e.code == kNumber) {
            stack[depth++] = e.value;
            continue;
        }
        Value value;
        int error;
        if (kPrecedence[e.code] == kUnaryPrecedence) {
            if (depth < 1) return kEvalBadFormat;
            error = Ops::Unary(e.code, stack[depth - 1], value);
            --depth;
        } else {
            // A trailing operator such as in "3 +" passes the conversion and is caught here. The
            // right operand lies on top, the left one below it.
            if (depth < 2) return kEvalBadFormat;
            error = Ops::Binary(e.code, stack[depth - 2], stack[depth - 1], value);
            depth -= 2;
        }
        if (error) return error;
        stack[depth++] = value;
    }
    // Empty text leaves no value and "1 2" leaves two; both are format errors.
    if (depth != 1) return kEvalBadFormat;
    result = stack[0];
    return kEvalOk;
}

template <class Ops>
int Evaluate(std::string_view text, typename Ops::Value& result) {
    using Value = typename Ops::Value;
    // The whole text is converted before anything is computed, so an unreadable number is reported
    // even when an earlier division by zero would also fail.
    Entry<Value> output[kMaxEntries];
    int count, depthNeeded;
    int error = ToPostfix<Value>(text, output, count, depthNeeded,
                                 [](std::string_view token, bool, Entry<Value>& entry) {
                                     return Ops::Parse(token, entry.value) ? kEvalOk : kEvalInvalidValue;
                                 });
    if (error) return error;
    return RunPostfix<Ops>(output, count, result);
}

// The first number token of the text that does not read as a number; false when all do.
template <class Ops>
bool FindBadOperand(std::string_view text, std::string& bad) {
    using Value = typename Ops::Value;
    // The conversion is run for its calls to the reader alone; its output and error code are
    // ignored. The error returned for the first bad token stops it, so a later one cannot replace
    // it.
    Entry<Value> output[kMaxEntries];
    int count, depthNeeded;
    bool found = false;
    ToPostfix<Value>(text, output, count, depthNeeded,
                     [&](std::string_view token, bool, Entry<Value>& entry) {
                         if (Ops::Parse(token, entry.value)) return kEvalOk;
                         bad.assign(token);
                         found = true;
                         return kEvalInvalidValue;
                     });
    return found;
}

bool LooksLikeName(std::string_view token) {
    // std::isalpha needs a value in the range of unsigned char; a plain char above 127 could be
    // negative.
    const unsigned char c = token.empty() ? 0 : static_cast<unsigned char>(token[0]);
    return std::isalpha(c) || c == '_';
}

}  // namespace

std::string EvalErrorDetail(std::string_view text, bool floatMode, int code) {
    // Only an invalid value has a detail. The text and mode must be those of the failed
    // evaluation, as the cause is found by reading the operands again.
    if (code != kEvalInvalidValue) return {};
    std::string bad;
    if (!(floatMode ? FindBadOperand<FloatOps>(text, bad) : FindBadOperand<IntOps>(text, bad)))
        return "Division by zero.";  // every number read: an operation had no value (x / 0, x % 0, 0 ** -1)
    // A token of digits alone can only have failed by its size. A minus is an operator and so
    // never part of the token.
    if (!floatMode && !bad.empty() &&
        std::all_of(bad.begin(), bad.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "The number '" + bad + "' lies outside the 32-bit range.";
    std::string detail = "The operand '" + bad + "' is not a number.";
    if (LooksLikeName(bad)) detail += " A variable's value is written %" + bad + "%.";
    return detail;
}

// Meant for error codes only: kEvalOk would get the last message.
const char* EvalErrorMessage(int code) {
    switch (code) {
        case kEvalBadFormat:
            return "Bad expression format.";
        case kEvalInvalidValue:
            return "Invalid numeric value.";
        default:
            return "Expression too complex.";
    }
}

int EvaluateInt(std::string_view text, int32_t& out) {
    return Evaluate<IntOps>(text, out);
}
int EvaluateFloat(std::string_view text, double& out) {
    return Evaluate<FloatOps>(text, out);
}

namespace {

// The character of an operator ApplyWrapStep computes, else 0.
char WrapOperator(int code) {
    // Division, remainder and power are left out because they can fail; shifts and comparisons
    // have no character here either, and CompileIntTemplate then sets no wrap steps.
    switch (code) {
        case kAdd:
            return '+';
        case kSub:
            return '-';
        case kMul:
            return '*';
        case kBitAnd:
            return '&';
        case kBitOr:
            return '|';
        case kBitXor:
            return '^';
        default:
            return 0;
    }
}

}  // namespace

// Compiles a text in which each value is replaced by kReferenceMark and a byte of 0x80 plus its
// index. On false the output may be partly filled and must not be evaluated.
bool CompileIntTemplate(std::string_view text, IntTemplate& out) {
    out.steps.clear();
    out.references = 0;
    if (text.find('.') != std::string_view::npos) return false;  // float mode
    Entry<int32_t> output[kMaxEntries];
    int count, depthNeeded;
    auto readNumber = [&](std::string_view token, bool, Entry<int32_t>& entry) {
        if (token.find(kReferenceMark) == std::string_view::npos)
            return IntOps::Parse(token, entry.value) ? kEvalOk : kEvalInvalidValue;
        // A reference must be a token of its own, so that its digits would form exactly one number
        // in the expanded text.
        if (token.size() != 2 || token[0] != kReferenceMark) return kEvalBadFormat;
        entry.code = kReference;
        entry.value = static_cast<unsigned char>(token[1]) - 0x80;
        // References must be numbered 0, 1, 2 in the order of the text, so a value used twice
        // takes two indexes. A second byte below 0x80 gives a negative index and is refused here
        // too.
        if (entry.value != out.references) return kEvalBadFormat;
        ++out.references;
        return kEvalOk;
    };
    int error = ToPostfix<int32_t>(text, output, count, depthNeeded, readNumber);
    if (error) return false;
    // A negative value adds a minus to the expanded text's output and operator stack: the template
    // stands for the text only while both keep that room.
    if (count + out.references > kMaxEntries || depthNeeded + 1 > kMaxEntries) return false;
    // A number or reference followed by a binary operator becomes that operator's right operand. The depth
    // the steps leave does not depend on the values: a sequence that would be a format error is refused.
    int depth = 0;
    // For "%i% + 1" the postfix order is reference, 1, "+", and the steps become a push of
    // reference 0 and one "+" with the number 1.
    for (int k = 0; k < count; ++k) {
        const Entry<int32_t>& e = output[k];
        IntTemplate::Step step{IntTemplate::kBinary, e.code, e.value};
        if (e.code == kNumber || e.code == kReference) {
            // The code is tested for being an operator before it indexes kPrecedence.
            const bool operand = k + 1 < count && output[k + 1].code >= 0 &&
                                 kPrecedence[output[k + 1].code] != kUnaryPrecedence;
            // Without a left operand on the stack the value is pushed instead, and the operator
            // after it then fails the check for two operands.
            if (operand && depth >= 1) {
                const auto kind =
                    e.code == kNumber ? IntTemplate::kBinaryWithNumber : IntTemplate::kBinaryWithReference;
                // Advancing k consumes the operator as well. The depth stays the same, since the
                // result replaces the left operand.
                step = {kind, output[++k].code, e.value};
            } else {
                step.kind = e.code == kNumber ? IntTemplate::kPushNumber : IntTemplate::kPushReference;
                ++depth;
            }
        } else if (kPrecedence[e.code] == kUnaryPrecedence) {
            if (depth < 1) return false;
            step.kind = IntTemplate::kUnary;
        } else {
            if (depth < 2) return false;
            --depth;
        }
        out.steps.push_back(step);
    }
    // A chain keeps one running value: "%a% * 3 + 1" is one, while "%a% + %b% * 3" is not, because
    // the product must be computed while the first value waits.
    out.chain = out.steps.size() >= 2 && out.steps[0].kind == IntTemplate::kPushReference &&
                std::all_of(out.steps.begin() + 1, out.steps.end(), [](const IntTemplate::Step& step) {
                    return step.kind == IntTemplate::kBinaryWithNumber ||
                           step.kind == IntTemplate::kBinaryWithReference;
                });
    out.wrapSteps = 0;
    if (out.chain && out.steps.size() <= IntTemplate::kMaxWrapSteps + 1 && out.steps[0].value == 0) {
        int count = 0;
        for (size_t k = 1; k < out.steps.size(); ++k) {
            const IntTemplate::Step& step = out.steps[k];
            const char op = WrapOperator(step.code);
            // One operator outside the six of WrapOperator drops the whole list, leaving wrapSteps
            // at 0; a partial list would stand for a different expression.
            if (!op) {
                count = 0;
                break;
            }
            out.wrap[count++] = {op, step.kind == IntTemplate::kBinaryWithReference, step.value};
        }
        out.wrapSteps = count;
    }
    // Refuses texts that leave no value or several, which lets the evaluation skip every depth
    // check.
    return depth == 1;
}

int EvaluateIntTemplate(const IntTemplate& compiled, const int32_t* references, int32_t& out) {
    // The template must come from a successful CompileIntTemplate, and the array must hold a value
    // for each of its references.
    const std::vector<IntTemplate::Step>& steps = compiled.steps;
    // One operator on a reference (%i% + 1, %a% * %b%), the commonest text, needs no stack; nor do
    // more taken in turn on its value (%a% * 3 + %b% - %c%).
    if (compiled.chain && steps.size() == 2) {
        const IntTemplate::Step& op = steps[1];
        const int32_t right = op.kind == IntTemplate::kBinaryWithNumber ? op.value : references[op.value];
        return IntOps::Binary(op.code, references[steps[0].value], right, out);
    }
    if (compiled.chain) {
        int32_t value = references[steps[0].value];
        for (size_t k = 1; k < steps.size(); ++k) {
            const IntTemplate::Step& op = steps[k];
            const int32_t right = op.kind == IntTemplate::kBinaryWithNumber ? op.value : references[op.value];
            if (int error = IntOps::Binary(op.code, value, right, value)) return error;
        }
        out = value;
        return kEvalOk;
    }
    // Cannot overflow, as there are no more steps than postfix entries, nor run empty, as
    // compiling followed the same depths.
    int32_t stack[kMaxEntries];
    int depth = 0;
    for (const IntTemplate::Step& step : steps) {
        int32_t right;
        switch (step.kind) {
            case IntTemplate::kPushNumber:
                stack[depth++] = step.value;
                continue;
            case IntTemplate::kPushReference:
                stack[depth++] = references[step.value];
                continue;
            case IntTemplate::kUnary:
                IntOps::Unary(step.code, stack[depth - 1], stack[depth - 1]);  // never fails
                continue;
            case IntTemplate::kBinary:
                // Pops the right operand; the left one is then on top and is overwritten by the
                // result. The two fused kinds pop nothing.
                right = stack[--depth];
                break;
            case IntTemplate::kBinaryWithNumber:
                right = step.value;
                break;
            default:  // kBinaryWithReference
                right = references[step.value];
                break;
        }
        if (int error = IntOps::Binary(step.code, stack[depth - 1], right, stack[depth - 1])) return error;
    }
    out = stack[0];
    return kEvalOk;
}

// Drops the fraction, so the limits lie just outside the integers: 2147483647.9 gives 2147483647
// and -2147483648.5 gives -2147483648. NaN fails both comparisons, and the negated test therefore
// refuses it.
bool TruncateToInt(double value, int32_t& out) {
    // Compared before converting: converting an out-of-range double is undefined.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    out = static_cast<int32_t>(value);
    return true;
}

}  // namespace pelk
