// Scripts read from files: scrambled scripts and the scrambling seed setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "compiler_fixture.h"
#include "runtime/random.h"
#include "support/scratch_dir.h"

namespace pelk::test {
namespace {

class ScriptFiles : public ScratchTest {
  protected:
    // XORs each byte with the low eight bits of one generator draw. The same seed applied twice
    // gives the text back, so this both scrambles and unscrambles; the text is taken by value and
    // the caller's copy stays as it was.
    static std::string Scramble(std::string text, uint32_t seed) {
        Mt19937 mt;
        mt.Seed(seed);
        for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) ^ (mt.Next() & 0xFF));
        return text;
    }
};

// ASCII bytes have bit 7 clear, and XOR then keeps the key's bit there: 'h', 0x68, under a key
// byte of, say, 0x9A becomes 0xF2. A new default seed needs a first draw with that bit set.
TEST_F(ScriptFiles, DefaultSeedMakesAsciiScriptsRecognisable) {
    EXPECT_EQ(EngineScrambleSeed(), Mt19937::kDefaultSeed);
    Mt19937 mt;
    mt.Seed(EngineScrambleSeed());
    // Any ASCII first byte scrambles to 0x80 or above only when the first key byte is.
    EXPECT_GE(mt.Next() & 0xFF, 0x80u);
}

TEST_F(ScriptFiles, RunsAndReseedsTheGenerator) {
    const std::string path = Write("s.plk", Scramble("x = \"plain again\"\nhalt\n", Mt19937::kDefaultSeed));
    CompileRun run;
    ASSERT_EQ(LoadScript(run.run(), path), 0) << run.errorText();
    EXPECT_EQ(run.Execute(), kNormalEnd);
    EXPECT_STREQ(run.vars().Get("x"), "plain again");
    // The generator no longer continues the key stream.
    Mt19937 key;
    key.Seed(Mt19937::kDefaultSeed);
    for (int i = 0; i < 24; ++i) key.Next();
    bool same = true;
    // Once a pair differs, the && stops further draws from both generators; one chance match among
    // the eight does not make the streams equal.
    for (int i = 0; i < 8; ++i) same = same && key.Next() == run.run().random.Next();
    EXPECT_FALSE(same);
}

TEST_F(ScriptFiles, RefusedUnderDebugging) {
    const std::string path = Write("s.plk", Scramble("halt\n", Mt19937::kDefaultSeed));
    CompileRun run(true);
    EXPECT_EQ(LoadScript(run.run(), path), 2);
    EXPECT_EQ(run.errorText(),
              "Error in compile (" + path + " line 0). An encrypted script cannot be debugged.");
}

TEST_F(ScriptFiles, SeedComesFromTheEngineSettings) {
    std::filesystem::create_directories(dir_ + "/config/Pelk");
    // The entry under [Other] comes first, so a reader that ignored sections would return 1. The
    // stream is a temporary, closed at the end of this statement, so the file is complete before
    // the seed is read.
    std::ofstream(dir_ + "/config/Pelk/engine.ini")
        << "[Other]\nScrambleSeed=1\n[Engine]\nScrambleSeed = 777\n";
    ASSERT_EQ(EngineScrambleSeed(), 777u);
    std::string text = Scramble("x = 1\n", 777);
    // 'x' is 0x78, so bit 7 of the result comes from the key alone. Checking it ahead of the load
    // makes an unsuitable seed fail here and not as a puzzling loader error.
    ASSERT_GE(static_cast<unsigned char>(text[0]), 0x80) << "choose another seed for this test";
    CompileRun run;
    ASSERT_EQ(LoadScript(run.run(), Write("s.plk", text)), 0) << run.errorText();
    EXPECT_EQ(run.Listing(), "_assign_(\"x\",\"1\")\n");
}

TEST_F(ScriptFiles, FileErrorsNameTheScriptWithLineZero) {
    CompileRun run;
    const std::string empty = Write("empty.plk", "");
    EXPECT_EQ(LoadScript(run.run(), empty), 2);
    EXPECT_EQ(run.errorText(), "Error in compile (" + empty +
                                   " line 0). Unable to process the script file. The file is empty.");
    // The run is used again after a failure. errorText() is compared whole, so each load must
    // leave its own message and nothing of the earlier one.
    EXPECT_EQ(LoadScript(run.run(), dir_ + "/missing.plk"), 2);
    EXPECT_EQ(run.errorText(), "Error in compile (" + dir_ +
                                   "/missing.plk line 0). Unable to open the script file. CreateFile error.\n"
                                   "No such file or directory.");
    EXPECT_EQ(LoadScript(run.run(), dir_), 2);
    EXPECT_EQ(run.errorText(), "Error in compile (" + dir_ +
                                   " line 0). Unable to open the script file. CreateFile error.\n"
                                   "Is a directory.");
}

TEST_F(ScriptFiles, IncludedNameMustBeAPlainFile) {
    CompileRun run;
    const std::string main = Write("main.plk", "$include(/dev/zero)\n");
    EXPECT_EQ(LoadScript(run.run(), main), 2);
    EXPECT_EQ(run.errorText(),
              "Error in compile (/dev/zero line 0). Unable to open the script file. CreateFile error.\n"
              "Invalid argument. Included from " +
                  main + " line 1.");
}

TEST_F(ScriptFiles, SelfIncludeStopsWithAnError) {
    CompileRun run;
    // Built by hand because the file's text must contain its own path before Write can return it;
    // it has to match the place where Write puts the name.
    const std::string path = dir_ + "/self.plk";
    // Quoted: a "-" would end an unquoted word.
    Write("self.plk", "$include(\"" + path + "\")\n");
    EXPECT_EQ(LoadScript(run.run(), path), 2);
    EXPECT_EQ(run.errorText(),
              "Error in compile (" + path +
                  " line 1). Includes nest more than 64 levels deep (a file includes itself?).");
}

TEST_F(ScriptFiles, GizmoScriptsComeFromTheGizmoSource) {
    CompileRun run;
    run.vars().Set("gizmo.path", dir_ + "/app.gizmo");  // no such archive
    EXPECT_EQ(LoadScript(run.run(), "util.plk"), 2);
    EXPECT_EQ(run.errorText(), "Error in compile (util.plk line 0). Unable to open the gizmo script.");
    EXPECT_EQ(LoadScript(run.run(), dir_ + "/app.gizmo"), 2);
    EXPECT_EQ(run.errorText(),
              "Error in compile (" + dir_ + "/app.gizmo line 0). No source files found in gizmo.");

    GizmoScriptSource source;
    source.findMainScript = [](pelk::RunContext&, const std::string&, std::string& member) {
        member = "main.plk";
        return true;
    };
    source.loadMember = [](pelk::RunContext&, const std::string& gizmo, const std::string& member,
                           std::string& bytes) {
        bytes = member == "main.plk" ? "$include(util.plk) from = main" : "util = \"" + gizmo + "\"";
        return true;
    };
    SetGizmoScriptSource(run.run(), source);
    ASSERT_EQ(LoadScript(run.run(), dir_ + "/app.gizmo"), 0) << run.errorText();
    EXPECT_EQ(run.Listing(), "$include(\"util.plk\")\n_assign_(\"util\",\"" + dir_ +
                                 "/app.gizmo\")\n_assign_(\"from\",\"main\")\n");
    EXPECT_EQ(*run.run().program.instructions[0].file, "main.plk");
    EXPECT_EQ(*run.run().program.instructions[1].file, "util.plk");

    source.findMainScript = [](pelk::RunContext&, const std::string&, std::string&) { return false; };
    SetGizmoScriptSource(run.run(), source);
    EXPECT_EQ(LoadScript(run.run(), dir_ + "/app.gizmo"), 2);
    EXPECT_EQ(run.errorText(),
              "Error in compile (" + dir_ + "/app.gizmo line 0). No source files found in gizmo.");
}

}  // namespace
}  // namespace pelk::test
