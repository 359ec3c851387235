/*
 * Checks that RunOnGui runs the given function before returning and that StartedGui is non-null
 * afterwards.
 */
#include "windows/gui.h"

#include <gtest/gtest.h>

namespace pelk {
namespace {

TEST(Gui, PluginLoadsAndStartsWithoutADisplay) {
    std::string error;
    bool ran = false;
    ASSERT_TRUE(RunOnGui([&](GuiToolkit&) { ran = true; }, error)) << error;
    EXPECT_TRUE(ran);
    EXPECT_NE(StartedGui(), nullptr);
}

}  // namespace
}  // namespace pelk
