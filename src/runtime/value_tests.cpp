// Tests of what a text is, and the making and growing of rectangle and area records. The rows join
// the settings module's table.
#include "runtime/core_fast_paths.h"
#include "runtime/module_table.h"
#include "runtime/program.h"
#include "runtime/records.h"
#include "runtime/run.h"
#include "runtime/values.h"

namespace pelk {
namespace {

// Reads arguments 1 to 4; nothing is written when one does not parse.
bool FourInts(Call& call, int32_t (&v)[4], int& code) {
    // Arguments are read in order, so code is the one set for the first that fails; argument 0 is
    // left to the handler as the record's name.
    for (int i = 0; i < 4; ++i)
        if (!call.IntArg(i + 1, v[i], code)) return false;
    return true;
}

int AreaHandler(Call& call) {
    int32_t v[4];
    int code;
    if (!FourInts(call, v, code)) return code;
    WriteArea(call.run.vars, call.Arg(0), AreaRecord{v[0], v[1], v[2], v[3]});
    return kContinue;
}

int RectHandler(Call& call) {
    int32_t v[4];
    int code;
    if (!FourInts(call, v, code)) return code;
    WriteRect(call.run.vars, call.Arg(0), RectRecord{v[0], v[1], v[2], v[3]});
    return kContinue;
}

// The area form is tried first: a variable with both sets of fields has only its area changed.
int GrowHandler(Call& call) {
    // A positive amount moves each edge outwards and a negative one inwards; with one amount
    // given, it serves both directions.
    int32_t dx, dy;
    int code;
    if (!call.IntArg(1, dx, code)) return code;
    if (call.HasArg(2)) {
        if (!call.IntArg(2, dy, code)) return code;
    } else {
        dy = dx;
    }
    VarStore& vars = call.run.vars;
    std::string_view record = call.Arg(0);
    AreaRecord a;
    if (ReadArea(vars, record, a)) {
        // The origin moves by dx, so the extent changes by twice that to move the far edge too: x
        // 10, cx 20 grown by 5 becomes x 5, cx 30.
        WriteArea(vars, record,
                  AreaRecord{WrapSub(a.x, dx), WrapSub(a.y, dy), WrapAdd(a.cx, WrapMul(2, dx)),
                             WrapAdd(a.cy, WrapMul(2, dy))});
        return kContinue;
    }
    RectRecord r;
    if (ReadRect(vars, record, r)) {
        // A rectangle stores its far edges themselves, so each field changes once: left 10, right
        // 30 grown by 5 becomes 5 and 35.
        WriteRect(
            vars, record,
            RectRecord{WrapSub(r.left, dx), WrapSub(r.top, dy), WrapAdd(r.right, dx), WrapAdd(r.bottom, dy)});
        return kContinue;
    }
    return call.SyntaxError("Invalid rectangle or area '%s'.", record);
}

int DefinedHandler(Call& call) {
    call.SetResultBool(call.run.vars.SlotOf(call.Arg(0)) >= 0);
    return kContinue;
}

int IsIntHandler(Call& call) {
    int32_t value;
    call.SetResultBool(ParseInt(call.Arg(0), value));
    return kContinue;
}

// Whole numbers pass as well, since ParseFloat needs neither a point nor an exponent.
int IsFloatHandler(Call& call) {
    double value;
    call.SetResultBool(ParseFloat(call.Arg(0), value));
    return kContinue;
}

// Both parsers are needed: "0x10" is read only by ParseInt and "1.5" only by ParseFloat.
int IsNumericHandler(Call& call) {
    int32_t i;
    double d;
    call.SetResultBool(ParseInt(call.Arg(0), i) || ParseFloat(call.Arg(0), d));
    return kContinue;
}

int IsHandleHandler(Call& call) {
    uintptr_t value;
    call.SetResultBool(ParsePtr(call.Arg(0), value));
    return kContinue;
}

// The two numbers after each handler match the arguments it reads: an area takes a name and four
// integers, hence 5 and 5, while the second amount of region.grow is optional, hence 2 and 3.
const BuiltinEntry kValueTestBuiltins[] = {
    {"region.area", AreaHandler, 5, 5, 0},
    {"area", AreaHandler, 5, 5, 0},
    {"region.rect", RectHandler, 5, 5, 0},
    {"rect", RectHandler, 5, 5, 0},
    {"region.grow", GrowHandler, 2, 3, 0},
    {"is.defined", DefinedHandler, 1, 1, 0, DefinedFast},
    {"defined", DefinedHandler, 1, 1, 0, DefinedFast},
    {"is.int", IsIntHandler, 1, 1, 0},
    {"is.float", IsFloatHandler, 1, 1, 0},
    {"is.numeric", IsNumericHandler, 1, 1, 0},
    {"is.handle", IsHandleHandler, 1, 1, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Settings, kValueTestBuiltins}));

}  // namespace
}  // namespace pelk
