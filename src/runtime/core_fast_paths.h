#pragma once
// Fast paths of the core instructions that rows of other modules' tables take.
#include "runtime/program.h"

namespace pelk {

class Run;

// defined and is.defined: the name found through a slot cache, the if's jump after it taken, and the
// branch's first record run with it when that works on the same name.
int DefinedFast(Run& run, Instruction& ins);

}  // namespace pelk
