/*
 * Checks the conversions between six-digit hexadecimal colour texts, their red, green and blue
 * parts, and hue, saturation and value. Most cases are tables passed through the script builtins;
 * the last test calls the parsing and formatting functions directly. Much of the tables is edge
 * behaviour that scripts can observe, such as numbers reduced to their low byte and the different
 * treatment of malformed texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/colour_text.h"
#include "runtime/program.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;

struct ColourTest : ::testing::Test {
    TestRun t;
    // Uses EXPECT because a function that returns a value can't contain an ASSERT; after a failure
    // the current result is still returned and compared.
    std::string Result(const std::string& builtin, std::vector<std::string> args) {
        EXPECT_EQ(t.Invoke(builtin, std::move(args)), kContinue) << builtin << ": " << t.errorText();
        return t.result();
    }
};

TEST_F(ColourTest, RgbTextsFromComponents) {
    EXPECT_EQ(Result("color.rgb", {"255", "128", "0"}), "FF8000");
    // Numbers outside 0 to 255 are cut to their low byte, not clamped: 300 is 0x12C and gives 2C,
    // and -1 gives FF.
    EXPECT_EQ(Result("color.rgb", {"300", "0", "-1"}), "2C00FF");
    // The ends of the 32-bit range follow the same rule, giving 00 and FF, and hexadecimal input
    // is accepted.
    EXPECT_EQ(Result("color.rgb", {"-2147483648", "2147483647", "0x1AB"}), "00FFAB");
    EXPECT_EQ(t.Invoke("color.rgb", {"1", "two", "3"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid numeric parameter 'two'."), std::string::npos);
}

TEST_F(ColourTest, ComponentsOfAText) {
    // One bad digit makes the whole pair 0: G1 gives 0 and not 1, and 1Z gives 0 and not 16.
    struct Case {
        const char* builtin;
        const char* text;
        const char* result;
    } cases[] = {
        {"color.red", "FF8000", "255"}, {"color.green", "FF8000", "128"}, {"color.blue", "FF8000", "0"},
        {"color.red", "ff8000", "255"}, {"color.blue", "0000aB", "171"},  {"color.red", "G18000", "0"},
        {"color.green", "FF1Z00", "0"}, {"color.blue", "FF80 1", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Result(c.builtin, {c.text}), c.result) << c.builtin << "(" << c.text << ")";
    // Four, seven and no characters are all errors here, unlike in the hue, saturation and value
    // builtins.
    for (const char* text : {"FF80", "FF80000", ""}) {
        EXPECT_EQ(t.Invoke("color.red", {text}), kSyntaxError) << text;
        EXPECT_NE(t.errorText().find(std::string("Invalid RGB '") + text + "'."), std::string::npos);
    }
}

TEST_F(ColourTest, HueSaturationValueOfAText) {
    // For FF8000 the hue is 60 * 128 / 255 = 30.11765. Greys have no spread between their parts,
    // so hue and saturation are 0. For 804040 the saturation is (128 - 64) / 128, or 50 percent.
    struct Case {
        const char* text;
        const char* hue;
        const char* saturation;
        const char* value;
    } cases[] = {
        {"FF8000", "30.11765", "100.00000", "100.00000"},
        {"808080", "0.00000", "0.00000", "50.19608"},
        {"00FF00", "120.00000", "100.00000", "100.00000"},
        {"0000FF", "240.00000", "100.00000", "100.00000"},
        {"FF00FF", "300.00000", "100.00000", "100.00000"},
        {"804040", "0.00000", "50.00000", "50.19608"},
        {"FFZZ00", "0.00000", "100.00000", "100.00000"},  // a non-digit counts as 0
        {"FF800", "0.00000", "0.00000", "0.00000"},       // not six characters: no error, 0
        {"", "0.00000", "0.00000", "0.00000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Result("color.hue", {c.text}), c.hue) << c.text;
        EXPECT_EQ(Result("color.saturation", {c.text}), c.saturation) << c.text;
        EXPECT_EQ(Result("color.value", {c.text}), c.value) << c.text;
    }
}

TEST_F(ColourTest, HsvToText) {
    // The hue divided by 60 selects a sector, and each part is truncated and then masked to its
    // low byte. For 30, 50, 100 the parts are 255, 191.25 and 127.5, which gives FFBF7F.
    struct Case {
        const char* hue;
        const char* saturation;
        const char* value;
        const char* text;
    } cases[] = {
        {"0", "100", "100", "FF0000"},
        {"120", "100", "100", "00FF00"},
        {"240", "100", "100", "0000FF"},
        {"0", "0", "50", "7F7F7F"},  // 127.5 truncated
        {"30", "50", "100", "FFBF7F"},
        {"360", "100", "100", "FF0000"},  // exactly 6 sectors wraps to the first
        {"-30", "100", "100", "FF8100"},  // sector 0 with a negative fraction; -127 masks to 81
        {"720", "100", "100", "FF00FF"},  // sector 12: the last case
        {"-90", "100", "100", "FF007E"},  // sector -1: the last case; 382 masks to 7E
        {"0", "0", "200", "FEFEFE"},      // 510 masks to FE
        {"0", "0", "1e300", "000000"},    // far beyond the integers: still masked, no overflow
        {"1e300", "100", "100", "FF00FF"},
        {"-1e300", "100", "-1e300", "000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Result("color.hsv", {c.hue, c.saturation, c.value}), c.text)
            << c.hue << ", " << c.saturation << ", " << c.value;
    EXPECT_EQ(t.Invoke("color.hsv", {"0", "full", "100"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid numeric parameter 'full'."), std::string::npos);
}

TEST(ColourText, EngineWideConversion) {
    Rgb c;
    ASSERT_TRUE(ParseColourText("1a2B3c", c));
    EXPECT_EQ((std::vector<int>{c.red, c.green, c.blue}), (std::vector<int>{0x1A, 0x2B, 0x3C}));
    // Only the bad digit itself counts as 0 here, so a space followed by 9 gives 9, whereas
    // color.blue turns such a pair into 0.
    ASSERT_TRUE(ParseColourText("zz00 9", c));
    EXPECT_EQ((std::vector<int>{c.red, c.green, c.blue}), (std::vector<int>{0, 0, 9}));
    EXPECT_FALSE(ParseColourText("12345", c));
    // Output is in capitals, and a part below 16 keeps its leading zero.
    EXPECT_EQ(FormatColourText(Rgb{0xAB, 0x0C, 0xFF}), "AB0CFF");
}

}  // namespace
}  // namespace pelk
