#pragma once
// Reading a whole file into memory.
#include <cstddef>
#include <string>

namespace pelk {

enum class ReadFileStatus { Ok, OpenFailed, NotRegular, TooLarge };

// Reads the whole file at the OS path. With regularOnly, devices, pipes and sockets are refused
// without being read (they may block or never end); otherwise such a stream is read to its end, up to
// limit bytes.
ReadFileStatus ReadWholeFile(const std::string& osPath, std::string& out, bool regularOnly, size_t limit);

}  // namespace pelk
