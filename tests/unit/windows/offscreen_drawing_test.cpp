// Shapes and text rendered by the toolkit on its off-screen platform, read back from the composed window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_run.h"
#include "windows/images.h"

namespace pelk {
namespace {

// Each test starts with a 40 by 30 window filled by one pane, p, with a red pen and a blue fill.
// Tests draw through script calls, then read the result back as pixels with Shown and measure it
// by colour with Extent.
class OffscreenDrawingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come before the toolkit starts, since Qt picks its platform when the application
        // object is created. The 1 replaces a value already in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/pelk_drawing_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        directory_ = dir;
        t_.run().scriptDirectory = directory_;
        Rect("r", 0, 0, 40, 30);
        ASSERT_EQ(t_.Invoke("window.create", {"main", "r"}), 0) << t_.errorText();
        ASSERT_EQ(t_.Invoke("pane.add", {"main", "p", "r"}), 0) << t_.errorText();
        ASSERT_EQ(t_.Invoke("pane.color", {"p", "FF0000"}), 0);
        ASSERT_EQ(t_.Invoke("pane.fillcolor", {"p", "0000FF"}), 0);
    }
    void TearDown() override {
        t_.Invoke("window.destroy", {"main"});
        std::system(("rm -rf '" + directory_ + "'").c_str());
    }
    // Script calls take a rectangle by name, so its four edges are stored as variables: Rect("r",
    // ...) sets r.left, r.top, r.right and r.bottom.
    void Rect(const std::string& name, int l, int t, int r, int b) {
        t_.vars().Set(name + ".left", std::to_string(l));
        t_.vars().Set(name + ".top", std::to_string(t));
        t_.vars().Set(name + ".right", std::to_string(r));
        t_.vars().Set(name + ".bottom", std::to_string(b));
    }
    // Goes through a saved file, overwritten on each call, so the saving code and the decoder are
    // part of what is tested. The decoder premultiplies, which leaves opaque pixels unchanged.
    PixelBuffer Shown() {
        const std::string out = directory_ + "/out.bmp";
        EXPECT_EQ(t_.Invoke("window.saveimage", {"main", out}), 0);
        std::ifstream in(out, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        PixelBuffer saved;
        EXPECT_TRUE(DecodeBitmap(bytes.str(), true, saved));
        return saved;
    }
    // The bounding box of the pixels of one colour (opaque, straight).
    PixelRect Extent(const PixelBuffer& b, uint32_t rgb) {
        // Starts inside out, so a colour that does not occur leaves left greater than right. Right
        // and bottom are one past the last match: pixels 2 to 11 give left 2 and right 12.
        PixelRect r{b.width, b.height, -1, -1};
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                if (b.At(x, y) == (0xFF000000u | rgb)) {
                    r.left = std::min(r.left, x), r.top = std::min(r.top, y);
                    r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
                }
        return r;
    }
    test::TestRun t_;
    std::string directory_;
};

TEST_F(OffscreenDrawingTest, ALineLeavesOutItsEndPoint) {
    ASSERT_EQ(t_.Invoke("pane.line", {"p", "2", "5", "12", "5"}), 0) << t_.errorText();
    const PixelBuffer b = Shown();
    const PixelRect e = Extent(b, 0xFF0000);
    EXPECT_EQ(e.left, 2);
    EXPECT_EQ(e.right, 12);  // pixel 12 is the end point, not drawn
    EXPECT_EQ(e.top, 5);
    // Top 5 and an exclusive bottom of 6 mean a single row of pixels.
    EXPECT_EQ(e.bottom, 6);
}

TEST_F(OffscreenDrawingTest, EllipsesAndPolygonsStayInsideTheirRectangles) {
    Rect("e", 4, 6, 20, 18);
    ASSERT_EQ(t_.Invoke("pane.ellipse", {"p", "e", "fill", "outline"}), 0) << t_.errorText();
    PixelBuffer b = Shown();
    const PixelRect outline = Extent(b, 0xFF0000);
    EXPECT_EQ(outline.left, 4);
    EXPECT_EQ(outline.top, 6);
    EXPECT_EQ(outline.right, 20);
    EXPECT_EQ(outline.bottom, 18);
    // The centre of the rectangle: (4 + 20) / 2 and (6 + 18) / 2.
    EXPECT_EQ(b.At(12, 12), 0xFF0000FFu);  // filled inside
    EXPECT_EQ(b.At(4, 6), 0u);             // the corner is outside the ellipse

    // Removes the ellipse, whose blue pixels would otherwise count in the extent of the polygon.
    ASSERT_EQ(t_.Invoke("pane.clear", {"p"}), 0);
    EXPECT_NE(t_.Invoke("pane.poly", {"p", "fill"}), 0);  // fewer than two points
    t_.Invoke("pane.poly", {"x"});
    // The points are gathered under the name x, one call each, and the later drawing call names
    // only the pane.
    for (auto [x, y] : {std::pair{22, 2}, {38, 2}, {30, 20}}) {
        ASSERT_EQ(t_.Invoke("pane.poly", {"x", std::to_string(x), std::to_string(y)}), 0);
    }
    ASSERT_EQ(t_.Invoke("pane.poly", {"p", "fill"}), 0) << t_.errorText();
    b = Shown();
    const PixelRect fill = Extent(b, 0x0000FF);
    EXPECT_GE(fill.left, 22);
    // The points reach x = 38 and y = 20, so the exclusive limits 39 and 21 allow the edge pixels
    // themselves but nothing further.
    EXPECT_LE(fill.right, 39);
    EXPECT_GE(fill.top, 2);
    EXPECT_LE(fill.bottom, 21);
    // At row 8 the triangle spans roughly x = 25 to 35, so this pixel lies well inside.
    EXPECT_EQ(b.At(30, 8), 0xFF0000FFu);
}

TEST_F(OffscreenDrawingTest, TextIsCoveredInsideThePaneWithItsShadowBelowRight) {
    ASSERT_EQ(t_.Invoke("pane.setfont", {"p", "Sans", "16", "bold"}), 0) << t_.errorText();
    ASSERT_EQ(t_.Invoke("pane.settext", {"p", "HI"}), 0) << t_.errorText();
    const PixelBuffer plain = Shown();
    const PixelRect text = Extent(plain, 0xFF0000);
    // Guards the rest of the test: if no text was drawn, the extent is inside out and this fails.
    ASSERT_LT(text.left, text.right) << "no pixel in the pen colour";
    ASSERT_EQ(t_.Invoke("pane.setfont", {"p", "Sans", "16", "bold", "shadow"}), 0);
    ASSERT_EQ(t_.Invoke("pane.settext", {"p", "HI"}), 0);
    const PixelBuffer shadowed = Shown();
    // Every fill-coloured pixel is the glyph mask moved one pixel down and right.
    int shadowPixels = 0;
    // The bounds stop one short of the edge, so x + 1 and y + 1 stay inside the image.
    for (int y = 1; y + 1 < plain.height; ++y)
        for (int x = 1; x + 1 < plain.width; ++x)
            if (shadowed.At(x + 1, y + 1) == 0xFF0000FFu) {
                ++shadowPixels;
                // Compares with any non-zero pixel, not just pure red, since glyph edges may be
                // only partly covered.
                EXPECT_NE(plain.At(x, y), 0u) << x << "," << y;  // a shadow pixel sits below a glyph pixel
            }
    // Without this, text drawn with no shadow at all would pass the loop above.
    EXPECT_GT(shadowPixels, 0);
    // A size that is not a number and an unknown style word must both be refused.
    EXPECT_NE(t_.Invoke("pane.setfont", {"p", "Sans", "big"}), 0);
    EXPECT_NE(t_.Invoke("pane.setfont", {"p", "Sans", "10", "eX"}), 0);
}

}  // namespace
}  // namespace pelk
