#pragma once
#include <string>

namespace pelk {

// The per-user temporary directory (mode 0700, owned by the user), created on first use.
// Empty when it cannot be created or is not safe to use.
const std::string& UserTempDir();

// A new name "~PK..." in the user's temporary directory. With unique false the empty file is also
// created (so the name is reserved); with unique true only a name that does not exist yet is made.
// Empty on failure.
std::string MakeTempName(bool unique);

}  // namespace pelk
