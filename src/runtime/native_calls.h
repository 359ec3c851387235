#pragma once
// Calls of functions in shared libraries that scripts load with lib.load and lib.getproc.

namespace pelk {

class Call;

// The native branch of _call_: argument 0 is the procedure's handle text or a variable holding it.
int NativeCall(Call& call);

}  // namespace pelk
