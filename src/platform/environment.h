#pragma once
// The process environment is shared by every thread; setenv and getenv race unless everyone who
// touches it holds this one lock.
#include <mutex>
#include <string>
#include <vector>

namespace pelk {

std::mutex& EnvironmentLock();

// A copy of the whole environment ("NAME=value" texts), taken under the lock, for a child process.
std::vector<std::string> EnvironmentCopy();

}  // namespace pelk
