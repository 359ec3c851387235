// Server pages: a page file is compiled once per version into a script function whose text parts and
// html calls fill one output buffer; the script sends the buffer over a session or writes it to a file.
#include <cstdio>
#include <string>

#include "compiler/compiler.h"
#include "library/dates.h"
#include "net/tcp_udp.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/module_table.h"
#include "runtime/run.h"
#include "runtime/text.h"

namespace pelk {
namespace {

// The bytes html turns into CR and LF: the page compiler ends every page line with them, and the
// lexer takes both for white space.
constexpr char kLineMarker[] = "\x01\x02";
// Text parts are cut below the lexer's token limit.
constexpr size_t kMaxTextPart = 1000;

struct TspState : ModuleState {
    bool running = false;  // a page function runs: between the two runs of tsp
    std::string output;
};

TspState& State(RunContext& run) {
    return run.State<TspState>(ModuleSlot::Tsp);
}

bool IsMarkerOnly(std::string_view text) {
    return text.empty() || text == kLineMarker;
}

// Finds a delimiter without regard to letter case.
size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
    for (size_t i = from; i + what.size() <= text.size(); ++i)
        if (EqualNoCase(text.substr(i, what.size()), what)) return i;
    return std::string_view::npos;
}

std::string Hex(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(value));
    return buffer;
}

// Turns a page into statements appended to the program: a function holding html calls for the text
// parts and the code of the script parts.
class PageCompiler {
  public:
    PageCompiler(Run& run, const std::string& file) : run_(run), file_(file) {}

    // 0, or the compiler's result (2: the error text names the page and line).
    int Compile(std::string_view page, const std::string& function) {
        const size_t openBlocks = OpenBlockCount(run_);
        if (int rc = CompileText(run_, "function " + function + "()", file_, 0)) return rc;
        const bool percent = page.substr(0, 2) == "<%";
        open_ = percent ? "<%" : "<pelk>";
        close_ = percent ? "%>" : "</pelk>";
        int line = 0;
        size_t pos = 0;
        while (pos < page.size()) {
            size_t end = page.find('\n', pos);
            std::string text(
                page.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
            pos = end == std::string_view::npos ? page.size() : end + 1;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            text += kLineMarker;
            if (int rc = Line(text, ++line)) return rc;
        }
        // A script part still open at the end of the file simply ends there.
        if (int rc = FlushCode()) return rc;
        const int last = line > 0 ? line : 1;
        if (int rc = CompileText(run_, "end", file_, last)) return rc;
        return CloseTextBlocks(run_, openBlocks, file_, last);
    }

  private:
    int Line(std::string_view text, int line) {
        size_t pos = 0;
        while (pos < text.size()) {
            if (!inCode_) {
                size_t at = FindNoCase(text, open_, pos);
                if (int rc = EmitText(
                        text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos),
                        line))
                    return rc;
                if (at == std::string_view::npos) return 0;
                pos = at + open_.size();
                inCode_ = true;
                codeLine_ = line;
            } else {
                size_t at = FindNoCase(text, close_, pos);
                if (at == std::string_view::npos) {
                    // The code goes on on the next line: it is compiled as one text, so a statement
                    // may span lines as it does in a script.
                    code_ += text.substr(pos, text.size() - pos - 2);
                    code_ += '\n';
                    return 0;
                }
                code_ += text.substr(pos, at - pos);
                if (int rc = FlushCode()) return rc;
                pos = at + close_.size();
                inCode_ = false;
            }
        }
        return 0;
    }

    int FlushCode() {
        std::string code;
        code.swap(code_);
        if (code.find_first_not_of(" \t\r\n\x01\x02") == std::string::npos) return 0;
        // The compiler looks past an else for "else if" and refuses a text that ends there; in a page,
        // "<% else %>" is the common case, so an empty html call follows it.
        const size_t last = code.find_last_not_of(" \t\r\n\x01\x02");
        if (last + 1 >= 4 && EqualNoCase(std::string_view(code).substr(last - 3, 4), "else") &&
            (last < 4 || static_cast<unsigned char>(code[last - 4]) <= 32))
            code += "\nhtml('')";
        return CompileText(run_, code, file_, codeLine_);
    }

    // A text part becomes html('...') calls with every single quote written as &apos;.
    int EmitText(std::string_view text, int line) {
        if (IsMarkerOnly(text)) return 0;
        std::string escaped;
        for (char c : text) {
            if (c == '\'')
                escaped += "&apos;";
            else
                escaped += c;
        }
        for (size_t pos = 0; pos < escaped.size(); pos += kMaxTextPart) {
            std::string statement = "html('";
            statement += std::string_view(escaped).substr(pos, kMaxTextPart);
            statement += "')";
            if (int rc = CompileText(run_, statement, file_, line)) return rc;
        }
        return 0;
    }

    Run& run_;
    const std::string& file_;
    std::string_view open_, close_;
    bool inCode_ = false;
    std::string code_;
    int codeLine_ = 0;
};

int OpenFailed(Call& call) {
    return call.Fail(1, "Unable to open the specified TSP file.");
}

int TspHandler(Call& call) {
    Run& run = call.Interpreter();
    TspState& st = State(run);
    if (st.running) {
        // The page function returned here (or a page ran tsp: pages do not nest).
        st.running = false;
        call.SetResultInt(static_cast<int64_t>(st.output.size()));
        return call.Succeed();
    }
    // Compiling appends to the program: the arguments are read before, and the call reaches its
    // instruction by index, wherever the records move.
    const std::string file = FullPath(ToOsPath(call.Arg(0)));
    FileStatus status;
    int error = 0;
    if (!StatPath(file, status, error) || !status.isRegular) return OpenFailed(call);
    DateRecord written;
    if (!FileTimeToDate(static_cast<int64_t>(status.modified), written)) written = DateRecord{};
    const std::string cacheName = "tsp?" + file + "?" + DateText(written);
    std::string function;
    if (const char* cached = run.vars.Get(cacheName)) {
        function = cached;
    } else {
        std::string page;
        if (!ReadWholeFile(file, page, error)) return OpenFailed(call);
        function = "tsp?" + Hex(run.program.Count()) + "?func";
        int rc = PageCompiler(run, file).Compile(page, function);
        if (rc == -1) return OpenFailed(call);
        if (rc != 0) return rc;
        run.SetVar(cacheName, function);
    }
    int target;
    if (!run.FindTarget(nullptr, 0, function, 0, target))
        return call.SyntaxError("Unable to locate the function '%s'.", function);
    if (!run.CallPush(run.current)) return call.RuntimeError("Call stack overflow.");
    st.output.clear();
    st.running = true;
    run.ParamClear();
    run.pc = target;
    return kContinue;
}

int HtmlHandler(Call& call) {
    TspState& st = State(call.run);
    if (!st.running) return call.SyntaxError("Function is invalid outside a TSP context.");
    for (char c : call.Arg(0)) st.output += c == '\x01' ? '\r' : c == '\x02' ? '\n' : c;
    return kContinue;
}

int TspWriteHandler(Call& call) {
    return TcpWriteArgument(call, 0, State(call.run).output);
}

int TspDebugHandler(Call& call) {
    const std::string& output = State(call.run).output;
    FileReplacement out;
    int error = 0;
    if (!out.Begin(ToOsPath(call.Arg(0)), error) ||
        !WriteFile(out.Fd(), output.data(), output.size(), error) || !out.Commit(DefaultFileMode(), error))
        return call.FailSystem(error);
    return call.Succeed();
}

const BuiltinEntry kTspBuiltins[] = {
    {"tsp", TspHandler, 1, 1, 0},
    {"html", HtmlHandler, 1, 1, 0},
    {"tsp.write", TspWriteHandler, 1, 1, 0},
    {"tsp.send", TspWriteHandler, 1, 1, 0},
    {"tsp.debug", TspDebugHandler, 1, 1, 0},
};

void TspInit(RunContext& run) {
    run.SetState(ModuleSlot::Tsp, std::make_unique<TspState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Tsp, kTspBuiltins, TspInit}));

}  // namespace
}  // namespace pelk
