#include <gtest/gtest.h>

#include <string>

#include "editor/reference.h"
#include "editor/text_document.h"
#include "runtime/registry.h"
#include "support/test_run.h"

namespace pelk {
namespace {

TEST(TextDocument, CountsColumnsInUtf16UnitsOrBytes) {
    // é is two bytes and one UTF-16 unit, 😀 four bytes and two units; a stray byte counts one unit.
    const TextDocument doc("ab\r\n\xC3\xA9x\xF0\x9F\x98\x80y\xFFz\nlast");
    ASSERT_EQ(doc.LineCount(), 3);
    EXPECT_EQ(doc.Line(0), "ab");
    EXPECT_EQ(doc.Line(2), "last");
    struct Case {
        int line, utf16, utf8;
        size_t offset;
    };
    const Case cases[] = {
        {0, 2, 2, 2},  {1, 0, 0, 4},  {1, 1, 2, 6},  {1, 2, 3, 7},
        {1, 4, 7, 11}, {1, 5, 8, 12}, {1, 6, 9, 13}, {2, 4, 4, 19},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doc.Offset({c.line, c.utf16}, PositionUnits::Utf16), c.offset) << c.line << ":" << c.utf16;
        EXPECT_EQ(doc.Offset({c.line, c.utf8}, PositionUnits::Utf8), c.offset) << c.line << ":" << c.utf8;
        const TextPosition back = doc.PositionOf(c.offset, PositionUnits::Utf16);
        EXPECT_EQ(back.line, c.line);
        EXPECT_EQ(back.character, c.utf16);
    }
    // Past a line's end or the last line, positions clamp.
    EXPECT_EQ(doc.Offset({0, 99}, PositionUnits::Utf16), 2u);
    EXPECT_EQ(doc.Offset({9, 0}, PositionUnits::Utf16), doc.Text().size());
}

TEST(TextDocument, ReplacesARangeAcrossLines) {
    TextDocument doc("one\ntwo\nthree\n");
    doc.Replace({0, 1}, {2, 2}, "X\nY", PositionUnits::Utf16);
    EXPECT_EQ(doc.Text(), "oX\nYree\n");
    EXPECT_EQ(doc.LineCount(), 3);
    doc.Replace({1, 4}, {1, 4}, "!", PositionUnits::Utf16);
    EXPECT_EQ(doc.Line(1), "Yree!");
}

TEST(TextDocument, FileUrisAndPaths) {
    EXPECT_EQ(PathOfUri("file:///home/a%20b/c%2B.plk"), "/home/a b/c+.plk");
    EXPECT_EQ(PathOfUri("file://localhost/x.plk"), "/x.plk");
    EXPECT_EQ(PathOfUri("untitled:Untitled-1"), "untitled:Untitled-1");
    EXPECT_EQ(UriOfPath("/home/a b/\xC3\xA9.plk"), "file:///home/a%20b/%C3%A9.plk");
    EXPECT_EQ(PathOfUri(UriOfPath("/x/100%/y#z.plk")), "/x/100%/y#z.plk");
}

// The entries come from the reference pages at build time; every name a script can write has one.
TEST(Reference, EveryBuiltinAScriptCanWriteHasAnEntry) {
    test::TestRun t;
    std::string missing;
    for (const BuiltinEntry* entry : t.run().registry.All()) {
        const std::string_view name = entry->name;
        if (name.starts_with('_') || name.starts_with('$')) continue;
        const ReferenceEntry* found = FindReference(name);
        if (!found)
            missing += " " + std::string(name);
        else
            EXPECT_NE(std::string_view(found->text).find(found->name), std::string_view::npos) << name;
    }
    EXPECT_TRUE(missing.empty()) << "no reference entry for:" << missing;
    const ReferenceEntry* sub = FindReference("STRING.SUB");
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->params, "text, start [, end]");
    EXPECT_STREQ(sub->summary, "characters start to end inclusive");
}

}  // namespace
}  // namespace pelk
