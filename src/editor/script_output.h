#pragma once
// A script's standard output and error when the process's own streams carry a protocol: both become
// pipes that a thread reads, handing each piece to a sink as soon as it arrives.
#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/event.h"

namespace pelk {

class ScriptOutput {
  public:
    // category is "stdout" or "stderr"; a piece never ends inside a UTF-8 character.
    using Sink = std::function<void(std::string_view category, std::string_view text)>;

    ScriptOutput() = default;
    ~ScriptOutput();
    ScriptOutput(const ScriptOutput&) = delete;
    ScriptOutput& operator=(const ScriptOutput&) = delete;

    // Makes descriptors 1 and 2 the pipes' write ends; false with the reason.
    bool Open(std::string& error);
    void Start(Sink sink);
    // Hands on everything written so far (the caller's run has ended), before the caller goes on.
    void Drain();
    void Stop();

  private:
    struct Stream {
        int fd = -1;
        const char* category;
        std::string pending;  // the start of a UTF-8 character whose end has not come yet
    };
    // Reads and hands on what the stream holds now; false when it held nothing.
    bool ReadFrom(Stream& stream);

    std::array<Stream, 2> streams_{{{-1, "stdout", {}}, {-1, "stderr", {}}}};
    Sink sink_;
    Event stop_;
    std::mutex lock_;  // held while a piece is read and handed on, so Drain keeps the order
    std::thread thread_;
};

}  // namespace pelk
