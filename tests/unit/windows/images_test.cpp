/*
 * Tests the bitmap decoder and encoder on files built byte by byte in memory, then the resource
 * cache on files in a scratch directory. The builders derive sizes and offsets from the table and
 * rows, so a test states only the fields it cares about; the malformed cases patch single bytes of
 * a good file, cut it short or pass values that do not fit. The cache tests go through script
 * calls and LoadResource on one run, whose variables also hold the cache entries.
 */
#include "windows/images.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace pelk {
namespace {

// Appends the low bytes of v, least significant first: 0x7C00 in 2 bytes becomes 00 7C. At most 8
// bytes may be asked for, since a larger shift would exceed the width of v.
void Put(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// A bitmap file: headers, the colour table, then the given rows (bottom row first, padded).
std::string Bitmap(int width, int height, int bits, uint32_t colours, const std::string& table,
                   const std::string& rows) {
    std::string info;
    Put(info, 40, 4);
    Put(info, uint32_t(width), 4);
    Put(info, uint32_t(height), 4);
    Put(info, 1, 2);
    Put(info, uint32_t(bits), 2);
    // The compression field, 0 for plain rows. It lies at file offset 30 (14 + 16), which the
    // malformed-file test patches.
    Put(info, 0, 4);
    Put(info, uint32_t(rows.size()), 4);
    Put(info, 0, 8);
    Put(info, colours, 4);
    Put(info, 0, 4);
    std::string file = "BM";
    // 14 is the file header: 2 bytes of signature and three 4-byte fields. With no table the rows
    // start at 14 + 40 = 54.
    Put(file, uint32_t(14 + info.size() + table.size() + rows.size()), 4);
    Put(file, 0, 4);
    Put(file, uint32_t(14 + info.size() + table.size()), 4);
    return file + info + table + rows;
}

TEST(Bitmap, ReadsEveryUncompressedDepth) {
    // 8 bits with a 16-entry table: the rows start right after those 16 entries.
    std::string table;
    // Entry 3 is 0x030609, stored as 09 06 03 00, so blue comes first; entry 15 is 0x0F1E2D in the
    // same way.
    for (uint32_t i = 0; i < 16; ++i) Put(table, i * 0x010203, 4);
    PixelBuffer out;
    // Two index bytes and two of padding, as rows fill a multiple of 4 bytes. The explicit length
    // 4 is needed because a plain literal would end at its first zero byte.
    ASSERT_TRUE(DecodeBitmap(Bitmap(2, 1, 8, 16, table, std::string("\x03\x0F\0\0", 4)), true, out));
    EXPECT_EQ(out.At(0, 0), 0xFF030609u);  // table entries are blue, green, red
    EXPECT_EQ(out.At(1, 0), 0xFF0F1E2Du);

    // 16 bits 5-5-5: red, then green, then blue in the low bits, each widened to 8 bits.
    std::string rows;
    Put(rows, 0x7C00, 2);
    Put(rows, 0x001F, 2);
    ASSERT_TRUE(DecodeBitmap(Bitmap(2, 1, 16, 0, "", rows), true, out));
    EXPECT_EQ(out.At(0, 0), 0xFFFF0000u);
    EXPECT_EQ(out.At(1, 0), 0xFF0000FFu);

    // 24 bits, two rows: the file's first row is the bottom one.
    rows = std::string("\x01\x02\x03\0", 4) + std::string("\x0A\x0B\x0C\0", 4);
    ASSERT_TRUE(DecodeBitmap(Bitmap(1, 2, 24, 0, "", rows), true, out));
    EXPECT_EQ(out.At(0, 1), 0xFF030201u);
    EXPECT_EQ(out.At(0, 0), 0xFF0C0B0Au);

    // 32 bits keep their alpha and are premultiplied; all-zero alpha loads fully transparent.
    rows.clear();
    // Alpha 0x80 is 128 of 255, so red 0xFF becomes 0x80, green 0x40 becomes 0x20 and blue 0x20
    // becomes 0x10.
    Put(rows, 0x80FF4020, 4);
    Put(rows, 0x00FFFFFF, 4);
    ASSERT_TRUE(DecodeBitmap(Bitmap(2, 1, 32, 0, "", rows), true, out));
    EXPECT_EQ(out.At(0, 0), 0x80802010u);
    EXPECT_EQ(out.At(1, 0), 0u);

    // 1 bit: most significant bit first.
    table.clear();
    Put(table, 0x000000, 4);
    Put(table, 0xFFFFFF, 4);
    // 0xA0 is 1010 0000, so the three pixels take entries 1, 0, 1. The colour count is 0 here, yet
    // both table entries are used.
    ASSERT_TRUE(DecodeBitmap(Bitmap(3, 1, 1, 0, table, std::string("\xA0\0\0\0", 4)), true, out));
    EXPECT_EQ(out.pixels, (std::vector<uint32_t>{0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}));
}

TEST(Bitmap, RefusesMalformedFiles) {
    std::string table;
    for (int i = 0; i < 2; ++i) Put(table, 0, 4);
    // A 24-bit row of 2 pixels takes 6 bytes, padded to 8, so two rows make 16 and the whole file
    // 70 bytes.
    const std::string good = Bitmap(2, 2, 24, 0, "", std::string(16, '\x11'));
    PixelBuffer out;
    ASSERT_TRUE(DecodeBitmap(good, true, out));
    std::string wrongSignature = good;
    wrongSignature[0] = 'X';
    std::string hugeHeader = good;
    // Offset 14 is the low byte of the info header's size: 40 becomes 127, which would run past
    // the end of the 70-byte file.
    hugeHeader[14] = '\x7F';
    std::string negativeWidth = good;
    // The width occupies offsets 18 to 21, least significant byte first, so this sets its sign
    // bit.
    negativeWidth[21] = '\x80';
    std::string compressed = good;
    compressed[30] = 1;
    const std::string cases[] = {
        wrongSignature,
        hugeHeader,
        negativeWidth,
        compressed,
        good.substr(0, good.size() - 1),                              // one byte short
        good.substr(0, 30),                                           // headers cut
        Bitmap(2, 1, 8, 2, table, std::string("\x00\x05\0\0", 4)),    // index beyond the table
        Bitmap(2, 1, 8, 300, table, std::string("\x00\x00\0\0", 4)),  // table larger than 256
        Bitmap(1, 1, 7, 0, "", std::string(4, '\0')),                 // no such depth
        Bitmap(40000, 1, 24, 0, "", std::string(4, '\0')),            // too wide
    };
    for (const std::string& file : cases) EXPECT_FALSE(DecodeBitmap(file, true, out));
    EXPECT_TRUE(DecodeBitmap(wrongSignature, false, out));  // gizmo members are not checked for it
}

TEST(Bitmap, WritesTheAlphaBitmapByteForByte) {
    PixelBuffer b(2, 2);
    b.At(0, 0) = 0x80402010;
    b.At(1, 0) = 0xFF000000;
    b.At(0, 1) = 0x01020304;
    b.At(1, 1) = 0;
    const std::string file = EncodeAlphaBitmap(b);
    std::string expected = "BM";
    Put(expected, 54 + 16, 4);
    Put(expected, 0, 4);
    Put(expected, 54, 4);
    Put(expected, 40, 4);
    Put(expected, 2, 4);
    Put(expected, 2, 4);
    Put(expected, 1, 2);
    Put(expected, 32, 2);
    Put(expected, 0, 4);
    Put(expected, 16, 4);
    Put(expected, 3780, 4);
    Put(expected, 3780, 4);
    Put(expected, 0, 8);
    // Rows go bottom first, so the pixels of y = 1 precede those of y = 0. Each value is written
    // unchanged, alpha in the last byte.
    for (uint32_t p : {0x01020304u, 0u, 0x80402010u, 0xFF000000u}) Put(expected, p, 4);
    EXPECT_EQ(file, expected);
    // Read back, the premultiplied pixels are premultiplied once more: the writer keeps them as they are.
    PixelBuffer back;
    ASSERT_TRUE(DecodeBitmap(file, true, back));
    // Only the opaque pixel is compared, because premultiplying leaves it alone; 0x40 under alpha
    // 0x80 would come back near 0x20.
    EXPECT_EQ(back.At(1, 0), 0xFF000000u);
    EXPECT_FALSE(SaveAlphaBitmap("/nonexistent-dir/x.bmp", b));
}

class ResourceTest : public test::ScratchTest {
  protected:
    // Points the run at the scratch directory, so the bare file names in the script calls refer to
    // the files Write made.
    void SetUp() override { t_.run().scriptDirectory = dir_; }
    test::TestRun t_;
};

TEST_F(ResourceTest, TheCacheReadsAFileOnceUntilItIsFreed) {
    Write("a.bmp", Bitmap(1, 1, 24, 0, "", std::string(4, '\0')));
    ASSERT_EQ(t_.Invoke("image.size", {"a.bmp", "w", "h"}), 0);
    EXPECT_STREQ(t_.vars().Get("w"), "1");
    // Replaces the file with one 3 pixels wide (9 bytes a row, padded to 12), so the reported
    // width tells a cached image from a fresh read.
    Write("a.bmp", Bitmap(3, 1, 24, 0, "", std::string(12, '\0')));
    t_.Invoke("image.size", {"a.bmp", "w", "h"});
    EXPECT_STREQ(t_.vars().Get("w"), "1");  // still the cached image
    t_.Invoke("resource.free", {"a.bmp"});
    EXPECT_EQ(t_.vars().Get("res?a.bmp"), nullptr);
    t_.Invoke("image.size", {"a.bmp", "w", "h"});
    EXPECT_STREQ(t_.vars().Get("w"), "3");
    Write("b.wav", "RIFF");
    EXPECT_NE(LoadResource(t_.run(), "b.wav"), nullptr);
    // Without a name every cached entry goes, the sound as well as the image.
    t_.Invoke("resource.free");
    EXPECT_TRUE(t_.run().vars.NamesWithPrefix("res?").empty());
}

TEST_F(ResourceTest, NamesThatCannotLoadAreNotCached) {
    Write("noext", "BM");
    Write("bad.bmp", "BMxx");
    Write("c.txt", "text");
    t_.Invoke("error.handler", {"off"});
    // Each name fails for its own reason: no extension, a file cut off after its signature, an
    // unsupported extension, no file at all.
    for (const char* name : {"noext", "bad.bmp", "c.txt", "missing.jpg"}) {
        EXPECT_EQ(LoadResource(t_.run(), name), nullptr) << name;
        t_.Invoke("image.size", {name, "w", "h"});
        EXPECT_NE(t_.errorText().find("Error loading image."), std::string::npos) << name;
    }
    EXPECT_TRUE(t_.run().vars.NamesWithPrefix("res?").empty());
    // Extensions match whatever their case, as BMP and Jpg show.
    for (auto [ext, answer] : std::vector<std::pair<const char*, const char*>>{{"BMP", "1"},
                                                                               {"jpeg", "1"},
                                                                               {"Jpg", "1"},
                                                                               {"ico", "1"},
                                                                               {"wav", "1"},
                                                                               {"png", "0"},
                                                                               {"", "0"}}) {
        t_.Invoke("resource.supported", {ext});
        EXPECT_EQ(t_.result(), answer) << ext;
    }
}

}  // namespace
}  // namespace pelk
