// String benchmark: per-operation cost of building a text with += and of the string builtins at
// growing sizes. Linear work shows a flat cost per character as the size doubles.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "compiler/compiler.h"
#include "runtime/interpreter.h"
#include "runtime/module_table.h"
#include "runtime/program.h"
#include "runtime/run.h"

namespace {

// Compiles and runs a script in a fresh run; returns the seconds the execution took.
double RunScript(const std::string& source) {
    pelk::Startup startup;
    startup.argv = {"bench.plk"};
    auto run = std::make_unique<pelk::Run>(startup);
    pelk::InitModules(*run);
    if (pelk::CompileText(*run, source, "bench.plk", 1) != 0) {
        std::fprintf(stderr, "compile error: %s\n", run->error.text.c_str());
        std::exit(1);
    }
    run->pc = 0;
    auto start = std::chrono::steady_clock::now();
    int code = pelk::Execute(*run);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != pelk::kNormalEnd && code != pelk::kContinue) {
        std::fprintf(stderr, "run ended with %d: %s\n", code, run->error.text.c_str());
        std::exit(1);
    }
    pelk::CleanupModules(*run);
    return seconds;
}

std::string Loop(int rounds, const std::string& body, const std::string& setup = "") {
    return setup + "\ni = 0\nwhile (%i% < " + std::to_string(rounds) + ")\n" + body + "\ni += 1\nend\n";
}

}  // namespace

int main() {
    // Repeated += builds the text; 10,000 rounds, the text reset whenever it reaches the length.
    std::printf("%-44s %8s %12s\n", "case", "length", "ns/round");
    for (int length : {1000, 2000, 4000, 8000}) {
        const int rounds = 10000;
        std::string body = "s += x\nn = strlen(%s%)\nif (%n% >= " + std::to_string(length) + ")\ns = y\nend";
        double base = RunScript(Loop(rounds, "n = strlen(%s%)\nif (%n% >= 99999)\nend", "s = y"));
        double t = RunScript(Loop(rounds, body, "s = y"));
        std::printf("%-44s %8d %12.0f\n", "s += x (loop overhead removed)", length, (t - base) / rounds * 1e9);
    }
    // Builtins on a text of the given length: cost per character should stay flat.
    const char* builtins[] = {
        "r = string.replace(%text%, b, cc)",
        "r = string.index(%text%, zzz)",
        "r = string.upper(%text%)",
        "r = tokenize(%text%, b, parts)",
        "r = string.md5(%text%)",
        "r = string.crc32(%text%)",
        "r = string.format(\"@s@s\", %text%, !)",
    };
    for (const char* statement : builtins) {
        for (int length : {1000, 2000, 4000}) {
            std::string setup = "text = a\nn = 1\nwhile (%n% < " + std::to_string(length) + ")\ntext += ab\nn += 2\nend";
            const int rounds = 2000;
            double base = RunScript(Loop(rounds, "r = 0", setup));
            double t = RunScript(Loop(rounds, statement, setup));
            std::printf("%-44s %8d %12.0f  (%.2f ns/char)\n", statement, length, (t - base) / rounds * 1e9,
                        (t - base) / rounds * 1e9 / length);
        }
    }
    return 0;
}
