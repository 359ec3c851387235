/*
 * Turns a builtin's raw arguments into checked values. Each helper returns true with its result
 * written, or reports the offending argument as a syntax error and passes that error's code back.
 */
#include "windows/pane_args.h"

#include "runtime/records.h"
#include "runtime/values.h"

namespace pelk {

bool PaneArg(Call& call, PaneTarget& target, int& code) {
    target.pane = ValidPane(call.run, call.Arg(0), &target.window);
    if (target.pane) return true;
    code = call.SyntaxError("Invalid pane '%s'.", call.Arg(0));
    return false;
}

bool RectArg(Call& call, int i, PixelRect& out, int& code) {
    // Reading into a local record leaves out untouched when the argument is rejected.
    RectRecord r;
    if (ReadRegionAsRect(call.run.vars, call.Arg(i), r)) {
        out = {r.left, r.top, r.right, r.bottom};
        return true;
    }
    code = call.SyntaxError("Invalid rectangle or area '%s'.", call.Arg(i));
    return false;
}

bool NumericArg(Call& call, int i, int32_t& out, int& code, const char* format) {
    if (ParseInt(call.Arg(i), out)) return true;
    code = call.SyntaxError(format, call.Arg(i));
    return false;
}

}  // namespace pelk
