#pragma once
// Shared by the debugger's tests: a scratch directory, a registry of its own, script files, and a pump
// that serves the main thread's requests until a condition holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "compiler/compiler.h"
#include "debugger/debugger_session.h"
#include "platform/main_queue.h"
#include "runtime/startup.h"
#include "system/registry_store.h"

namespace pelk::test {

class DebuggerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        MainQueue::OnMainThread();  // this thread is the main thread of the requests
        char pattern[] = "/tmp/pelk-debugger-XXXXXX";
        dir = mkdtemp(pattern);
        RegistryPaths paths{dir + "/user.db", dir + "/machine.db", dir + "/boot"};
        std::ofstream(dir + "/boot") << "boot-1";
        store = std::make_unique<RegistryStore>(paths);
        hooks.compile = [](pelk::Run& run, const std::string& name) { return LoadScript(run, name); };
    }
    void TearDown() override {
        session.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    DebuggerSession& NewSession() {
        session = std::make_unique<DebuggerSession>(startup, hooks, *store);
        return *session;
    }

    std::string WriteScript(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Serves the script thread's requests until done() holds; false after a generous bound.
    static bool PumpUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MainQueue::ServePending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Paused at a line: the trace of the line is shown while the script waits.
    bool PausedAt(int index) {
        return PumpUntil(
            [&] { return session->Source().CurrentLine() == index && !session->Output().Status(0).empty(); });
    }
    bool Idle() {
        return PumpUntil([&] { return !session->Running(); });
    }

    std::string dir;
    Startup startup;
    EngineHooks hooks;
    std::unique_ptr<RegistryStore> store;
    std::unique_ptr<DebuggerSession> session;
};

}  // namespace pelk::test
