/*
 * Calls the builtins for formatting, number grouping, encryption and digests through a test run
 * and compares the result text or the error they leave there. Within one test the calls share that
 * run, so variables and the random generator carry over from one call to the next. The digest code
 * is also called directly, to show that data fed in pieces gives the same digest as data fed at
 * once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/digests.h"
#include "runtime/program.h"
#include "runtime/random.h"
#include "support/test_run.h"

namespace pelk {
namespace {

// GoogleTest builds a new fixture for each test, so variables set in one test are gone in the
// next.
class FormatTest : public ::testing::Test {
  protected:
    // A wrong code is reported but does not stop the test; the returned text is then whatever the
    // run holds.
    std::string Result(const std::string& builtin, std::vector<std::string> args) {
        int code = t.Invoke(builtin, std::move(args));
        EXPECT_EQ(code, kContinue) << builtin << ": " << t.errorText();
        return t.result();
    }
    // The handler's code, with the error text checked to hold message.
    void ExpectError(const std::string& builtin, std::vector<std::string> args, int code,
                     const std::string& message) {
        // Copied first, because the next line moves args away and the failure messages still need
        // the text.
        std::string shown = args.empty() ? "" : args[0];
        EXPECT_EQ(t.Invoke(builtin, std::move(args)), code) << builtin << " " << shown;
        // A search instead of a comparison, since the error text also holds more than the message,
        // such as the place in the script.
        EXPECT_NE(t.errorText().find(message), std::string::npos) << shown << ": " << t.errorText();
    }
    test::TestRun t;
};

// Formats use '@' where C has '%', and values arrive as text. A precision switches off zero
// padding for integers, so "@08.3d" pads 7 with blanks to "     007". Exact halves go to the even
// digit: "@.0f" turns 2.5 into 2 and 3.5 into 4. "@@" gives one '@' and takes no value, so in the
// last row the "!" goes to "@s".
TEST_F(FormatTest, EveryConversionAsCPrintsIt) {
    struct Case {
        const char* format;
        const char* value;
        const char* expected;
    } cases[] = {
        {"Total: @5d!", "42", "Total:    42!"},
        {"@-5d|", "42", "42   |"},
        {"@05.1f", "3.14159", "003.1"},
        {"@x", "255", "ff"},
        {"@X", "-1", "FFFFFFFF"},
        {"@+d", "7", "+7"},
        {"@ d", "7", " 7"},
        {"@+d", "-7", "-7"},
        {"@05d", "-42", "-0042"},
        {"@.3d", "7", "007"},
        {"@08.3d", "7", "     007"},
        {"@.0d", "0", ""},
        {"@#o", "8", "010"},
        {"@#x", "255", "0xff"},
        {"@#X", "0", "0"},
        {"@o", "-1", "37777777777"},
        {"@u", "-1", "4294967295"},
        {"@i", "0x10", "16"},
        {"@d", "-2147483648", "-2147483648"},
        {"@e", "12345.678", "1.234568e+04"},
        {"@E", "0.000123", "1.230000E-04"},
        {"@.2e", "-1.5e-300", "-1.50e-300"},
        {"@e", "1e100", "1.000000e+100"},
        {"@g", "100000", "100000"},
        {"@g", "1000000", "1e+06"},
        {"@g", "0.0001", "0.0001"},
        {"@g", "0.00001", "1e-05"},
        {"@G", "1.5e-7", "1.5E-07"},
        {"@.3g", "3.14159", "3.14"},
        {"@.0g", "25", "2e+01"},
        {"@.0g", "35", "4e+01"},
        {"@#g", "1", "1.00000"},
        {"@#.3g", "1e10", "1.00e+10"},
        {"@.0f", "2.5", "2"},
        {"@.0f", "3.5", "4"},
        {"@#.0f", "3", "3."},
        {"@f", "-0.0", "-0.000000"},
        {"@10.3f|", "-3.14159", "    -3.142|"},
        {"@-10.2e|", "31.4", "3.14e+01  |"},
        {"@+.1f", "0.05", "+0.1"},
        {"@g", "0", "0"},
        {"@.0e", "5", "5e+00"},
        {"@#.0e", "5", "5.e+00"},
        {"@012.4f", "-1.5", "-000001.5000"},
        {"@s", "plain", "plain"},
        {"@05s", "ab", "   ab"},
        {"@-4s|", "ab", "ab  |"},
        {"@.2s", "abcdef", "ab"},
        {"@6.2s|", "abcdef", "    ab|"},
        {"a@@b@s", "!", "a@b!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Result("string.format", {c.format, c.value}), c.expected) << c.format;
}

// Covers the path after conversion: each converted piece is stored in a variable, and the finished
// text is then expanded.
TEST_F(FormatTest, PiecesGoThroughHiddenVariablesAndTheExpansion) {
    EXPECT_EQ(Result("string.format", {"a@@b"}), "a@b");
    t.vars().Set("who", "me");
    // Without a conversion mark the format is returned as it stands, unexpanded.
    t.vars().Set("f", "%who% 100%");
    // The argument "%f%" stands for the value of f. That value holds "%who%", which must survive
    // although who is set, because no conversion mark means no further expansion.
    EXPECT_EQ(Result("string.format", {"%f%", "ignored"}), "%who% 100%");
    // The surplus argument "extra" is ignored without an error.
    EXPECT_EQ(Result("string.format", {"@s, @03d %who%", "hi", "7", "extra"}), "hi, 007 me");
    // The pieces are numbered from 1 in order of conversion and can still be read after the call.
    // They hold the converted text, here "007" and not "7".
    EXPECT_STREQ(t.vars().Get("frmt?1"), "hi");
    EXPECT_STREQ(t.vars().Get("frmt?2"), "007");
    // A value that holds a reference is expanded like the rest of the output.
    EXPECT_EQ(Result("string.format", {"[@s]", "%who%"}), "[me]");
}

// Two kinds of failure are told apart: a bad format or value is a syntax error, a text that grows
// too long is a runtime error. The messages show the specifier with '%' in place of '@'.
TEST_F(FormatTest, FormatErrors) {
    ExpectError("string.format", {"@d @d", "1"}, kSyntaxError, "Insufficient arguments.");
    ExpectError("string.format", {"@d", "1.5"}, kSyntaxError, "Invalid numeric parameter '1.5'.");
    ExpectError("string.format", {"@f", "pi"}, kSyntaxError, "Invalid numeric parameter 'pi'.");
    ExpectError("string.format", {"@5q", "1"}, kSyntaxError, "Unrecognized format specifier '%5q'.");
    ExpectError("string.format", {"@-08.3c", "1"}, kSyntaxError, "Unrecognized format specifier '%-08.3c'.");
    ExpectError("string.format", {"end @", "1"}, kSyntaxError, "Unrecognized format specifier '%'.");
    ExpectError("string.format", {"@%d", "1"}, kSyntaxError, "Unrecognized format specifier '%%'.");
    ExpectError("string.format", {"@9000d", "1"}, kRuntimeError, "String overflow.");
    ExpectError("string.format", {"@.9000f", "1"}, kRuntimeError, "String overflow.");
    // This width does not fit even a 64-bit integer, so reading its digits must not wrap round to
    // a small, acceptable width.
    ExpectError("string.format", {"@99999999999999999999999s", "1"}, kRuntimeError, "String overflow.");
    // Each value fits alone; it is the sum of 10000 characters that goes over the limit.
    const std::string big(5000, 'x');
    ExpectError("string.format", {"@s@s", big, big}, kRuntimeError, "String overflow.");
    // The accepted side of the limit: a width of 8191 works, while 9000 above is refused.
    EXPECT_EQ(Result("string.format", {"@8191d", "1"}).size(), 8191u);
    // 1e308 has 309 digits before the point, then come the point and 300 decimals, 610 characters
    // in all.
    EXPECT_EQ(Result("string.format", {"@.300f", "1e308"}).size(), 309u + 1 + 300);
}

// Rounding is done on the decimal digits, not on a double, which is why the number of 23 digits
// comes back exact. Halves go away from zero and the carry can lengthen the number: "999.995" with
// 2 decimals becomes 1000.00 and then "1,000.00". A value that rounds to zero loses its minus, so
// "-0.001" gives "0.00".
TEST_F(FormatTest, FormatNumberGroupsTheDigitText) {
    struct Case {
        const char* number;
        const char* decimals;
        const char* expected;
    } cases[] = {
        {"1234567.456", "2", "1,234,567.46"},
        {"999.995", "2", "1,000.00"},
        {"99.5", "0", "100"},
        {"0.5", "0", "1"},
        {"0.49", "0", "0"},
        {"-1234.5", "1", "-1,234.5"},
        {"-0.001", "2", "0.00"},
        {".5", "2", "0.50"},
        {"5.", "1", "5.0"},
        {"007", "0", "7"},
        {"123456", "1", "123,456.0"},
        {"100", "0", "100"},
        {"1000", "0", "1,000"},
        {"-999999.9", "0", "-1,000,000"},
        {"12345678901234567890123", "0", "12,345,678,901,234,567,890,123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Result("string.formatnumber", {c.number, c.decimals}), c.expected)
            << c.number << " " << c.decimals;

    // The accepted form is narrow: an optional minus, digits and at most one point, with at least
    // one digit. A plus, an exponent or a leading blank is refused.
    for (const char* bad : {"12abc", "", "-", ".", "1.2.3", "1e5", "+1", " 1", "--1"})
        ExpectError("string.formatnumber", {bad, "2"}, kSyntaxError,
                    "Invalid numeric parameter '" + std::string(bad) + "'.");
    // A negative count of decimals is reported with the number being formatted, while a count that
    // is no number is reported itself.
    ExpectError("string.formatnumber", {"123", "-1"}, kSyntaxError, "Invalid numeric parameter '123'.");
    ExpectError("string.formatnumber", {"123", "two"}, kSyntaxError, "Invalid numeric parameter 'two'.");
    // Longer than 63 characters: the formatter refuses.
    ExpectError("string.formatnumber", {"1", "62"}, kSyntaxError, "Invalid numeric parameter '1'.");
    // "1", the point and 61 decimals are exactly 63 characters; one more decimal is refused above.
    EXPECT_EQ(Result("string.formatnumber", {"1", "61"}).size(), 63u);
}

// The text is combined by XOR with the low bytes of the generator's outputs, one output per byte,
// after seeding with the second argument.
TEST_F(FormatTest, EncryptIsItsOwnInverseAndAdvancesTheGenerator) {
    const std::string text = "Attack at dawn, 12:00!";
    std::string once = Result("string.encrypt", {text, "1234"});
    EXPECT_NE(once, text);
    // A second generator with the same seed follows the builtin's step by step and predicts its
    // state.
    Mt19937 fresh;
    fresh.Seed(1234);
    ASSERT_FALSE(once.empty());
    // This draws the first output of fresh, so the loop below starts at 1.
    EXPECT_EQ(static_cast<unsigned char>(once[0]),
              static_cast<unsigned char>(text[0] ^ (fresh.Next() & 0xFF)));
    // The generator continues after the text's bytes.
    for (size_t i = 1; i < text.size(); ++i) fresh.Next();
    // Both generators have now given 22 outputs, one per byte of the text, so their next ones must
    // agree.
    EXPECT_EQ(t.run().random.Next(), fresh.Next());
    // The same seed restarts the same sequence, and a second XOR with the same bytes restores the
    // text.
    EXPECT_EQ(Result("string.encrypt", {once, "1234"}), text);

    // 1235 would not do here: the generator sets the lowest bit of its seed, so 1234 and 1235 give
    // the same sequence.
    EXPECT_NE(Result("string.encrypt", {text, "1236"}), once);
    std::string byDefault = Result("string.encrypt", {text});
    // Without a seed the builtin uses EngineScrambleSeed(). The cast writes it as a signed number,
    // the form in which a 32-bit parameter is read.
    EXPECT_EQ(byDefault,
              Result("string.encrypt", {text, std::to_string(static_cast<int32_t>(EngineScrambleSeed()))}));

    // A byte that combines to 0 ends the text.
    Mt19937 probe;
    probe.Seed(77);
    // The first output belongs to the "a" in front, so the second one meets the byte at index 1.
    probe.Next();
    const char zeroing = static_cast<char>(probe.Next() & 0xFF);
    // A zero here would itself end the argument, and the test would no longer show what it is
    // meant to.
    ASSERT_NE(zeroing, '\0');
    EXPECT_EQ(Result("string.encrypt", {std::string("a") + zeroing + "bc", "77"}).size(), 1u);

    ExpectError("string.encrypt", {"x", "key"}, kSyntaxError, "Invalid numeric parameter 'key'.");
}

TEST(Digests, Md5OnTheRfc1321Suite) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    test::TestRun t;
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
        ASSERT_EQ(t.Invoke("string.md5", {c.text}), kContinue);
        EXPECT_EQ(t.result(), c.digest) << c.text;
        // Fed in uneven pieces, as files are read, the digest is the same.
        Md5 pieces;
        std::string_view rest = c.text;
        // The step sizes run 1, 4, 13, 40, 51. For the text of 80 characters the first four pieces
        // end at 58 and the last takes the remaining 22, so it crosses the 64-byte block border
        // with a partly filled buffer.
        for (size_t step = 1; !rest.empty(); step = step * 3 % 70 + 1) {
            size_t n = std::min(step, rest.size());
            pieces.Update(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        EXPECT_EQ(pieces.FinishHex(), c.digest) << c.text;
    }
    // One million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
    EXPECT_EQ(Md5Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

// The usual CRC-32 starts with all bits set and inverts the result, which gives CBF43926 for
// "123456789". This variant does neither, hence 2DFD2D88, and an empty text stays at 0.
TEST(Digests, Crc32StartsAtZeroWithoutFinalInversion) {
    struct Case {
        std::string bytes;
        const char* crc;
    } cases[] = {
        {"", "00000000"},
        {"a", "3AB551CE"},
        {"abc", "CA6598D0"},
        {"123456789", "2DFD2D88"},
    };
    test::TestRun t;
    for (const auto& c : cases) {
        ASSERT_EQ(t.Invoke("string.crc32", {c.bytes}), kContinue);
        EXPECT_EQ(t.result(), c.crc) << c.bytes;
    }
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(CrcHex(CrcUpdate(0, all)), "2493092B");
    uint32_t blocks = 0;
    // Pieces of 100, 100 and 56 bytes. Since nothing is inverted at the end, each returned value
    // serves directly as the start of the next call.
    for (size_t i = 0; i < all.size(); i += 100)
        blocks = CrcUpdate(blocks, std::string_view(all).substr(i, 100));
    EXPECT_EQ(blocks, CrcUpdate(0, all));
}

}  // namespace
}  // namespace pelk
