// process.exec under a stop request: the wait ends at once and the program is killed, what it started
// with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "runtime/program.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace pelk::test {
namespace {

std::string ReadIds(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Ended: no such process, or a zombie that nobody has reaped yet (an orphan's reaper may be slow).
bool Gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        // Read with stdio: the process may vanish while its file is being read.
        std::string all;
        if (FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
            char buffer[512];
            all.assign(buffer, std::fread(buffer, 1, sizeof buffer, stat));
            std::fclose(stat);
        }
        const size_t close = all.rfind(')');
        if (close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ProcessExec, StopRequestEndsTheWaitAndKillsTheProgramGroup) {
    TestRun t;
    ScratchDir dir;
    const std::string ids = dir.path() + "/ids";
    // The stop comes once the shell has written its own id and that of a program it leaves running.
    std::thread stopper([&] {
        for (int i = 0; i < 2000 && ReadIds(ids).find('\n') == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        t.run().startup.abortEvent.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        t.Invoke("process.exec", {"sh -c \"sleep 100 & echo $$ $! > " + ids + "; exec sleep 100\"", "out"}),
        kAborted);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const std::string text = ReadIds(ids);
    const size_t space = text.find(' ');
    ASSERT_NE(space, std::string::npos) << text;
    EXPECT_TRUE(Gone(std::stoi(text.substr(0, space)))) << "the program still runs";
    EXPECT_TRUE(Gone(std::stoi(text.substr(space + 1)))) << "the program it started still runs";
}

}  // namespace
}  // namespace pelk::test
