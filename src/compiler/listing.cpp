#include "compiler/listing.h"

#include "runtime/program.h"

namespace pelk {

std::string ProgramListing(const Program& program) {
    std::string out;
    for (const Instruction& ins : program.instructions) {
        const uint32_t flags = ins.entry ? ins.entry->flags : 0;
        // A keyword kept for the debugger does nothing at run time: it reads as a comment.
        if (flags & kStatement) out += "; ";
        out += ins.Name();
        if (!(flags & kNoParamList)) {
            out += '(';
            if (flags & kRawArgument) {
                if (ins.argc > 0) out += ins.args[0];
            } else {
                for (int i = 0; i < ins.argc; ++i) {
                    if (i) out += ',';
                    out += '"';
                    out += ins.args[i];
                    out += '"';
                }
            }
            out += ')';
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace pelk
