// Editor messages come from another program: the protocol's JSON reader must refuse any input it
// cannot read with an error, never crash, recurse without bound or leak, and what it reads it must
// write back as JSON that reads as the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editor/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    pelk::JsonValue value;
    std::string error;
    if (!pelk::ParseJson(text, value, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const std::string written = value.Write();
    pelk::JsonValue again;
    if (!pelk::ParseJson(written, again, error) || again.Write() != written) std::abort();
    return 0;
}
