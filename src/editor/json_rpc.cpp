#include "editor/json_rpc.h"

namespace pelk {

namespace {

bool ValidId(const JsonValue& id) {
    return id.IsNull() || id.IsString() || id.IsNumber();
}

}  // namespace

bool RpcChannel::Next(RpcMessage& message) {
    for (std::string body, fault;;) {
        const MessageStream::Frame frame = stream_.Read(body, fault);
        if (frame == MessageStream::Frame::End) return false;
        if (frame == MessageStream::Frame::Malformed) {
            RespondError(JsonValue(), kRpcParseError, "Malformed message header: " + fault + ".");
            continue;
        }
        JsonValue value;
        if (!ParseJson(body, value, fault)) {
            RespondError(JsonValue(), kRpcParseError, "The message is not JSON (" + fault + ").");
            continue;
        }
        const JsonValue& id = value["id"];
        const JsonValue& method = value["method"];
        const bool isResponse =
            !value.Has("method") && value.Has("id") && (value.Has("result") || value.Has("error"));
        if (!value.IsObject() || value["jsonrpc"].Text() != "2.0" || !ValidId(id) ||
            !(isResponse || (method.IsString() && !method.Text().empty()))) {
            RespondError(ValidId(id) ? id : JsonValue(), kRpcInvalidRequest,
                         "The message is not a JSON-RPC 2.0 request, notification or response.");
            continue;
        }
        const JsonValue& params = value["params"];
        if (!params.IsNull() && !params.IsObject() && !params.IsArray()) {
            if (!id.IsNull())
                RespondError(id, kRpcInvalidRequest, "The params of a request are an object or an array.");
            continue;
        }
        message.id = id;
        message.method = method.Text();
        message.params = params;
        message.body = std::move(value);
        return true;
    }
}

bool RpcChannel::Send(const JsonValue& message) {
    return stream_.Write(message.Write());
}

bool RpcChannel::Respond(const JsonValue& id, JsonValue result) {
    return Send(JsonValue::Object().Set("jsonrpc", "2.0").Set("id", id).Set("result", std::move(result)));
}

bool RpcChannel::RespondError(const JsonValue& id, int code, std::string_view text) {
    JsonValue error = JsonValue::Object().Set("code", code).Set("message", text);
    return Send(JsonValue::Object().Set("jsonrpc", "2.0").Set("id", id).Set("error", std::move(error)));
}

bool RpcChannel::Notify(std::string_view method, JsonValue params) {
    return Send(
        JsonValue::Object().Set("jsonrpc", "2.0").Set("method", method).Set("params", std::move(params)));
}

}  // namespace pelk
