// Documents come from anywhere: the reader plugin must walk any input into balanced events or refuse
// it with an offset inside it, never read outside its buffer, recurse without bound, or leak.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/json_reader.h"

namespace {

// Checks the walk's shape as it goes: keys only directly in objects, each followed by one value,
// containers closed in order.
struct Shape {
    std::vector<char> open;  // 'o' or 'a'
    bool keyPending = false;
    int roots = 0;

    void Value() {
        if (open.empty()) {
            ++roots;
        } else if (open.back() == 'o') {
            if (!keyPending) std::abort();
            keyPending = false;
        }
    }
    void Begin(char kind) {
        Value();
        open.push_back(kind);
    }
    void End(char kind) {
        if (open.empty() || open.back() != kind || keyPending) std::abort();
        open.pop_back();
    }
};

Shape& Of(void* context) {
    return *static_cast<Shape*>(context);
}

const PelkJsonSink kSink{
    [](void* c) { Of(c).Begin('o'); },
    [](void* c) { Of(c).End('o'); },
    [](void* c) { Of(c).Begin('a'); },
    [](void* c) { Of(c).End('a'); },
    [](void* c, const char*, size_t) {
        Shape& s = Of(c);
        if (s.open.empty() || s.open.back() != 'o' || s.keyPending) std::abort();
        s.keyPending = true;
    },
    [](void* c, const char*, size_t) { Of(c).Value(); },
    [](void* c, const char* text, size_t length) {
        if (length == 0 || text == nullptr) std::abort();
        Of(c).Value();
    },
    [](void* c, int) { Of(c).Value(); },
    [](void* c) { Of(c).Value(); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const PelkJsonReader* reader = PelkJsonReaderTable();
    Shape shape;
    PelkJsonError error{};
    const int code = reader->walk(reinterpret_cast<const char*>(data), size, &kSink, &shape, &error);
    if (code == 0 && (!shape.open.empty() || shape.roots != 1)) std::abort();
    if (code != 0 && error.offset > size) std::abort();
    return 0;
}
