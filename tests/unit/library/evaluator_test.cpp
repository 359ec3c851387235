/*
 * Checks the expression evaluator by running one table of texts through its integer mode and then
 * its float mode. For each row the returned code is compared first, and the value only when that
 * code means success. Integers are compared as numbers, while floats are first written as text
 * with five decimals. Separate tests cover the limit of 64 entries, the wording of the error
 * messages and the narrowing of a double to 32 bits.
 */
#include "library/evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/values.h"

namespace pelk {
namespace {

// Short aliases that keep a table row on one line.
constexpr int kOk = kEvalOk, kBad = kEvalBadFormat, kValue = kEvalInvalidValue, kComplex = kEvalTooComplex;

// Every expression in both modes: the integer result (or error) and the float result written with the
// default precision (or error).
struct Case {
    const char* text;
    // The two codes are independent: "7 / 0" is an error for integers but yields "inf" in float
    // mode.
    int intCode;
    // Unread unless intCode is kOk; the error rows hold 0 as filler.
    int32_t intValue;
    int floatCode;
    // May be nullptr in a row whose floatCode is an error, because the comparison is then skipped.
    const char* floatText;
};

// Grouping from the right decides several results that differ from C: "8 - 3 - 2" is 8 - (3 - 2) =
// 7, "16 / 4 / 2" is 16 / (4 / 2) = 8 and "10 - 2 + 3" is 10 - (2 + 3) = 5. Since a unary minus
// binds first, "-2 ** 2" is (-2) ** 2 = 4. In "1 << 33" the shift count is reduced modulo 32, so
// the result is 1 << 1 = 2.
const Case kCases[] = {
    // Precedence and grouping: equal precedence groups from the right.
    {"2 + 3 * 4", kOk, 14, kOk, "14.00000"},
    {"(2 + 3) * 4", kOk, 20, kOk, "20.00000"},
    {"8 - 3 - 2", kOk, 7, kOk, "7.00000"},
    {"16 / 4 / 2", kOk, 8, kOk, "8.00000"},
    {"2 ** 3 ** 2", kOk, 512, kOk, "512.00000"},
    {"10 - 2 + 3", kOk, 5, kOk, "5.00000"},
    {"3*(2+1)", kOk, 9, kOk, "9.00000"},
    {"((((1))))", kOk, 1, kOk, "1.00000"},
    {" 1 +\t2 ", kOk, 3, kOk, "3.00000"},
    {"1 + 2 * 3 = 7", kOk, 1, kOk, "1.00000"},
    {"1 | 2 && 0", kOk, 0, kBad, nullptr},
    // Unary operators bind tighter than everything.
    {"-2 ** 2", kOk, 4, kOk, "4.00000"},
    {"2 * -3", kOk, -6, kOk, "-6.00000"},
    {"2 -- 3", kOk, 5, kOk, "5.00000"},
    {"+5", kOk, 5, kOk, "5.00000"},
    {"--5", kOk, 5, kOk, "5.00000"},
    {"!0", kOk, 1, kOk, "1.00000"},
    {"!7", kOk, 0, kOk, "0.00000"},
    {"!!7", kOk, 1, kOk, "1.00000"},
    {"~0", kOk, -1, kBad, nullptr},
    {"-(2 + 3)", kOk, -5, kOk, "-5.00000"},
    // Division, remainder, comparisons, logic.
    {"7 / 2", kOk, 3, kOk, "3.50000"},
    {"-7 / 2", kOk, -3, kOk, "-3.50000"},
    {"7 % -3", kOk, 1, kOk, "1.00000"},
    {"-7 % 3", kOk, -1, kOk, "-1.00000"},
    {"1 = 1 && 2 > 1", kOk, 1, kOk, "1.00000"},
    {"1 != 2", kOk, 1, kOk, "1.00000"},
    {"3 <= 3", kOk, 1, kOk, "1.00000"},
    {"3 >= 4", kOk, 0, kOk, "0.00000"},
    {"2 < 1", kOk, 0, kOk, "0.00000"},
    {"0 || 0", kOk, 0, kOk, "0.00000"},
    {"0 || 3", kOk, 1, kOk, "1.00000"},
    {"2 && 0", kOk, 0, kOk, "0.00000"},
    // Hexadecimal and the bit operators (integer mode only).
    {"0x10 + 1", kOk, 17, kValue, nullptr},
    {"0xFFFFFFFF", kOk, -1, kValue, nullptr},
    {"1 << 4", kOk, 16, kBad, nullptr},
    {"1 << 33", kOk, 2, kBad, nullptr},
    {"-16 >> 2", kOk, -4, kBad, nullptr},
    {"6 & 3", kOk, 2, kBad, nullptr},
    {"6 ^ 3", kOk, 5, kBad, nullptr},
    {"6 | 3", kOk, 7, kBad, nullptr},
    {"1.5 << 1", kValue, 0, kBad, nullptr},
    // Powers: by squaring, wrapped; negative exponents give the truncated true value.
    {"5 ** 0", kOk, 1, kOk, "1.00000"},
    {"0 ** 0", kOk, 1, kOk, "1.00000"},
    {"-3 ** 5", kOk, -243, kOk, "-243.00000"},
    {"2 ** 31", kOk, INT32_MIN, kOk, "2147483648.00000"},
    {"3 ** 40", kOk, 689956897, kOk, "12157665459056928768.00000"},
    {"7 ** 1000001", kOk, -60552697, kOk, "inf"},
    {"2 ** -1", kOk, 0, kOk, "0.50000"},
    {"1 ** -5", kOk, 1, kOk, "1.00000"},
    {"-1 ** -3", kOk, -1, kOk, "-1.00000"},
    {"-1 ** -2", kOk, 1, kOk, "1.00000"},
    {"0 ** -1", kValue, 0, kOk, "inf"},
    // Wrapping and division by zero.
    {"2147483647 + 1", kOk, INT32_MIN, kOk, "2147483648.00000"},
    {"65536 * 65536", kOk, 0, kOk, "4294967296.00000"},
    {"-0x80000000", kOk, INT32_MIN, kValue, nullptr},
    {"0x80000000 / -1", kOk, INT32_MIN, kValue, nullptr},
    {"0x80000000 % -1", kOk, 0, kValue, nullptr},
    {"7 / 0", kValue, 0, kOk, "inf"},
    {"-7 / 0", kValue, 0, kOk, "-inf"},
    {"7 % 0", kValue, 0, kOk, "nan"},
    {"0 / 0", kValue, 0, kOk, "nan"},
    // Number tokens.
    {"2147483648", kValue, 0, kOk, "2147483648.00000"},
    {"1e3", kValue, 0, kOk, "1000.00000"},
    {"1e-5", kValue, 0, kValue, nullptr},  // the "-" ends the token "1e"
    {"abc", kValue, 0, kValue, nullptr},
    {"0x", kValue, 0, kValue, nullptr},
    {"1.5", kValue, 0, kOk, "1.50000"},
    // Malformed expressions.
    {"", kBad, 0, kBad, nullptr},
    {"()", kBad, 0, kBad, nullptr},
    {"1 == 1", kBad, 0, kBad, nullptr},
    {"(1 + 2", kBad, 0, kBad, nullptr},
    {"((1)", kBad, 0, kBad, nullptr},
    {"1 + 2)", kBad, 0, kBad, nullptr},
    {"1 +", kBad, 0, kBad, nullptr},
    {"* 2", kBad, 0, kBad, nullptr},
    {"2 3", kBad, 0, kBad, nullptr},
    {"2 (3)", kBad, 0, kBad, nullptr},
    {"2 ~ 3", kBad, 0, kBad, nullptr},
    {"2 ! 3", kBad, 0, kBad, nullptr},
    {"-", kBad, 0, kBad, nullptr},
};

TEST(Evaluator, ExpressionsInBothModes) {
    for (const Case& c : kCases) {
        // No row expects -12345, so an evaluator that reports success without storing a result
        // fails the comparison below.
        int32_t i = -12345;
        EXPECT_EQ(EvaluateInt(c.text, i), c.intCode) << "integer: " << c.text;
        // On an error the table makes no claim about what is left in the output variable.
        if (c.intCode == kOk) {
            EXPECT_EQ(i, c.intValue) << "integer: " << c.text;
        }
        double d = -12345;
        EXPECT_EQ(EvaluateFloat(c.text, d), c.floatCode) << "float: " << c.text;
        if (c.floatCode == kOk) {
            // Comparing text also works for "nan", which as a double would be unequal even to
            // itself, and it hides rounding beyond the fifth decimal.
            EXPECT_EQ(FormatFloat(d, 5), c.floatText) << "float: " << c.text;
        }
    }
}

// Puts last behind count copies of unit, so Repeat("1+", 2, "1") is "1+1+1": one operand more than
// there are operators.
std::string Repeat(const std::string& unit, int count, const std::string& last) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text + last;
}

// Each limit is tested from both sides: the largest expression that fits and the next larger one,
// which must give kComplex.
TEST(Evaluator, SixtyFourEntriesAtMost) {
    int32_t value;
    // 32 numbers and 31 operators fill 63 output entries; one more pair is the 65th.
    EXPECT_EQ(EvaluateInt(Repeat("1+", 31, "1"), value), kOk);
    EXPECT_EQ(value, 32);
    EXPECT_EQ(EvaluateInt(Repeat("1+", 32, "1"), value), kComplex);
    // 64 open brackets still pass although the number inside needs an entry too, so waiting
    // brackets and output entries do not share one count.
    EXPECT_EQ(EvaluateInt(Repeat("(", 64, "1") + std::string(64, ')'), value), kOk);
    EXPECT_EQ(EvaluateInt(Repeat("(", 65, "1") + std::string(65, ')'), value), kComplex);
    // 63 unary operators and their operand are 64 output entries.
    EXPECT_EQ(EvaluateInt(Repeat("-", 63, "1"), value), kOk);
    // An odd number of minus signs leaves the sign negative.
    EXPECT_EQ(value, -1);
    EXPECT_EQ(EvaluateInt(Repeat("-", 64, "1"), value), kComplex);
}

// The errors of the math builtins begin with these texts, so a change of wording here also breaks
// the expectations of the math tests.
TEST(Evaluator, MessagesOfTheErrorCodes) {
    EXPECT_STREQ(EvalErrorMessage(kBad), "Bad expression format.");
    EXPECT_STREQ(EvalErrorMessage(kValue), "Invalid numeric value.");
    EXPECT_STREQ(EvalErrorMessage(kComplex), "Expression too complex.");
}

// Truncation goes toward zero, so the accepted doubles reach almost one beyond the integer limits:
// 2147483647.9 becomes INT32_MAX and -2147483648.9 becomes INT32_MIN. A check against the limits
// themselves would wrongly refuse both.
TEST(TruncateToInt, RejectsWhatThirtyTwoBitsCannotHold) {
    int32_t v = 0;
    EXPECT_TRUE(TruncateToInt(-7.9, v));
    EXPECT_EQ(v, -7);
    EXPECT_TRUE(TruncateToInt(2147483647.9, v));
    EXPECT_EQ(v, INT32_MAX);
    EXPECT_TRUE(TruncateToInt(-2147483648.9, v));
    EXPECT_EQ(v, INT32_MIN);
    // The first whole numbers outside the range on either side.
    EXPECT_FALSE(TruncateToInt(2147483648.0, v));
    EXPECT_FALSE(TruncateToInt(-2147483649.0, v));
    EXPECT_FALSE(TruncateToInt(1e300, v));
    // NaN compares false with every bound, so a check that merely looks for values too small or
    // too large would let it through to an undefined cast.
    EXPECT_FALSE(TruncateToInt(NAN, v));
}

}  // namespace
}  // namespace pelk
