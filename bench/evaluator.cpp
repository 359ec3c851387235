// The language's arithmetic, x = (%a% + %b% * 2): the evaluator alone, and the compiled assignment
// run by the interpreter (expansion, evaluation, result, assignment). Counts the heap allocations of
// the measured loops: the hot path should make none.
#include "library/evaluator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "compiler/compiler.h"
#include "runtime/interpreter.h"
#include "runtime/module_table.h"
#include "runtime/run.h"

namespace {
// Replaces the global allocation functions with counting ones, then times two loops in main:
// EvaluateInt on a constant text, and a compiled program executed over and over. The counter
// covers the whole process and is never reset, so each loop is judged by the difference between
// its readings before and after.
size_t allocations = 0;  // stays 0 under ASan, whose allocator must stay in charge
}

#ifndef __SANITIZE_ADDRESS__
// GCC sees the replaced functions inlined into std::allocator and reports malloc/free as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++allocations;
    // A request for 0 bytes becomes 1, because malloc(0) may return null, which would be taken
    // here for a failure and throw.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size) {
    // Forwards to the single-object form, which does the counting, so an array allocation counts
    // once.
    return operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    // Every replaced new takes its memory from malloc, so every delete form must hand it back to
    // free. Releases are not counted.
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
#endif

namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr bool kCounting = false;
#else
constexpr bool kCounting = true;
#endif

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
    if (!kCounting) std::printf("(allocations are not counted under ASan)\n");
    constexpr int kEvaluations = 2000000;
    int32_t sink = 0;
    size_t before = allocations;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvaluations; ++i) {
        int32_t value;
        pelk::EvaluateInt("5 + 4 * 2", value);
        // Summing and later printing the values keeps the results in use, so the loop cannot be
        // discarded as dead work.
        sink += value;
    }
    double alone = Seconds(start);
    std::printf("evaluator alone:      %7.1f ns per evaluation, %zu allocations (%d)\n",
                alone * 1e9 / kEvaluations, allocations - before, sink);

    pelk::Startup startup;
    startup.argv = {"bench.plk"};
    pelk::Run run(startup);
    pelk::InitModules(run);
    run.vars.Set("a", "5");
    run.vars.Set("b", "4");
    constexpr int kStatements = 1000, kRounds = 2000;
    std::string source;
    // With 1,000 copies of the statement in the program, the cost of entering Execute is spread
    // over all of them.
    for (int i = 0; i < kStatements; ++i) source += "x = (%a% + %b% * 2)\n";
    if (pelk::CompileText(run, source, "bench.plk", 1) != 0) {
        std::fprintf(stderr, "compile failed: %s\n", run.error.text.c_str());
        return 1;
    }
    run.pc = 0;
    pelk::Execute(run);  // warms the buffers
    // Read after the warm-up round, so allocations made by compiling and by the first execution
    // stay out of the result.
    before = allocations;
    start = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
        // Each round has to start again from the first record, since Execute continues from pc.
        run.pc = 0;
        pelk::Execute(run);
    }
    double interpreted = Seconds(start);
    // A double keeps the division below from truncating: 500 allocations over 2,000,000 statements
    // give 0.00025, shown as 0.000.
    const double statements = static_cast<double>(kStatements) * kRounds;
    std::printf("x = (%%a%% + %%b%% * 2): %7.1f ns per statement, %.3f allocations per statement (x = %s)\n",
                interpreted * 1e9 / statements, (allocations - before) / statements, run.vars.Get("x"));
    pelk::CleanupModules(run);
    return 0;
}
