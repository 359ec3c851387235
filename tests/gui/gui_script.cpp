/*
 * Runs one script on a second thread with standard output sent to a scratch file, while the
 * calling thread serves the main queue and Qt's events. The waits go through PumpUntil, which
 * tests a condition between rounds of that work. Those that watch the script also give up once
 * running_ turns false.
 */
#include "gui/gui_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <iostream>

#include "compiler/compiler.h"
#include "platform/main_queue.h"
#include "runtime/interpreter.h"

namespace pelk::test {

namespace {

constexpr auto kBound = std::chrono::seconds(30);

int Compile(Run& run, const std::string& name) {
    return LoadScript(run, name);
}

}  // namespace

GuiScript::GuiScript(const std::string& text) {
    scratch_.Write("test.plk", text);
    startup_.argv = {scratch_.File("test.plk")};
    // The script's output goes to a file the test reads while the script runs; the engine writes its
    // standard output unbuffered, so every line is there as soon as it is printed.
    fflush(stdout);
    output_ = open(scratch_.File("stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The duplicate lets the destructor put the old output back. The redirect covers the whole
    // process, so what the test itself prints lands in the file too.
    console_ = dup(STDOUT_FILENO);
    dup2(output_, STDOUT_FILENO);
    thread_ = std::thread([this] {
        EngineHooks hooks;
        hooks.compile = Compile;
        code_ = RunScript(startup_, hooks);
        // Cleared after code_ is stored: whoever has seen the atomic flag false can read the plain
        // int.
        running_ = false;
    });
}

GuiScript::~GuiScript() {
    if (running_) {
        StopRun(startup_, true);
        // join() serves nothing while it blocks, so a script waiting for this thread must be
        // pumped to its end first.
        PumpUntil([&] { return !running_; });
    }
    thread_.join();
    PumpFor(20);  // windows destroyed by the run are deleted from the event loop
    fflush(stdout);
    dup2(console_, STDOUT_FILENO);
    close(console_);
    close(output_);
    // Output() reads the file by name, so the closed descriptor doesn't matter.
    if (::testing::Test::HasFailure()) std::cout << "The script printed:\n" << Output() << "\n";
}

bool GuiScript::PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        // Checked after done(), so a condition that already holds succeeds without serving
        // anything.
        if (std::chrono::steady_clock::now() > deadline) return false;
        MainQueue::ServePending();
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void GuiScript::PumpFor(int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

QWindow* GuiScript::Ready(const QString& title) {
    return Printed("ready") ? Shown(title) : nullptr;
}

QWindow* GuiScript::Shown(const QString& title) {
    QWindow* found = nullptr;
    PumpUntil([&] {
        if (!QCoreApplication::instance()) return !running_;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->title() == title && w->isVisible()) found = w;
        return found != nullptr || !running_;
    });
    return found;
}

bool GuiScript::Printed(const std::string& line) {
    // The added newlines make only whole lines match: "2 clicks" isn't found in "12 clicks". A
    // line printed before the call counts as well.
    auto seen = [&] { return ("\n" + Output() + "\n").find("\n" + line + "\n") != std::string::npos; };
    PumpUntil([&] { return seen() || !running_; });
    // Looked up again, as the script may print the line and end between the two tests above.
    return seen();
}

void GuiScript::Stop() {
    StopRun(startup_, true);
}

bool GuiScript::Ended() {
    return PumpUntil([&] { return !running_; });
}

std::string GuiScript::Output() const {
    std::string text = scratch_.Read("stdout");
    std::string lines;
    for (char c : text)
        if (c != '\r') lines += c;
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    return lines;
}

}  // namespace pelk::test
