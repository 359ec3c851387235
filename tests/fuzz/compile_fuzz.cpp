// libFuzzer target: any text given to the compiler ends in a compiled program, a compile error or a
// fatal stop; never a crash, a hang or a leak.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compiler/compiler.h"
#include "compiler/listing.h"
#include "runtime/module_table.h"
#include "runtime/run.h"

namespace {

// $include in an input reads files: start from an empty directory so that relative names find nothing.
// (The corpus and artifact paths given to the fuzzer must therefore be absolute.)
bool EnterEmptyDirectory() {
    char pattern[] = "/tmp/pelk-fuzz-XXXXXX";
    return mkdtemp(pattern) && chdir(pattern) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool entered = EnterEmptyDirectory();
    (void)entered;
    static pelk::Startup startup;
    startup.argv = {"fuzz.plk"};
    pelk::Run run(startup);
    pelk::InitModules(run);
    try {
        if (pelk::CompileText(run, std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.plk",
                              1) == 0)
            pelk::ProgramListing(run.program);
    } catch (const pelk::FatalStop&) {
        // The fatal limits end a compilation this way by design.
    }
    pelk::CleanupModules(run);
    return 0;
}
