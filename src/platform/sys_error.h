#pragma once
#include <string>

namespace pelk {

// The engine's code for an OS failure is the errno value itself.
int LastSystemError();

// The system's text for an error code, with CR and LF turned into spaces; "{text not available}" when
// the system has none.
std::string SystemErrorMessage(int code);

}  // namespace pelk
