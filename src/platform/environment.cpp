/*
 * Reads, sets and copies the environment, with each access made under the one mutex from
 * EnvironmentLock, so that no reader here meets a table SetEnvironmentVariable is changing.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <mutex>

#include "platform/system_calls.h"

extern char** environ;

namespace pelk {

namespace {

std::mutex& EnvironmentLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
    std::string key(name);
    std::lock_guard guard(EnvironmentLock());
    const char* value = Sys().Getenv(key.c_str());
    if (!value) return std::nullopt;
    // Copied while the lock is held, since a later setenv may invalidate the pointer.
    return std::string(value);
}

bool SetEnvironmentVariable(std::string_view name, std::string_view value) {
    if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    // A C string ends at its first NUL, so the value is cut there: ab, NUL, cd stores ab.
    std::string key(name), text(value.substr(0, value.find('\0')));
    std::lock_guard guard(EnvironmentLock());
    return Sys().Setenv(key.c_str(), text.c_str(), 1) == 0;
}

std::vector<std::string> CopyEnvironment() {
    std::vector<std::string> copy;
    std::lock_guard guard(EnvironmentLock());
    for (char** entry = environ; entry && *entry; ++entry) copy.emplace_back(*entry);
    return copy;
}

}  // namespace pelk
