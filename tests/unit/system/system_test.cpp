/*
 * Runs the system builtins by name through TestRun and checks what they leave behind: record
 * fields in the script's variables, a result code, and an error text. The tests on memory and OS
 * data read the real machine, so they check shape and limits rather than exact values. Power
 * status and shutdown are redirected first, to a scratch supply directory and to fake shell
 * scripts, and those redirections have to be set before the builtin is invoked. The fakes write
 * their arguments to a log that the test reads back.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>

#include "runtime/program.h"
#include "runtime/values.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"
#include "system/system_info.h"

namespace pelk::test {
namespace {

// Accepts a non-empty run of ASCII digits. Null and "" give false, and so do "-1" and "1.5", so a
// field that was not set fails the check instead of crashing it.
bool IsNumber(const char* text) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

TEST(SystemTest, RecordsHaveTheirFieldsAndNumbersAreNumbers) {
    TestRun t;
    struct Case {
        const char* builtin;
        std::vector<const char*> numeric;
        std::vector<const char*> texts;
    } cases[] = {
        {"system.getprocessorinfo", {"processormask", "numprocessors"}, {"architecture"}},
        {"system.getmemstatus",
         {"memoryload", "totalphys", "availphys", "totalpagefile", "availpagefile", "totalvirtual",
          "availvirtual", "availextendedvirtual"},
         {}},
        {"system.getosversion",
         {"os.major", "os.minor", "os.build", "servicepack.major", "servicepack.minor"},
         {"os.name", "servicepack.name"}},
        {"system.getpowerstatus", {}, {"acpower", "battery", "batterylife"}},
        {"system.gethwprofile", {}, {"dockstatus", "profileguid", "profilename"}},
    };
    for (const Case& c : cases) {
        // A code planted beforehand shows that a successful builtin resets it to 0; without it the
        // check below would pass even if nothing touched the code.
        t.run().error.code = 7;
        ASSERT_EQ(t.Invoke(c.builtin, {"rec"}), kContinue) << c.builtin << ": " << t.errorText();
        EXPECT_EQ(t.run().error.code, 0);
        // The cases share the record "rec" but no field name, so a value left by an earlier case
        // cannot satisfy a later one.
        for (const char* field : c.numeric)
            EXPECT_TRUE(IsNumber(t.vars().Get(std::string("rec.") + field))) << c.builtin << " " << field;
        for (const char* field : c.texts)
            EXPECT_NE(t.vars().Get(std::string("rec.") + field), nullptr) << c.builtin << " " << field;
    }
    ASSERT_EQ(t.Invoke("system.getmemstatus", {"m"}), kContinue);
    // Sizes beyond 32 bits are printed whole, not cut.
    EXPECT_GT(std::stoull(t.vars().Get("m.totalvirtual")), uint64_t{1} << 32);
    EXPECT_LE(std::stoull(t.vars().Get("m.availphys")), std::stoull(t.vars().Get("m.totalphys")));
    EXPECT_LE(std::stoi(t.vars().Get("m.memoryload")), 100);
    ASSERT_EQ(t.Invoke("system.getosversion", {"v"}), kContinue);
    EXPECT_STREQ(t.vars().Get("v.os.name"), "unknown");
}

// The available address space is what the process has not mapped: a gigabyte reserved takes a
// gigabyte from it.
TEST(SystemTest, AvailableVirtualMemoryShrinksByWhatIsMapped) {
    TestRun t;
    // Uses EXPECT because ASSERT returns without a value and cannot stand in a lambda that returns
    // one. The signed result lets the later subtraction go below zero without wrapping.
    auto available = [&] {
        EXPECT_EQ(t.Invoke("system.getmemstatus", {"m"}), kContinue);
        return static_cast<int64_t>(std::stoull(t.vars().Get("m.availvirtual")));
    };
    constexpr int64_t kGiB = int64_t{1} << 30;
    const int64_t before = available();
    EXPECT_LT(before, static_cast<int64_t>(std::stoull(t.vars().Get("m.totalvirtual"))));
    // PROT_NONE with MAP_NORESERVE takes address space without committing memory, so the gigabyte
    // costs a small machine nothing.
    void* reserved = mmap(nullptr, kGiB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    const int64_t during = available();
    munmap(reserved, kGiB);
    // In KiB; other threads of the test program may map or unmap a little meanwhile.
    EXPECT_NEAR(before - during, kGiB / 1024, 64 * 1024);
}

TEST(SystemTest, PowerStatusReadsTheSupplies) {
    ScratchDir dir;
    auto supply = [&](const std::string& name, std::map<std::string, std::string> files) {
        std::filesystem::create_directories(dir.File(name));
        for (auto& [file, text] : files) dir.Write(name + "/" + file, text + "\n");
    };
    TestRun t;
    // Has to come before the first Invoke, so that the answers depend on the scratch files and not
    // on the host's own supplies.
    SetPowerSupplyDirectory(t.run(), dir.path());
    // An empty map means that supply's directory is absent; with neither present the answer is
    // online, n/a and unknown. While discharging, 80 reads as high, 20 as low and 3 as unknown; at
    // 50 the Charging status decides the word.
    struct Case {
        std::map<std::string, std::string> ac, battery;
        const char *acpower, *state, *life;
    } cases[] = {
        {{}, {}, "online", "n/a", "unknown"},
        {{{"type", "Mains"}, {"online", "0"}},
         {{"type", "Battery"}, {"capacity", "80"}, {"status", "Discharging"}},
         "offline",
         "high",
         "80"},
        {{{"type", "Mains"}, {"online", "1"}},
         {{"type", "Battery"}, {"capacity", "50"}, {"status", "Charging"}},
         "online",
         "charging",
         "50"},
        {{{"type", "Mains"}, {"online", "0"}},
         {{"type", "Battery"}, {"capacity", "3"}, {"status", "Discharging"}},
         "offline",
         "unknown",
         "3"},
        {{{"type", "Mains"}, {"online", "0"}},
         {{"type", "Battery"}, {"capacity", "20"}, {"status", "Discharging"}},
         "offline",
         "low",
         "20"},
    };
    for (const Case& c : cases) {
        // Clears the previous case's files, which would otherwise leak into a case that writes
        // fewer. Removing a path that does not exist is no error.
        std::filesystem::remove_all(dir.File("AC"));
        std::filesystem::remove_all(dir.File("BAT0"));
        if (!c.ac.empty()) supply("AC", c.ac);
        if (!c.battery.empty()) supply("BAT0", c.battery);
        ASSERT_EQ(t.Invoke("system.getpowerstatus", {"p"}), kContinue);
        EXPECT_STREQ(t.vars().Get("p.acpower"), c.acpower);
        EXPECT_STREQ(t.vars().Get("p.battery"), c.state);  // low and critical together are a combination
        EXPECT_STREQ(t.vars().Get("p.batterylife"), c.life);
    }
}

TEST(SystemTest, ShutdownRequestsGoToTheFakeWithAnArgumentVector) {
    ScratchDir dir;
    std::string log = dir.File("log");
    // Logs its own name and its arguments in brackets, one line a call, as in
    // [systemctl][suspend]. The brackets show where one argument ends and the next begins, and
    // "basename --" keeps an argument starting with dashes from being read as an option.
    std::string fake = "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '[%s]' \"$(basename -- \"$a\")\" >> " +
                       log + "; done\necho >> " + log + "\n";
    dir.Write("systemctl", fake, true);
    dir.Write("loginctl", fake, true);
    dir.Write("failing", "#!/bin/sh\nexit 1\n", true);
    TestRun t;
    // Done before the calls below, which include poweroff and reboot.
    SetPowerCommands(t.run(), dir.File("systemctl"), dir.File("loginctl"));
    std::vector<std::vector<std::string>> calls = {{"suspend"},  {"hibernate", "force"}, {"poweroff"},
                                                   {"shutdown"}, {"reboot", "force"},    {"logoff"}};
    for (auto& args : calls)
        ASSERT_EQ(t.Invoke("system.shutdown", args), kContinue) << args[0] << t.errorText();
    // Follows the environment the test runs in: a session id selects terminate-session, its
    // absence terminate-user.
    std::string session = getenv("XDG_SESSION_ID") ? "[terminate-session]" : "[terminate-user]";
    std::string text = dir.Read("log");
    std::string expected =
        "[systemctl][suspend]\n[systemctl][hibernate][--check-inhibitors=no]\n[systemctl][poweroff]\n"
        "[systemctl][poweroff]\n[systemctl][reboot][--check-inhibitors=no]\n[loginctl]" +
        session;
    // Compares a prefix because the last argument of the logoff line differs between machines.
    EXPECT_EQ(text.substr(0, expected.size()), expected);

    EXPECT_EQ(t.Invoke("system.shutdown", {"restart"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Unrecognized parameter 'restart'."), std::string::npos);
    EXPECT_EQ(t.Invoke("system.shutdown", {"reboot", "now"}), kSyntaxError);
    EXPECT_EQ(t.Invoke("system.shutdown", {"force"}), kSyntaxError);

    // A command that runs but exits with 1 is a program error, not a syntax error, and the text
    // differs between reboot and suspend.
    SetPowerCommands(t.run(), dir.File("failing"), dir.File("failing"));
    EXPECT_EQ(t.Invoke("system.shutdown", {"reboot"}), kProgramError);
    EXPECT_NE(t.errorText().find("ExitWindowsEx error."), std::string::npos);
    EXPECT_EQ(t.Invoke("system.shutdown", {"suspend"}), kProgramError);
    EXPECT_NE(t.errorText().find("SetSystemPowerState error."), std::string::npos);
    // A command that does not exist gives the same result code as one that fails.
    SetPowerCommands(t.run(), dir.File("absent"), dir.File("absent"));
    EXPECT_EQ(t.Invoke("system.shutdown", {"poweroff"}), kProgramError);
}

}  // namespace
}  // namespace pelk::test
