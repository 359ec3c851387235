// Compilation speed: a generated script of about 100,000 lines (functions, loops, conditions,
// assignments and calls), compiled once per repetition; prints the lines per second.
#include <chrono>
#include <cstdio>
#include <string>

#include "compiler/compiler.h"
#include "runtime/module_table.h"
#include "runtime/run.h"

namespace {

// Builds one script text in memory and compiles it three times, printing a result for each pass.
// Every pass gets its own Run, set up by InitModules and torn down by CleanupModules, so no
// compilation appends to the program of the one before. The script is never executed, so its loops
// and calls only have to compile.
std::string GenerateScript(int blocks) {
    std::string text;
    for (int i = 0; i < blocks; ++i) {
        // The block number keeps names distinct: block 7 defines f7 and assigns r7 = f7(10, 7).
        const std::string n = std::to_string(i);
        text += "function f" + n + "(a, b)\n";
        text += "    total = 0\n";
        text += "    for (i = 1 <= %a% by 2)\n";
        text += "        if (%i% = 3 && %b% != \"x y\")\n";
        text += "            continue\n";
        text += "        elseif (!%i%)\n";
        text += "            break\n";
        text += "        else\n";
        text += "            total += %i%\n";
        text += "        end\n";
        text += "    end\n";
        text += "    return(%total%)\n";
        text += "end\n";
        text += "r" + n + " = f" + n + "(10, " + n + ")\n";
        text += "while (%r" + n + "% > 0) --r" + n + " end\n";
        text += "print(\"done %r" + n + "%\") ; a comment\n";
        text += "x = min(%r" + n + "%, 5)\n";
        text += "[ a bracket comment ]\n";
        text += "console.write(a, \"b\", %c%)\n";
        text += "\n";
    }
    return text;
}

}  // namespace

int main() {
    const std::string script = GenerateScript(5000);
    int lines = 0;
    // Each block appends 20 line feeds, the blank line included, so 5,000 blocks give 100,000
    // lines.
    for (char c : script) lines += c == '\n';
    for (int repetition = 0; repetition < 3; ++repetition) {
        pelk::Startup startup;
        startup.argv = {"bench.plk"};
        pelk::Run run(startup);
        pelk::InitModules(run);
        // The clock starts after the module setup, which leaves CompileText as the only work
        // measured.
        const auto start = std::chrono::steady_clock::now();
        const int code = pelk::CompileText(run, script, "bench.plk", 1);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (code != 0) {
            std::fprintf(stderr, "%s\n", run.error.text.c_str());
            return 1;
        }
        std::printf("compile: %d lines, %d records in %.3f s (%.0f lines/s)\n", lines, run.program.Count(),
                    seconds, lines / seconds);
        pelk::CleanupModules(run);
    }
    return 0;
}
