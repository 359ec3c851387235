#pragma once
// The JSON reader plugin (libpelk_json.so, beside the engine): simdjson is a C++ library, and keeping it
// in a plugin opened at the first document spares every other run the library and the shared C++
// runtime it needs. Engine and plugin meet at this versioned C table only.
#include <cstddef>
#include <cstdint>

extern "C" {

inline constexpr uint32_t kPelkJsonReaderVersion = 1;
// Deeper documents are refused: readers and writers of both sides recurse once per level.
inline constexpr int kPelkJsonMaxDepth = 1024;

// The document as a walk, in order. Texts are views valid during the call; strings and keys are
// unescaped (UTF-8), a number is its text as written.
struct PelkJsonSink {
    void (*beginObject)(void* context);
    void (*endObject)(void* context);
    void (*beginArray)(void* context);
    void (*endArray)(void* context);
    void (*key)(void* context, const char* text, size_t length);
    void (*string)(void* context, const char* text, size_t length);
    void (*number)(void* context, const char* text, size_t length);
    void (*boolean)(void* context, int value);
    void (*null)(void* context);
};

struct PelkJsonError {
    size_t offset;        // the byte where the document stopped being JSON
    const char* message;  // static text
};

struct PelkJsonReader {
    uint32_t version;
    // 0 when the whole document was walked; otherwise the walk stopped where error says.
    int (*walk)(const char* data, size_t size, const PelkJsonSink* sink, void* context, PelkJsonError* error);
};

// The plugin's one entry point.
const PelkJsonReader* PelkJsonReaderTable();
}
