// The JSON reader plugin: walks a document with simdjson's on-demand parser and reports it to the
// engine's sink. Numbers are passed as written, so that integers of any size and every exponent reach
// the engine unchanged; the parser would refuse what does not fit 64 bits.
#include "library/json_reader.h"

#include <simdjson.h>

#include <string_view>
#include <utility>

#include "library/json_number.h"
#include "runtime/text.h"

namespace {

using simdjson::error_code;
namespace ondemand = simdjson::ondemand;

struct Walk {
    const PelkJsonSink* sink;
    void* context;
    const char* stop = nullptr;  // where a malformed number or trailing content starts
    int depth = 0;
};

std::string_view TrimmedToken(std::string_view token) {
    while (!token.empty() &&
           (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
        token.remove_suffix(1);
    return token;
}

// A value's token is at hand; a document's may have to be reached first.
error_code Token(ondemand::value& value, std::string_view& token) {
    token = value.raw_json_token();
    return simdjson::SUCCESS;
}

error_code Token(ondemand::document& doc, std::string_view& token) {
    return doc.raw_json_token().get(token);
}

// One scalar of type, read from a value or a document (which share these members).
template <class Source>
error_code Scalar(Walk& w, Source& source, ondemand::json_type type) {
    switch (type) {
        case ondemand::json_type::string: {
            std::string_view text;
            if (auto e = source.get_string().get(text)) return e;
            w.sink->string(w.context, text.data(), text.size());
            return simdjson::SUCCESS;
        }
        case ondemand::json_type::number: {
            std::string_view token;
            if (auto e = Token(source, token)) return e;
            token = TrimmedToken(token);
            if (!pelk::IsJsonNumber(token)) {
                w.stop = token.data();
                return simdjson::NUMBER_ERROR;
            }
            w.sink->number(w.context, token.data(), token.size());
            return simdjson::SUCCESS;
        }
        case ondemand::json_type::boolean: {
            bool value;
            if (auto e = source.get_bool().get(value)) return e;
            w.sink->boolean(w.context, value);
            return simdjson::SUCCESS;
        }
        case ondemand::json_type::null: {
            bool isNull;
            if (auto e = source.is_null().get(isNull)) return e;
            if (!isNull) return simdjson::N_ATOM_ERROR;
            w.sink->null(w.context);
            return simdjson::SUCCESS;
        }
        default:
            return simdjson::INCORRECT_TYPE;
    }
}

error_code Container(Walk& w, ondemand::value value, ondemand::json_type type);

error_code Value(Walk& w, ondemand::value value) {
    ondemand::json_type type;
    if (auto e = value.type().get(type)) return e;
    if (type != ondemand::json_type::object && type != ondemand::json_type::array)
        return Scalar(w, value, type);
    // The walk recurses: a document nested without end must not exhaust the stack.
    if (w.depth == kPelkJsonMaxDepth) return simdjson::DEPTH_ERROR;
    ++w.depth;
    error_code e = Container(w, value, type);
    --w.depth;
    return e;
}

error_code Container(Walk& w, ondemand::value value, ondemand::json_type type) {
    if (type == ondemand::json_type::object) {
        ondemand::object object;
        if (auto e = value.get_object().get(object)) return e;
        w.sink->beginObject(w.context);
        for (auto member : object) {
            ondemand::field field;
            std::string_view key;
            if (auto e = std::move(member).get(field)) return e;
            if (auto e = field.unescaped_key().get(key)) return e;
            w.sink->key(w.context, key.data(), key.size());
            if (auto e = Value(w, field.value())) return e;
        }
        w.sink->endObject(w.context);
        return simdjson::SUCCESS;
    }
    ondemand::array array;
    if (auto e = value.get_array().get(array)) return e;
    w.sink->beginArray(w.context);
    for (auto element : array) {
        ondemand::value item;
        if (auto e = std::move(element).get(item)) return e;
        if (auto e = Value(w, item)) return e;
    }
    w.sink->endArray(w.context);
    return simdjson::SUCCESS;
}

error_code Document(Walk& w, ondemand::document& doc, const char* end) {
    ondemand::json_type type;
    if (auto e = doc.type().get(type)) return e;
    if (type == ondemand::json_type::object || type == ondemand::json_type::array) {
        ondemand::value value;
        if (auto e = doc.get_value().get(value)) return e;
        if (auto e = Value(w, value)) return e;
        // Past the document's end there is no location to give.
        const char* rest = nullptr;
        return doc.current_location().get(rest) ? simdjson::SUCCESS : simdjson::TRAILING_CONTENT;
    }
    std::string_view token;
    if (auto e = Token(doc, token)) return e;
    token = TrimmedToken(token);
    if (auto e = Scalar(w, doc, type)) return e;
    // A scalar document is one token: only white space may follow it.
    for (const char* at = token.data() + token.size(); at < end; ++at)
        if (*at != ' ' && *at != '\t' && *at != '\n' && *at != '\r') {
            w.stop = at;
            return simdjson::TRAILING_CONTENT;
        }
    return simdjson::SUCCESS;
}

int WalkDocument(const char* data, size_t size, const PelkJsonSink* sink, void* context,
                 PelkJsonError* error) {
    ondemand::parser parser;
    simdjson::padded_string text(data, size);
    ondemand::document doc;
    Walk w{sink, context};
    error_code e = parser.iterate(text).get(doc);
    if (e) {
        // The first pass failed, before any position was kept: the bad byte is found here.
        error->offset = e == simdjson::UTF8_ERROR ? pelk::FirstBadUtf8(std::string_view(text.data(), size))
                                                  : (e == simdjson::UNCLOSED_STRING ? size : 0);
        error->message = simdjson::error_message(e);
        return static_cast<int>(e);
    }
    e = Document(w, doc, text.data() + size);
    if (!e) return 0;
    const char* at = w.stop;
    if (!at && doc.current_location().get(at)) at = text.data() + size;
    error->offset = static_cast<size_t>(at - text.data());
    error->message = simdjson::error_message(e);
    return static_cast<int>(e);
}

const PelkJsonReader kReader{kPelkJsonReaderVersion, WalkDocument};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PelkJsonReader* PelkJsonReaderTable() {
    return &kReader;
}
