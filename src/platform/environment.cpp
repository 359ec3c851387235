#include "platform/environment.h"

#include <unistd.h>

namespace pelk {

std::mutex& EnvironmentLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string> EnvironmentCopy() {
    std::lock_guard<std::mutex> hold(EnvironmentLock());
    std::vector<std::string> copy;
    for (char** entry = environ; entry && *entry; ++entry) copy.emplace_back(*entry);
    return copy;
}

}  // namespace pelk
