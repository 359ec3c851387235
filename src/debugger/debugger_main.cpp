#include "debugger/debugger_main.h"

#include <cstdio>
#include <thread>

#include "debugger/debugger_backend.h"
#include "debugger/debugger_session.h"
#include "platform/main_queue.h"
#include "system/registry_store.h"
#include "windows/gui.h"

namespace pelk {

int RunDebugger(Startup& startup, const EngineHooks& hooks) {
    RegistryStore store;
    DebuggerSession session(startup, hooks, store);
    session.SetOnClosed([] { MainQueue::Quit(); });
    int code = 0;
    // The window is asked for from another thread, as a script asks for its windows: the request
    // starts the toolkit, whose loop then takes the main thread over.
    std::thread opener([&] {
        std::string error;
        bool opened = false;
        bool ran = RunOnGui(
            [&](GuiToolkit& gui) {
                DebuggerBackend* backend = gui.Debugger();
                if (!backend) {
                    error = "The debugger window is not available.";
                    return;
                }
                // Nobody could close a window drawn off screen: the run would never end.
                if (const std::string why = gui.NoDisplay(); !why.empty()) {
                    error = "There is no display for the debugger window (" + why + ").";
                    return;
                }
                opened = backend->OpenFrame(session, true, error);
            },
            error);
        if (!ran || !opened) {
            std::fprintf(stderr, "%s\n", error.c_str());
            code = 1;
            MainQueue::Quit();
        }
    });
    MainQueue::Run();
    opener.join();
    return code;
}

}  // namespace pelk
