#pragma once
// Replacing and removing whole files.
#include <string>

namespace pelk {

// False with `error` set to the errno value. Writes a temporary file beside the target and renames it over
// the target, so a failed write never destroys the old file.
bool ReplaceFile(const std::string& path, const std::string& data, int& error);
// Removes the file; a missing file is success.
bool RemoveFile(const std::string& path);

}  // namespace pelk
