#pragma once
// JSON-RPC 2.0 over a byte stream, each message framed by a Content-Length header, as the editor
// protocols (the language server, the debug adapter) speak it over standard input and output.
#include <cstddef>
#include <string>
#include <string_view>

#include "editor/json_value.h"

namespace pelk {

enum RpcErrorCode : int {
    kRpcParseError = -32700,
    kRpcInvalidRequest = -32600,
    kRpcMethodNotFound = -32601,
    kRpcInvalidParams = -32602,
    kRpcInternalError = -32603,
};

// A larger body is skipped and answered with an error instead of being held.
inline constexpr size_t kMaxRpcMessage = size_t{64} << 20;

// One well-formed message: a request (id and method), a notification (method, no id) or a response
// (id, no method; result or error in body).
struct RpcMessage {
    JsonValue id;
    std::string method;
    JsonValue params;
    JsonValue body;  // the whole message
    bool IsRequest() const { return !method.empty() && !id.IsNull(); }
    bool IsNotification() const { return !method.empty() && id.IsNull(); }
};

class RpcChannel {
  public:
    // Reads from inFd, writes to outFd; the descriptors stay the caller's.
    RpcChannel(int inFd, int outFd) : in_(inFd), out_(outFd) {}
    RpcChannel(const RpcChannel&) = delete;
    RpcChannel& operator=(const RpcChannel&) = delete;

    // The process's standard streams: messages are written to a private copy of standard output,
    // and standard output itself then goes to standard error, so no stray write can corrupt the stream.
    static RpcChannel OverStandardStreams();

    // The next well-formed message. A malformed one (bad header, not JSON, not a JSON-RPC message)
    // is answered with its error here and skipped. False once the input ends.
    bool Next(RpcMessage& message);

    // False once the output is closed.
    bool Send(const JsonValue& message);
    bool Respond(const JsonValue& id, JsonValue result);
    bool RespondError(const JsonValue& id, int code, std::string_view text);
    bool Notify(std::string_view method, JsonValue params);

  private:
    enum class Frame { Body, Malformed, End };
    Frame ReadFrame(std::string& body, std::string& fault);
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
