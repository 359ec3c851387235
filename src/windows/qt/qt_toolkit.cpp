// The Qt side of the GUI toolkit: the application object on the main thread, and Qt's event loop
// serving the engine's main-thread requests; and the plugin's entry, which answers the engine's host
// table with the toolkit's.
#include "windows/qt/qt_toolkit.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <thread>

#include "debugger/qt/debugger_qt.h"
#include "windows/qt/qt_dialogs.h"
#include "windows/qt/qt_tray.h"
#include "windows/qt/qt_windows.h"
#include "windows/qt/qt_x11.h"

namespace pelk {

namespace {

const PelkHostTable* host = nullptr;

class QtToolkit final {
  public:
    void Start() {
        ChoosePlatform();
        static int argc = 1;
        static char name[] = "pelk";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        const QString platform = QGuiApplication::platformName();
        if (noDisplay_.empty() && (platform == "offscreen" || platform == "minimal"))
            noDisplay_ = "the toolkit draws off screen";
        QApplication::setQuitOnLastWindowClosed(false);
        Host().handOver([](void* self) { static_cast<QtToolkit*>(self)->RunLoop(); }, this);
    }

    bool Running() const { return app_ != nullptr; }
    const std::string& NoDisplay() const { return noDisplay_; }

  private:
    // Without a display, draw off screen instead of failing (the toolkit aborts the process when it
    // cannot reach the display it is given); on Wayland, X11 through XWayland, because Wayland lets
    // no program place its own windows.
    void ChoosePlatform() {
        // A session started without one (a console login, a service): the per-user temporary
        // directory has what the toolkit asks of a runtime directory (owned by the user, mode 0700).
        const std::string runtime = HostUserTempDir();
        if (!HostEnvironment("XDG_RUNTIME_DIR") && !runtime.empty())
            Host().setEnvironment("XDG_RUNTIME_DIR", runtime.c_str());
        if (HostEnvironment("QT_QPA_PLATFORM")) return;
        const std::string display = HostEnvironment("DISPLAY").value_or("");
        bool x11 = !display.empty();
        const bool wayland = HostEnvironment("WAYLAND_DISPLAY").value_or("").size() > 0;
        if (x11 && !X11ServerReachable(display)) {
            x11 = false;
            if (!wayland) noDisplay_ = "the X server of DISPLAY '" + display + "' cannot be reached";
        } else if (!x11 && !wayland) {
            noDisplay_ = "DISPLAY is not set";
        }
        if (!x11 && !wayland)
            Host().setEnvironment("QT_QPA_PLATFORM", "offscreen");
        else if (x11 && wayland)
            Host().setEnvironment("QT_QPA_PLATFORM", "xcb");
    }

    void RunLoop() {
        QSocketNotifier notifier(Host().queueFd(), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [] {
            Host().servePending();
            if (Host().quitRequested()) QCoreApplication::quit();
        });
        // Requests that arrived while the loop was being set up.
        QTimer::singleShot(0, [] { Host().servePending(); });
        if (!Host().quitRequested()) app_->exec();
        // The toolkit converts large images on threads of its pool, which stay idle until they expire;
        // ended here, none is left running while the process exits.
        QThreadPool::globalInstance()->waitForDone();
        WaitForPoolThreadsToExit();
        // Nothing of the toolkit may outlive its application object: the exit handlers run after it.
        EndQtDebugger();
        EndQtDialogs();
        EndQtTray();
        EndQtWindows();
        delete app_;
        app_ = nullptr;
    }

    // The pool's threads are detached: waitForDone returns when their work is finished, while the
    // threads themselves may still be on their way out. A thread ending during the process's exit
    // handlers can crash a leak checker that stops every thread, so wait (a second at most) until
    // the kernel no longer lists them.
    static void WaitForPoolThreadsToExit() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!Host().threadRunning("Thread (pooled)")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    QApplication* app_ = nullptr;
    std::string noDisplay_;
};

// The one toolkit of the process, never destroyed (see the window part's).
QtToolkit& Toolkit() {
    static auto* toolkit = new QtToolkit;
    return *toolkit;
}

const PelkToolkitTable kToolkitTable = {
    kPelkToolkitVersion,
    sizeof(PelkToolkitTable),
    [](PelkTextSink, void*) {
        Toolkit().Start();
        return 1;
    },
    [] { return Toolkit().Running() ? 1 : 0; },
    [](PelkTextSink sink, void* context) {
        if (!Toolkit().NoDisplay().empty()) GiveText(sink, context, Toolkit().NoDisplay());
    },
    &QtWindowTable(),
    &QtDialogTable(),
    &QtDebuggerTable(),
    &QtTrayTable(),
};

}  // namespace

const PelkHostTable& Host() {
    return *host;
}

std::optional<std::string> HostEnvironment(const char* name) {
    std::string value;
    if (!host->getEnvironment(name, AssignText, &value)) return std::nullopt;
    return value;
}

std::string HostUserTempDir() {
    std::string directory;
    host->userTempDir(AssignText, &directory);
    return directory;
}

const std::string& QtNoDisplay() {
    return Toolkit().NoDisplay();
}

}  // namespace pelk

extern "C" __attribute__((visibility("default"))) const PelkToolkitTable* PelkToolkitOpen(
    const PelkHostTable* engine) {
    if (!engine || engine->version != kPelkToolkitVersion || engine->size < sizeof(PelkHostTable))
        return nullptr;
    pelk::host = engine;
    return &pelk::kToolkitTable;
}
