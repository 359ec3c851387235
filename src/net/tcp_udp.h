#pragma once
// What the server pages need from the tcp module: writing to a session a script holds.
#include <string_view>

namespace pelk {

class Call;

// Writes data to the TCP session named by argument i as tcp.write does: the invalid-pointer syntax
// error for anything but a live session, a recorded failure with the code and "WriteSession error.",
// or success (code 0 recorded).
int TcpWriteArgument(Call& call, int i, std::string_view data);

}  // namespace pelk
