#pragma once
// The program listing: one line per instruction, as the debugger writes it to its "~code.txt" file.
#include <string>

namespace pelk {

class Program;

// Each line ends with a carriage return and a line feed; an empty program gives an empty text.
std::string ProgramListing(const Program& program);

}  // namespace pelk
