#pragma once
// JSON-RPC 2.0 over framed messages, as the language server speaks it.
#include <string>
#include <string_view>

#include "editor/json_value.h"
#include "editor/message_stream.h"

namespace pelk {

enum RpcErrorCode : int {
    kRpcParseError = -32700,
    kRpcInvalidRequest = -32600,
    kRpcMethodNotFound = -32601,
    kRpcInvalidParams = -32602,
    kRpcInternalError = -32603,
};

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
    explicit RpcChannel(MessageStream& stream) : stream_(stream) {}

    // The next well-formed message. A malformed one (bad header, not JSON, not a JSON-RPC message)
    // is answered with its error here and skipped. False once the input ends.
    bool Next(RpcMessage& message);

    // False once the output is closed.
    bool Send(const JsonValue& message);
    bool Respond(const JsonValue& id, JsonValue result);
    bool RespondError(const JsonValue& id, int code, std::string_view text);
    bool Notify(std::string_view method, JsonValue params);

  private:
    MessageStream& stream_;
};

}  // namespace pelk
