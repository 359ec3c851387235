// libFuzzer target that runs programs: the input's bytes choose the statements of a generated script
// (assignments, appends, inc and dec, free, locals, calls and recursion, arrays, math.calc, counts
// under names built at run time, a variable table grown past its sizes and thinned by deletions). Each program runs twice, with the fast paths
// and caches on and off; the ends, the error texts and every variable must come out the same, and no
// run may crash or read freed memory. Every loop and recursion is bounded by the generator.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "runtime/interpreter.h"
#include "runtime/module_table.h"
#include "runtime/run.h"

namespace {

class Generator {
public:
    Generator(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    std::string Script() {
        // Functions first: a run passes over their bodies, calls find them by name.
        out_ += "function twice(x)\n    local(t)\n    t = %x%\n    t += %x%\n    return(%t%)\nend\n";
        out_ += "function down(n, acc)\n    local(k, d)\n    if (%n% < 1)\n        return(%acc%)\n    end\n"
                "    k = (%n% - 1)\n    acc += %n%\n    d = down(%k%, %acc%)\n    return(%d%)\nend\n";
        out_ += "function keep(v)\n    local(v0, v1)\n    v0 = %v%\n    v1 = twice(%v0%)\n    return(%v1%)\nend\n";
        for (const char* name : kNumbers) out_ += std::string(name) + " = 0\n";
        for (const char* name : kTexts) out_ += std::string(name) + " = \"\"\n";
        out_ += "array.init(a)\n";
        while (pos_ < size_ && statements_ < 200) Statement(0);
        return out_;
    }

private:
    // Numbers live in v0..v3 and V1 (v1's other spelling), texts in t0, t1 and w; only w is deleted (by
    // free, or by an array.get past the end): a generated statement rarely stops the run, so a program
    // goes on deep enough to reach what it sets up.
    static constexpr const char* kNumbers[] = {"v0", "v1", "v2", "v3", "V1"};
    static constexpr const char* kTexts[] = {"t0", "t1", "w"};

    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    template <size_t N>
    std::string Pick(const char* const (&names)[N]) { return names[Byte() % N]; }
    std::string NumberName() { return Pick(kNumbers); }
    std::string TextName() { return Pick(kTexts); }
    std::string KeptText() { return Byte() % 2 ? "t0" : "t1"; }
    std::string NumberRef() { return "%" + NumberName() + "%"; }
    std::string TextRef() { return "%" + TextName() + "%"; }
    std::string Number() {
        static const char* const kConstants[] = {"0", "1", "-1", "7", "2147483647", "1000", "3"};
        return Byte() % 2 ? NumberRef() : Pick(kConstants);
    }
    // A quoted text: a word, characters the expansion rule treats specially, or a long run.
    std::string Text() {
        static const char* const kConstants[] = {"abc", "", "%", "x%v0%y", "010", "0x10", "-", "%t0", "1.5"};
        const uint8_t b = Byte();
        if (b < 200) return "\"" + Pick(kConstants) + "\"";
        return "\"" + std::string(static_cast<size_t>(b - 190) * 3, 'q') + "\"";  // 30 to 195 characters
    }
    std::string TextOperand() {
        switch (Byte() % 3) {
            case 0: return TextRef();
            case 1: return NumberRef();
            default: return Text();
        }
    }

    void Line(int depth, const std::string& text) {
        out_.append(static_cast<size_t>(depth) * 4, ' ');
        out_ += text;
        out_ += '\n';
        ++statements_;
    }

    void Statement(int depth) {
        const uint8_t op = Byte() % 26;
        switch (op) {
            case 0: Line(depth, NumberName() + " = " + Number()); break;
            case 1: Line(depth, NumberName() + " = " + NumberRef()); break;
            case 2: Line(depth, NumberName() + " += " + Number()); break;
            case 3: Line(depth, "inc(" + NumberName() + ", " + Number() + ")"); break;
            case 4: Line(depth, (Byte() % 2 ? "++" : "--") + NumberName()); break;
            case 5: Line(depth, "dec(" + NumberName() + ", " + Number() + ")"); break;
            case 6: Line(depth, NumberName() + " = (" + Number() + " + " + Number() + " * 3)"); break;
            case 7: Line(depth, NumberName() + " = math.calc((" + NumberRef() + " & 1023) - " + NumberRef() + ")"); break;
            case 8: Line(depth, NumberName() + " = down(" + std::to_string(Byte() % 24) + ", " + Number() + ")"); break;
            case 9: Line(depth, TextName() + " = " + TextOperand()); break;
            case 10: Line(depth, KeptText() + " += " + TextOperand()); break;
            case 11: Line(depth, "inc(" + KeptText() + ", " + TextOperand() + ")"); break;
            case 12: Line(depth, "dec(" + KeptText() + ", " + std::to_string(Byte() % 40) + ")"); break;
            case 13: Line(depth, "w = \"" + TextRef() + "-" + NumberRef() + "\""); break;
            case 14: Line(depth, "free(w)"); break;
            case 15: Line(depth, "array.add(a, " + TextOperand() + ")"); break;
            case 16: Line(depth, "w = array.get(a, " + std::to_string(Byte() % 8) + ")"); break;
            case 17: Line(depth, "array.insert(a, 0, " + TextOperand() + ")"); break;
            case 18: Line(depth, TextName() + " = twice(" + TextOperand() + ")"); break;
            case 19: Line(depth, TextName() + " = keep(" + TextOperand() + ")"); break;
            case 20: Grow(depth); break;
            case 21: Line(depth, "free(g" + std::to_string(Byte() % 4) + "*)"); break;
            case 22: Tally(depth); break;
            case 23: Line(depth, NumberName() + " = array.size(a)"); break;
            default: Block(depth, op == 24); break;
        }
    }

    // Hundreds of variables at once, named g<k>_<i>: the table grows past 384, 768 and 1,536 names.
    void Grow(int depth) {
        const std::string group = std::to_string(Byte() % 4);
        const int count = 100 + (Byte() % 8) * 100;
        const std::string counter = "i" + std::to_string(depth);
        Line(depth, counter + " = 0");
        Line(depth, "while (%" + counter + "% < " + std::to_string(count) + ")");
        Line(depth + 1, "g" + group + "_%" + counter + "% = %" + counter + "%");
        if (Byte() % 2) Line(depth + 1, "free(g" + group + "_" + std::to_string(Byte() % 50) + ")");
        Line(depth + 1, "++" + counter);
        Line(depth, "end");
    }

    // A count kept per text, as a word count keeps it: the branches mostly work on the name the test
    // built, sometimes on another or in another way.
    void Tally(int depth) {
        const std::string name = "c." + TextRef();
        Line(depth, "if (defined(" + name + "))");
        switch (Byte() % 3) {
            case 0: Line(depth + 1, "inc(" + name + ")"); break;
            case 1: Line(depth + 1, "inc(c." + TextRef() + ")"); break;
            default: Line(depth + 1, "inc(" + name + ", " + Number() + ")"); break;
        }
        Line(depth, "else");
        Line(depth + 1, name + " = " + (Byte() % 2 ? Number() : TextOperand()));
        Line(depth, "end");
    }

    static constexpr const char* kOperators[] = {"<", "<=", "=", "!=", ">", ">="};

    // A loop of at most five rounds, or a condition, around a few statements.
    void Block(int depth, bool loop) {
        if (depth >= 3) return;
        const std::string counter = "i" + std::to_string(depth);
        if (loop) {
            Line(depth, counter + " = 0");
            Line(depth, "while (%" + counter + "% < " + std::to_string(1 + Byte() % 5) + ")");
        } else {
            Line(depth, "if (" + Number() + " " + Pick(kOperators) + " " + Number() + ")");
        }
        const int count = 1 + Byte() % 4;
        for (int k = 0; k < count && pos_ < size_; ++k) Statement(depth + 1);
        if (loop) Line(depth + 1, "++" + counter);
        Line(depth, "end");
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    int statements_ = 0;
    std::string out_;
};

// How a run ended and what it left: its termination, its error text and every variable, sorted.
std::string RunOnce(const std::string& script, bool fastPaths) {
    static pelk::Startup startup;
    startup.argv = {"fuzz.plk"};
    pelk::Run run(startup);
    run.program.fastPaths = fastPaths;
    pelk::InitModules(run);
    std::string outcome;
    try {
        int code = pelk::CompileText(run, script, "fuzz.plk", 1);
        if (code == 0) {
            run.pc = 0;
            code = pelk::Execute(run);
        }
        outcome = std::to_string(code) + " " + run.error.text + "\n";
    } catch (const pelk::FatalStop& stop) {
        outcome = "fatal " + stop.message + "\n";
    }
    std::vector<std::pair<std::string, std::string>> variables;
    auto it = run.vars.Iterate("");
    std::string_view name, value;
    while (it.Next(name, value)) variables.emplace_back(name, value);
    std::sort(variables.begin(), variables.end());
    for (const auto& [n, v] : variables) outcome += n + "=" + v + "\n";
    pelk::CleanupModules(run);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script = Generator(data, size).Script();
    const std::string fast = RunOnce(script, true);
    const std::string slow = RunOnce(script, false);
    if (fast != slow) {
        std::fprintf(stderr, "fast and slow paths differ on:\n%s\n--- fast:\n%s\n--- slow:\n%s\n", script.c_str(),
                     fast.c_str(), slow.c_str());
        std::abort();
    }
    return 0;
}
