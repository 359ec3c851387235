// Real windows on the toolkit's off-screen platform, checked in the engine's own buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_run.h"
#include "windows/images.h"

namespace pelk {
namespace {

// Runs the library's functions by name through a TestRun, with a scratch directory as both the
// script directory and the home of the settings file. Each test gets a fresh directory, so neither
// images nor saved settings carry over from one test to the next.
class OffscreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt picks its platform plugin when the application object is constructed, so this has to
        // be in place before the first window is made.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // mkdtemp writes the unique suffix over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char dir[] = "/tmp/pelk_offscreen_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        directory_ = dir;
        t_.run().scriptDirectory = directory_;
        t_.run().settingsPath = directory_ + "/settings.ini";
        // The rectangle variable r gives a 6 x 4 window, the size the saved image is checked
        // against.
        t_.vars().Set("r.left", "0");
        t_.vars().Set("r.top", "0");
        t_.vars().Set("r.right", "6");
        t_.vars().Set("r.bottom", "4");
    }
    void TearDown() override { std::system(("rm -rf '" + directory_ + "'").c_str()); }
    test::TestRun t_;
    std::string directory_;
};

TEST_F(OffscreenTest, SaveImageWritesTheComposedWindow) {
    // A 2 x 1 image: opaque red, then half-covered white (premultiplied in the file's 32 bits).
    std::string file = "BM";
    // Appends the low n bytes of v, lowest byte first, as the bitmap format wants: put(62, 4) adds
    // 3E 00 00 00.
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) file += char((v >> (8 * i)) & 0xFF);
    };
    // The total of 62 is 14 bytes of file header, 40 of info header and 2 x 4 of pixels, which
    // therefore start at offset 54.
    put(62, 4), put(0, 4), put(54, 4), put(40, 4), put(2, 4), put(1, 4), put(1, 2), put(32, 2);
    put(0, 4), put(8, 4), put(0, 8), put(0, 4), put(0, 4);
    put(0xFFFF0000, 4), put(0x80FFFFFF, 4);
    std::ofstream(directory_ + "/two.bmp", std::ios::binary) << file;

    ASSERT_EQ(t_.Invoke("window.create", {"main", "r", "Main"}), 0) << t_.errorText();
    // The bare file name resolves against the script directory, where the image was just written.
    // The pane's corner is at (3, 2), so the two pixels land at x 3 and 4 of row 2.
    ASSERT_EQ(t_.Invoke("pane.add", {"main", "p", "3", "2", "two.bmp"}), 0) << t_.errorText();
    const std::string out = directory_ + "/out.bmp";
    ASSERT_EQ(t_.Invoke("window.saveimage", {"main", out}), 0) << t_.errorText();
    std::ifstream in(out, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    PixelBuffer saved;
    ASSERT_TRUE(DecodeBitmap(bytes.str(), true, saved));
    ASSERT_EQ(saved.width, 6);
    ASSERT_EQ(saved.height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            uint32_t expected = 0;
            if (y == 2 && x == 3) expected = 0xFFFF0000;
            // Saved premultiplied (0x80808080), then premultiplied again by the reader.
            if (y == 2 && x == 4) expected = 0x80404040;
            EXPECT_EQ(saved.At(x, y), expected) << x << "," << y;
        }
    t_.Invoke("window.destroy", {"main"});
}

TEST_F(OffscreenTest, CreateAndDestroyRoundTripsAndTheNamesAreChecked) {
    // The same names come back in each round, so anything a destroy left behind would meet the
    // next create.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(t_.Invoke("window.create", {"main#1", "r"}), 0) << t_.errorText();
        ASSERT_EQ(t_.Invoke("pane.add", {"main#1", "p", "r"}), 0) << t_.errorText();
        t_.Invoke("pane.exists", {"p"});
        EXPECT_EQ(t_.result(), "1");
        ASSERT_EQ(t_.Invoke("window.destroy", {"main#1"}), 0);
        t_.Invoke("window.exists", {"main#1"});
        EXPECT_EQ(t_.result(), "0");
        // The pane was never deleted by name; destroying its window took it along.
        t_.Invoke("pane.exists", {"p"});
        EXPECT_EQ(t_.result(), "0");
    }
    // A forged handle names nothing.
    t_.vars().Set("window?ghost", "ptr(57000)");
    // Asking whether the window exists answers 0 quietly, while destroying it is an error that
    // names the window.
    t_.Invoke("window.exists", {"ghost"});
    EXPECT_EQ(t_.result(), "0");
    EXPECT_NE(t_.Invoke("window.destroy", {"ghost"}), 0);
    EXPECT_NE(t_.errorText().find("Invalid window 'ghost'."), std::string::npos);
    std::ifstream settings(directory_ + "/settings.ini");
    std::stringstream text;
    text << settings.rdbuf();
    EXPECT_NE(text.str().find("[main#1]"), std::string::npos);
}

TEST_F(OffscreenTest, ClipboardCopyThenPaste) {
    // The last character is two bytes in UTF-8, so a copy that treated bytes as characters would
    // show up here.
    t_.Invoke("clipboard.copy", {"abc \xC3\xA9"});
    t_.Invoke("clipboard.paste");
    EXPECT_EQ(t_.result(), "abc \xC3\xA9");
}

}  // namespace
}  // namespace pelk
