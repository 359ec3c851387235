// A compiled template must give what the expanded text gives, for every value the fast path lets in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/evaluator.h"

namespace pelk {
namespace {

// '#' marks a reference in these templates.
std::string TemplateText(const std::string& pattern) {
    std::string text;
    int index = 0;
    for (char c : pattern) {
        if (c == '#') {
            text += kReferenceMark;
            text += static_cast<char>(0x80 + index++);
        } else {
            text += c;
        }
    }
    return text;
}

std::string Expanded(const std::string& pattern, const std::vector<std::string>& values) {
    std::string text;
    size_t index = 0;
    for (char c : pattern) {
        if (c == '#')
            text += values[index++];
        else
            text += c;
    }
    return text;
}

TEST(IntTemplate, AgreesWithTheExpandedTextForEveryAdmittedValue) {
    const std::vector<std::string> patterns = {
        "# * 3 + # - #",
        "(# + #) & 1048575",
        "#-#",
        "# ** #",
        "-# * #",
        "# / # % #",
        "~# | # << 2",
        "(#)*(#)-(#)",
        "# < # = #",
        "!# && #",
        "2*-#+#",
        "# - 5 * 3 / 2",
        "7 % # - 1 ** #",
        "0 - # + 3 * (4 - #)",
        "# + 1",
        "# / # + 1",
        "# ** # - # & 255",
    };
    const std::vector<std::string> samples = {"0", "7", "-3", "2147483647", "-2147483647", "12", "-1"};
    int compared = 0;
    for (const std::string& pattern : patterns) {
        IntTemplate compiled;
        ASSERT_TRUE(CompileIntTemplate(TemplateText(pattern), compiled)) << pattern;
        const size_t references = static_cast<size_t>(compiled.references);
        ASSERT_EQ(references, static_cast<size_t>(std::count(pattern.begin(), pattern.end(), '#')));
        // Every combination of three samples.
        for (size_t a = 0; a < samples.size(); ++a)
            for (size_t b = 0; b < samples.size(); ++b)
                for (size_t c = 0; c < samples.size(); ++c) {
                    std::vector<std::string> values = {samples[a], samples[b], samples[c]};
                    values.resize(references);
                    std::vector<int32_t> numbers;
                    for (size_t k = 0; k < references; ++k) numbers.push_back(std::stoi(values[k]));
                    const std::string text = Expanded(pattern, values);
                    int32_t fromText = 0, fromTemplate = 0;
                    const int textCode = EvaluateInt(text, fromText);
                    const int templateCode = EvaluateIntTemplate(compiled, numbers.data(), fromTemplate);
                    ASSERT_EQ(templateCode, textCode) << text;
                    if (textCode == kEvalOk) {
                        ASSERT_EQ(fromTemplate, fromText) << text;
                    }
                    ++compared;
                }
    }
    EXPECT_GT(compared, 1000);
}

TEST(IntTemplate, RefusesWhatTheTextWouldReadOtherwise) {
    IntTemplate compiled;
    // "# # #" and "# +" are format errors whatever the values: the text's own evaluation reports them.
    // "5 #" too, though its text reads as a subtraction for a negative value ("5 -3"): only where an
    // operand is expected does a value's minus read as the same number.
    for (const char* pattern : {"#5 + 1", "5# + 1", "x# + 1", "#.5 * 2", "1.5 + #", "# + 1)", "(# + 1",
                                "# + abc", "# # #", "# +", "3 4", "# - (#) * 5 #"})
        EXPECT_FALSE(CompileIntTemplate(TemplateText(pattern), compiled)) << pattern;
}

TEST(IntTemplate, LeavesRoomForTheMinusOfANegativeValue) {
    // 32 references and 31 operators fill the 64 entries; a minus per negative value would not fit.
    std::string pattern = "#";
    for (int k = 1; k < 32; ++k) pattern += "+#";
    IntTemplate compiled;
    EXPECT_FALSE(CompileIntTemplate(TemplateText(pattern), compiled));
    pattern = "#";
    for (int k = 1; k < 16; ++k) pattern += "+#";
    EXPECT_TRUE(CompileIntTemplate(TemplateText(pattern), compiled));
}

}  // namespace
}  // namespace pelk
