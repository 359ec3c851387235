#pragma once
// What the interpreter tells a debugger while runFlags bit 0 is set. The debugger implements it; the
// interpreter holds only this interface.
#include <string_view>

namespace pelk {

class Event;
class Run;

class DebugHooks {
  public:
    virtual ~DebugHooks() = default;
    virtual void Status(std::string_view text) = 0;      // status lines and debug texts
    virtual void Trace(std::string_view text) = 0;       // trace of a paused line; empty clears it
    virtual void SourceFile(std::string_view file) = 0;  // before the first instruction of a new line
    virtual void SourceLine(int lineIndex) = 0;          // 0-based; -1 at the end of the run
    virtual void RunEnded() = 0;
    virtual Event& StepEvent() = 0;
    // The run being debugged, from the start of its initialisation (null when it is released): the
    // script thread calls it, so a debugger can tell when the run's program and store may be read.
    virtual void AttachRun(Run* run) {}
    // Around the wait of a paused line: the only time the script thread leaves the store alone.
    virtual void PauseBegins() {}
    virtual void PauseEnds() {}
};

}  // namespace pelk
