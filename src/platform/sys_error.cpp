#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>

namespace pelk {

int LastSystemError() { return errno; }

std::string SystemErrorMessage(int code) {
    char buffer[1024];
    // The GNU strerror_r returns a pointer that may or may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string message = text ? text : "";
    if (message.empty() || message.rfind("Unknown error", 0) == 0) return "{text not available}";
    for (char& c : message)
        if (c == '\r' || c == '\n') c = ' ';
    return message;
}

}  // namespace pelk
