#pragma once
// Media commands: a small command-string interpreter over the wave player. Only wave audio devices
// exist; every other media type is refused with an error of its own.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "events/event_queue.h"

namespace pelk {

class Event;
class MciDevice;

enum MciError : int {
    kMciOk = 0,
    kMciUnknownCommand = 261,
    kMciBadParameter = 262,
    kMciNotOpen = 263,
    kMciUnsupportedType = 266,
    kMciBadFile = 267,
    kMciOutOfRange = 268,
    kMciAliasInUse = 269,
    kMciMissingParameter = 270,
};

// The text of an error number ("" for none).
const char* MciErrorText(int error);

class MciSession {
  public:
    // silent: every device plays to the timed silent sink, whatever devices exist.
    MciSession(std::shared_ptr<EventQueue> queue, bool silent);
    ~MciSession();
    MciSession(const MciSession&) = delete;
    MciSession& operator=(const MciSession&) = delete;

    // Runs one command; notifications go to the window (0: none). `abort` ends a wait early.
    int Execute(std::string_view command, uintptr_t window, std::string& answer, Event* abort);

  private:
    std::shared_ptr<EventQueue> queue_;
    bool silent_;
    std::map<std::string, std::unique_ptr<MciDevice>> devices_;  // by folded alias
};

}  // namespace pelk
