// The Qt side of the GUI toolkit: the application object on the main thread, and Qt's event loop
// serving the engine's main-thread requests.
#include <QApplication>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "debugger/debugger_backend.h"
#include "debugger/qt/debugger_qt.h"
#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/main_queue.h"
#include "platform/temp_files.h"
#include "windows/gui.h"
#include "windows/qt/qt_dialogs.h"
#include "windows/qt/qt_windows.h"
#include "windows/qt/qt_x11.h"
#include "windows/window_backend.h"

namespace pelk {

namespace {

class QtToolkit final : public GuiToolkit {
  public:
    bool Start(std::string&) override {
        ChoosePlatform();
        static int argc = 1;
        static char name[] = "pelk";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        const QString platform = QGuiApplication::platformName();
        if (noDisplay_.empty() && (platform == "offscreen" || platform == "minimal"))
            noDisplay_ = "the toolkit draws off screen";
        QApplication::setQuitOnLastWindowClosed(false);
        MainQueue::HandOver([this] { RunLoop(); });
        return true;
    }
    // None once the loop has ended: the application object is gone.
    DebuggerBackend* Debugger() override {
        if (!debugger_ && app_) debugger_ = CreateQtDebuggerBackend();
        return debugger_.get();
    }

    DialogBackend* Dialogs() override {
        if (!dialogs_ && app_) dialogs_ = CreateQtDialogBackend(noDisplay_);
        return dialogs_.get();
    }

    std::string NoDisplay() const override { return noDisplay_; }

    WindowBackend* Windows() override {
        if (!windows_ && app_) windows_ = MakeQtWindowBackend();
        return windows_.get();
    }

  private:
    // Without a display, draw off screen instead of failing (the toolkit aborts the process when it
    // cannot reach the display it is given); on Wayland, X11 through XWayland, because Wayland lets
    // no program place its own windows.
    void ChoosePlatform() {
        // A session started without one (a console login, a service): the per-user temporary
        // directory has what the toolkit asks of a runtime directory (owned by the user, mode 0700).
        if (!GetEnvironmentVariable("XDG_RUNTIME_DIR") && !UserTempDir().empty())
            SetEnvironmentVariable("XDG_RUNTIME_DIR", UserTempDir());
        if (GetEnvironmentVariable("QT_QPA_PLATFORM")) return;
        const std::string display = GetEnvironmentVariable("DISPLAY").value_or("");
        bool x11 = !display.empty();
        const bool wayland = GetEnvironmentVariable("WAYLAND_DISPLAY").value_or("").size() > 0;
        if (x11 && !X11ServerReachable(display)) {
            x11 = false;
            if (!wayland) noDisplay_ = "the X server of DISPLAY '" + display + "' cannot be reached";
        } else if (!x11 && !wayland) {
            noDisplay_ = "DISPLAY is not set";
        }
        if (!x11 && !wayland)
            SetEnvironmentVariable("QT_QPA_PLATFORM", "offscreen");
        else if (x11 && wayland)
            SetEnvironmentVariable("QT_QPA_PLATFORM", "xcb");
    }

    void RunLoop() {
        QSocketNotifier notifier(MainQueue::Fd(), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [] {
            MainQueue::ServePending();
            if (MainQueue::QuitRequested()) QCoreApplication::quit();
        });
        // Requests that arrived while the loop was being set up.
        QTimer::singleShot(0, [] { MainQueue::ServePending(); });
        if (!MainQueue::QuitRequested()) app_->exec();
        // The toolkit converts large images on threads of its pool, which stay idle until they expire;
        // ended here, none is left running while the process exits.
        QThreadPool::globalInstance()->waitForDone();
        WaitForPoolThreadsToExit();
        // Nothing of the toolkit may outlive its application object: the exit handlers run after it.
        debugger_.reset();
        dialogs_.reset();
        windows_.reset();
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
            const std::vector<std::string> names = ThreadNames();
            if (std::find(names.begin(), names.end(), "Thread (pooled)") == names.end()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    QApplication* app_ = nullptr;
    std::string noDisplay_;
    std::unique_ptr<DebuggerBackend> debugger_;
    std::unique_ptr<DialogBackend> dialogs_;
    std::unique_ptr<WindowBackend> windows_;
};

}  // namespace

}  // namespace pelk

extern "C" pelk::GuiToolkit* PelkCreateGuiToolkit() {
    return new pelk::QtToolkit();
}
