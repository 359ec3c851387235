/*
 * Tests the math builtins by calling them through a test run and comparing their result or error
 * text. For the random builtins a separately written Mersenne Twister predicts every number: both
 * are seeded alike and then drawn from in step, so a draw missed on one side would upset all later
 * comparisons. Precision and generator state live in the run and last from call to call within a
 * test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/program.h"
#include "runtime/random.h"
#include "runtime/text.h"
#include "runtime/values.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;

// The generator as its 1998 reference describes it, written out separately: seeding with the linear
// congruential sequence of 69069 from seed | 1, two-part regeneration loops and the tempering.
class ReferenceMt {
  public:
    explicit ReferenceMt(uint32_t seed) {
        // Setting the lowest bit makes an even seed equal to the next odd one, and a seed of 0
        // cannot fill the state with zeros.
        mt_[0] = seed | 1u;
        // The loop leaves mti_ at 624, so the first Next() regenerates the state before it gives a
        // number.
        for (mti_ = 1; mti_ < 624; ++mti_) mt_[mti_] = 69069u * mt_[mti_ - 1];
    }
    uint32_t Next() {
        // Indexed by the lowest bit of y, which picks whether the constant is mixed in without a
        // branch.
        static const uint32_t mag01[2] = {0x0u, 0x9908B0DFu};
        if (mti_ >= 624) {
            int kk;
            uint32_t y;
            // The first 227 words mix in the word 397 places ahead, which still belongs to the old
            // state.
            for (kk = 0; kk < 624 - 397; kk++) {
                y = (mt_[kk] & 0x80000000u) | (mt_[kk + 1] & 0x7FFFFFFFu);
                mt_[kk] = mt_[kk + 397] ^ (y >> 1) ^ mag01[y & 0x1];
            }
            // From here the word 397 ahead lies past the end, so the index wraps: word 227 uses
            // word 0, already renewed by the first loop. The order of the loops therefore matters.
            for (; kk < 623; kk++) {
                y = (mt_[kk] & 0x80000000u) | (mt_[kk + 1] & 0x7FFFFFFFu);
                mt_[kk] = mt_[kk + (397 - 624)] ^ (y >> 1) ^ mag01[y & 0x1];
            }
            // The last word takes its low bits from word 0, which is already new.
            y = (mt_[623] & 0x80000000u) | (mt_[0] & 0x7FFFFFFFu);
            mt_[623] = mt_[396] ^ (y >> 1) ^ mag01[y & 0x1];
            mti_ = 0;
        }
        // Tempering changes the number given out, while the stored word stays as it is for the
        // next regeneration.
        uint32_t y = mt_[mti_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        return y;
    }

  private:
    uint32_t mt_[624];
    // Index of the next word to give out; 624 means that the state is used up.
    int mti_;
};

struct MathTest : ::testing::Test {
    TestRun t;
    std::string Result(const std::string& builtin, std::vector<std::string> args) {
        int code = t.Invoke(builtin, std::move(args));
        EXPECT_EQ(code, kContinue) << builtin << ": " << t.errorText();
        return t.result();
    }
    // The syntax error's message (the text after the location).
    std::string Error(const std::string& builtin, std::vector<std::string> args) {
        EXPECT_EQ(t.Invoke(builtin, std::move(args)), kSyntaxError) << builtin;
        const std::string& text = t.errorText();
        // The location ends with "). ", so the message starts three characters further on. If the
        // mark is absent the whole text is returned, and a failed comparison then shows it.
        size_t at = text.find("). ");
        return at == std::string::npos ? text : text.substr(at + 3);
    }
};

// A decimal point in the text moves math.calc to float mode: "7 / 2" gives 3 but "7.0 / 2" gives
// 3.50000. math.float uses float mode even without a point, and math.int cuts a fractional result
// toward zero.
TEST_F(MathTest, EvaluatorBuiltinsChooseTheirMode) {
    EXPECT_EQ(Result("math.calc", {"2 + 3 * 4"}), "14");
    EXPECT_EQ(Result("calc", {"7 / 2"}), "3");
    EXPECT_EQ(Result("math.calc", {"7.0 / 2"}), "3.50000");
    EXPECT_EQ(Result("math.int", {"7.9"}), "7");
    EXPECT_EQ(Result("int", {"-7.9"}), "-7");
    EXPECT_EQ(Result("math.int", {"0x10 * 2"}), "32");
    EXPECT_EQ(Result("math.float", {"7 / 2"}), "3.50000");
    EXPECT_EQ(Result("float", {"1 / 0"}), "inf");
    // The precision belongs to the run and applies to the calls after this line.
    t.run().floatPrecision = 2;
    EXPECT_EQ(Result("math.calc", {"1.0 / 3"}), "0.33");
}

// An invalid value gets a second line with the cause, while a bad format or an expression too
// complex has the message alone.
TEST_F(MathTest, EvaluatorErrorsAreSyntaxErrors) {
    EXPECT_EQ(Error("math.calc", {"1 == 1"}), "Bad expression format.");
    // The line under the message says which operand, or that it was a division.
    EXPECT_EQ(
        Error("math.calc", {"abc"}),
        "Invalid numeric value.\nThe operand 'abc' is not a number. A variable's value is written %abc%.");
    // Unlike 'abc' and 'x1', this operand starts with a digit, and the advice about writing a
    // variable's value is left out.
    EXPECT_EQ(Error("math.calc", {"(2 + 1x)"}), "Invalid numeric value.\nThe operand '1x' is not a number.");
    EXPECT_EQ(Error("math.calc", {"1 + 2147483648"}),
              "Invalid numeric value.\nThe number '2147483648' lies outside the 32-bit range.");
    // The divisor is not a literal 0, so the cause can be known only once the brackets have been
    // computed.
    EXPECT_EQ(Error("math.calc", {"7 % (3 - 3)"}), "Invalid numeric value.\nDivision by zero.");
    EXPECT_EQ(
        Error("math.float", {"2.5 * x1"}),
        "Invalid numeric value.\nThe operand 'x1' is not a number. A variable's value is written %x1%.");
    // The point selects float mode, which has no shift operator, so the format is blamed and not
    // the operand 1.5.
    EXPECT_EQ(Error("math.calc", {"1.5 << 1"}), "Bad expression format.");
    EXPECT_EQ(Error("math.calc", {"1 / 0"}), "Invalid numeric value.\nDivision by zero.");
    EXPECT_EQ(Error("math.float", {"1 << 1"}), "Bad expression format.");
    // The evaluation itself succeeds in float mode; the failure comes from narrowing the result to
    // 32 bits.
    EXPECT_EQ(Error("math.int", {"10000000000.0"}),
              "Invalid numeric value.\nThe value lies outside the integer range.");
    EXPECT_EQ(Error("math.int", {std::string(70, '(') + "1" + std::string(70, ')')}),
              "Expression too complex.");
    // The run still holds the error of the last call, so this checks the location that Error()
    // cuts off.
    EXPECT_NE(t.errorText().find("'math.int' (test.plk line"), std::string::npos) << t.errorText();
}

// Angles are in degrees, both as arguments and as results. Arguments outside a function's domain
// give "nan" or "-inf" and no error. math.abs leaves -2147483648 as it is, since its positive
// counterpart does not fit 32 bits. math.round takes halves away from zero, so -2.5 gives -3, and
// -0.4 gives "0" without a minus.
TEST_F(MathTest, FunctionsOfOneNumber) {
    struct Case {
        const char* builtin;
        const char* arg;
        const char* result;
    } cases[] = {
        {"math.sin", "90", "1.00000"},    {"math.cos", "180", "-1.00000"},
        {"math.tan", "45", "1.00000"},    {"math.asin", "1", "90.00000"},
        {"math.acos", "0", "90.00000"},   {"math.atan", "1", "45.00000"},
        {"math.asin", "2", "nan"},        {"math.sqr", "-1.5", "2.25000"},
        {"math.sqrt", "2", "1.41421"},    {"math.sqrt", "-1", "nan"},
        {"math.fabs", "-2.5", "2.50000"}, {"math.deg", "3.141592653589793", "180.00000"},
        {"math.rad", "180", "3.14159"},   {"math.log", "1", "0.00000"},
        {"math.log", "0", "-inf"},        {"math.log10", "1000", "3.00000"},
        {"math.abs", "-5", "5"},          {"math.abs", "-2147483648", "-2147483648"},
        {"math.trunc", "-2.5", "-2"},     {"math.trunc", "7.9", "7"},
        {"math.round", "2.5", "3"},       {"math.round", "-2.5", "-3"},
        {"math.round", "2.49", "2"},      {"math.round", "-0.4", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Result(c.builtin, {c.arg}), c.result) << c.builtin << "(" << c.arg << ")";
    EXPECT_EQ(Result("math.pi", {}), "3.14159");
    // The optional argument is a factor: 2 gives twice pi.
    EXPECT_EQ(Result("math.pi", {"2"}), "6.28319");
}

TEST_F(MathTest, ParametersThatDoNotParse) {
    EXPECT_EQ(Error("math.abs", {"1.5"}), "Invalid numeric parameter '1.5'.");
    EXPECT_EQ(Error("math.sin", {"ninety"}), "Invalid numeric parameter 'ninety'.");
    EXPECT_EQ(Error("math.rand", {"x"}), "Invalid numeric parameter 'x'.");
    // Integers beyond 32 bits are not silently wrapped.
    EXPECT_EQ(Error("math.trunc", {"1e10"}), "Invalid numeric parameter '1e10'.");
    // The number is below 2147483648, but rounding takes it there, one beyond the largest integer.
    EXPECT_EQ(Error("math.round", {"2147483647.5"}), "Invalid numeric parameter '2147483647.5'.");
}

TEST(Mt19937, MatchesTheReferenceAfterTheDefaultSeed) {
    Mt19937 engine;  // never seeded: the first output seeds with 4357
    ReferenceMt reference(4357);
    // 2000 outputs pass through four regenerations of 624 words, so errors that show only in
    // renewed state are caught.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(engine.Next(), reference.Next()) << "output " << i;
}

// A negative argument seeds with its magnitude and returns the no-value marker instead of a
// number.
TEST_F(MathTest, NegativeRandSeedsTheGenerator) {
    for (int32_t seed : {42, 43, 1, 2, 7, 123456, INT32_MAX}) {
        EXPECT_TRUE(IsNoValue(Result("math.rand", {std::to_string(-seed)}))) << seed;
        ReferenceMt reference(static_cast<uint32_t>(seed));
        for (int i = 0; i < 700; ++i) {  // past the first regeneration
            const uint32_t expected = reference.Next();
            // Both names of the builtin take turns, which shows that they draw from one generator.
            // Without a range the 32 bits are printed as a signed number, so half of the possible
            // outputs are negative.
            ASSERT_EQ(Result(i % 2 ? "rand" : "math.rand", {}),
                      std::to_string(static_cast<int32_t>(expected)))
                << "seed " << seed << " output " << i;
        }
    }
}

// The seed's lowest bit is set before use: 42 and 43 both become 43, while 44 becomes 45.
TEST_F(MathTest, EvenSeedsShareTheirSequenceWithTheNextOdd) {
    auto sequence = [&](int seed) {
        Result("rand", {std::to_string(-seed)});
        std::string values;
        for (int i = 0; i < 10; ++i) values += Result("rand", {}) + " ";
        return values;
    };
    EXPECT_EQ(sequence(42), sequence(43));
    EXPECT_EQ(sequence(100), sequence(101));
    EXPECT_NE(sequence(43), sequence(44));
}

TEST_F(MathTest, RangesOfRandAndFrand) {
    Result("rand", {"-9"});
    ReferenceMt reference(9);
    for (int i = 0; i < 200; ++i) {
        const uint32_t expected = reference.Next();
        // The remainder is taken from the unsigned output, so the results run from 0 to 5 and are
        // never negative.
        ASSERT_EQ(Result("math.rand", {"6"}), std::to_string(expected % 6u));
    }
    // 0 is the same as no argument.
    EXPECT_EQ(Result("rand", {"0"}), std::to_string(static_cast<int32_t>(reference.Next())));
    EXPECT_EQ(Result("rand", {"2147483647"}), std::to_string(reference.Next() % 2147483647u));
    // With 16 decimals a slightly different scaling would show, which five decimals could hide.
    t.run().floatPrecision = 16;
    for (int i = 0; i < 200; ++i) {
        // Dividing by 4294967295, the largest output, and not by 2 to the power of 32 is what lets
        // the result reach 10 itself.
        const double expected = reference.Next() / 4294967295.0 * 10;
        ASSERT_EQ(Result("math.frand", {"10"}), FormatFloat(expected, 16));
    }
    // The extremes of the output are the ends of the range, both included.
    EXPECT_EQ(FormatFloat(0xFFFFFFFFu / 4294967295.0 * 10, 5), "10.00000");
}

}  // namespace
}  // namespace pelk
