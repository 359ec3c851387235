#pragma once
// A script run as the engine runs it, on a script thread of its own, while the test's thread serves as
// the main thread: it answers the script's requests, runs the toolkit's events and sends the script's
// windows real input. What the script prints is what the test reads.
#include <QString>
#include <QWindow>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "runtime/startup.h"
#include "support/scratch_dir.h"

namespace pelk::test {

class GuiScript {
  public:
    // Writes the script into a scratch directory and starts it.
    explicit GuiScript(const std::string& text);
    // Stops the script when it is still running and waits for its end.
    ~GuiScript();

    // Serves the main thread until done() holds; false after a generous bound.
    static bool PumpUntil(const std::function<bool()>& done);
    // Serves the main thread for a while, so that whatever is under way gets there.
    static void PumpFor(int milliseconds);

    // The shown window with this title; null when it never came.
    QWindow* Shown(const QString& title);
    // The same once the script has printed "ready" (its panes are set up by then).
    QWindow* Ready(const QString& title);
    // Waits until the script has printed this line.
    bool Printed(const std::string& line);
    // The stop request (as Ctrl+C makes it).
    void Stop();
    // Waits for the end of the run; its termination code in code().
    bool Ended();
    int code() const { return code_; }
    // Everything printed so far, one line per entry, without line ends.
    std::string Output() const;

  private:
    ScratchDir scratch_;
    Startup startup_;
    int output_ = -1;   // the capture file
    int console_ = -1;  // the standard output it replaces
    std::thread thread_;
    std::atomic<bool> running_{true};
    int code_ = -1;
};

}  // namespace pelk::test
