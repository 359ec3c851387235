/*
 * Starts the toolkit plugin and runs a callback on it, then checks the version handshake from both
 * sides: the engine refuses a mismatched plugin, and the plugin refuses a mismatched host table.
 */
#include "windows/gui.h"

#include <gtest/gtest.h>

#include "platform/dynamic_library.h"
#include "windows/toolkit_table.h"

namespace pelk {
namespace {

TEST(Gui, PluginLoadsAndStartsWithoutADisplay) {
    std::string error;
    bool ran = false;
    // The callback captures a local by reference and the flag is read right afterwards, so
    // RunOnGui must have finished the call when it returns.
    ASSERT_TRUE(RunOnGui([&](GuiToolkit&) { ran = true; }, error)) << error;
    EXPECT_TRUE(ran);
    EXPECT_NE(StartedGui(), nullptr);
}

TEST(Gui, APluginOfAnotherVersionIsRefusedWithTheReason) {
    for (const std::string path : {PELK_TOOLKIT_NEWER, PELK_TOOLKIT_REFUSING}) {
        std::string error;
        EXPECT_EQ(OpenToolkitPlugin(path, error), nullptr) << path;
        EXPECT_EQ(error, "the toolkit plugin " + path + " is of another version than the engine's (" +
                             std::to_string(kPelkToolkitVersion) + ")");
    }
    std::string error;
    EXPECT_EQ(OpenToolkitPlugin("/nonexistent/libpelk_qt.so", error), nullptr);
    EXPECT_NE(error.find("/nonexistent/libpelk_qt.so"), std::string::npos) << error;
}

TEST(Gui, ThePluginRefusesAHostOfAnotherVersion) {
    std::string error;
    void* plugin = LibraryOpen(PELK_TOOLKIT, error);
    ASSERT_NE(plugin, nullptr) << error;
    auto open = reinterpret_cast<PelkToolkitOpenFn>(LibrarySymbol(plugin, "PelkToolkitOpen", error));
    ASSERT_NE(open, nullptr) << error;
    // The entries stay null, so each refusal must rest on version and size; each call gets one of
    // the two wrong and the other right.
    PelkHostTable host{};
    host.version = kPelkToolkitVersion + 1;
    host.size = sizeof(PelkHostTable);
    EXPECT_EQ(open(&host), nullptr);
    host.version = kPelkToolkitVersion;
    host.size = sizeof(PelkHostTable) - sizeof(void*);  // without its last entry
    EXPECT_EQ(open(&host), nullptr);
}

}  // namespace
}  // namespace pelk
