#pragma once
// Messages framed by a Content-Length header over a pair of descriptors, as the editor protocols (the
// language server's JSON-RPC, a debug adapter's messages) carry their JSON bodies over standard input
// and output.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelk {

// A larger body is skipped and reported instead of being held.
inline constexpr size_t kMaxMessageBody = size_t{64} << 20;

class MessageStream {
  public:
    // Reads from inFd, writes to outFd; the descriptors stay the caller's.
    MessageStream(int inFd, int outFd) : in_(inFd), out_(outFd) {}
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    // The process's standard streams: messages are written to a private copy of standard output,
    // and standard output itself then goes to standard error, so no stray write can corrupt the stream.
    static MessageStream OverStandardStreams();

    enum class Frame { Body, Malformed, End };
    // The next message's body. Malformed, with what was wrong in fault, when its header was; the
    // stream then stands at the next message. End once the input ends (a message cut short included).
    Frame Read(std::string& body, std::string& fault);
    // One message with its header; false once the output is closed.
    bool Write(std::string_view body);

  private:
    bool ReadHeaderLine(std::string& line);
    bool ReadBytes(size_t count, std::string* into);
    bool Fill();

    int in_;
    int out_;
    std::string buffer_;  // read and not yet taken
    size_t taken_ = 0;
    bool ended_ = false;
};

}  // namespace pelk
