#pragma once
// The process environment under one engine-wide lock: glibc's setenv may move the table while
// getenv on another thread is reading it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

std::optional<std::string> GetEnvironmentVariable(std::string_view name);
// False when the system refuses the name (empty or containing '=').
bool SetEnvironmentVariable(std::string_view name, std::string_view value);
// A copy of the whole environment as "name=value" texts, taken under the lock; what a spawned
// process is given.
std::vector<std::string> CopyEnvironment();

}  // namespace pelk
