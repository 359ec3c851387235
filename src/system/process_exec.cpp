// process.exec and process.execv: a program run to its end with its standard output and error as
// arrays of lines or as files, its input from a text or a file, and a time-out. Beyond the original
// engine, whose programs' output could not be read. Never through a shell.
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/call.h"
#include "runtime/interpreter.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/text.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// Lines of one captured stream appended to an array as they arrive; a line feed ends a line (a
// carriage return before it is dropped), and a last line without one still counts.
class LineSink {
  public:
    LineSink(VarStore& vars, std::string_view array) : vars_(vars), array_(array), names_(array) {
        ArrayDestroy(vars_, array_);
    }
    void Add(std::string_view bytes) {
        for (size_t start = 0; start < bytes.size();) {
            const size_t feed = bytes.find('\n', start);
            if (feed == std::string_view::npos) {
                pending_.append(bytes.substr(start));
                return;
            }
            pending_.append(bytes.substr(start, feed - start));
            Flush();
            start = feed + 1;
        }
    }
    // Stores the last line and the count.
    void Finish() {
        if (!pending_.empty()) Flush();
        ArraySetSize(vars_, array_, count_);
    }

  private:
    void Flush() {
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        names_.Set(vars_, count_++, pending_);
        pending_.clear();
    }
    VarStore& vars_;
    std::string array_;
    ArrayElementNames names_;
    std::string pending_;
    int32_t count_ = 0;
};

// One output argument: "" discards, ">path" replaces the file when the program has ended, ">>path"
// appends to it, any other text names an array of lines.
struct OutputTarget {
    std::unique_ptr<FileReplacement> replacement;
    std::string path;
    std::optional<ScopedFile> appended;
    std::unique_ptr<LineSink> lines;
};

// Fills the stream and its target from the argument; 0 or the OS error of the file.
int OpenOutput(Call& call, std::string_view arg, ExecStream& stream, OutputTarget& target) {
    if (arg.empty()) {
        stream.kind = ExecStream::Kind::Discard;
        return 0;
    }
    if (arg.front() != '>') {
        target.lines = std::make_unique<LineSink>(call.run.vars, arg);
        stream.kind = ExecStream::Kind::Capture;
        return 0;
    }
    const bool append = arg.starts_with(">>");
    if (int refused = ToOsPath(arg.substr(append ? 2 : 1), target.path)) return refused;
    int error = 0;
    stream.kind = ExecStream::Kind::Descriptor;
    if (append) {
        stream.fd =
            target.appended.emplace(OpenFile(target.path, FileAccess::Append, FileShare::ReadWrite, error))
                .Fd();
        if (stream.fd >= 0 && SeekFile(stream.fd, 0, true, error) < 0) return error;
    } else {
        target.replacement = std::make_unique<FileReplacement>();
        if (target.replacement->Begin(target.path, error)) stream.fd = target.replacement->Fd();
    }
    return stream.fd >= 0 ? 0 : error;
}

// After the program ended: the arrays get their counts, replaced files their new contents.
int FinishOutput(OutputTarget& target) {
    int error = 0;
    if (target.lines) target.lines->Finish();
    if (target.replacement && !target.replacement->Commit(DefaultFileMode(), error)) return error;
    return 0;
}

// Runs the program argv with the arguments after the first: out [, err [, timeout [, input]]].
int Execute(Call& call, std::vector<std::string> argv) {
    call.SetNoValue();
    if (argv.empty()) return call.InvalidParameter(0);
    int32_t timeout = 0;
    int code;
    if (call.Argc() > 3 && !call.Arg(3).empty()) {
        if (!call.IntArg(3, timeout, code)) return code;
        if (timeout < 0) return call.InvalidNumeric(3);
    }
    if (argv[0].find('\\') != std::string::npos) argv[0] = ToOsPath(argv[0]);
    ExecRequest request;
    request.spawn.argv = std::move(argv);
    request.spawn.env = CopyEnvironment();
    request.timeoutMs = timeout > 0 ? timeout : -1;

    // The error stream: absent, the engine's own; the output's own name, merged into the output.
    OutputTarget out, err;
    if (int error = OpenOutput(call, call.Arg(1), request.output, out)) return call.FailSystem(error);
    if (call.Argc() > 2) {
        const std::string_view errArg = call.Arg(2);
        if (!errArg.empty() && EqualNoCase(errArg, call.Arg(1)))
            request.errorToOutput = true;
        else if (int error = OpenOutput(call, errArg, request.error, err))
            return call.FailSystem(error);
    }
    std::optional<ScopedFile> input;
    if (call.Argc() > 4) {
        std::string_view text;
        if (NamesInputFile(call.Arg(4), text)) {
            std::string path;
            int error = ToOsPath(text, path);
            if (!error)
                request.inputFd =
                    input.emplace(OpenFile(path, FileAccess::Read, FileShare::Read, error)).Fd();
            if (request.inputFd < 0) return call.FailSystem(error);
        } else {
            request.inputText = text;
        }
    }
    request.onOutput = [&](int stream, std::string_view bytes) {
        LineSink* sink = (stream == 1 ? out : err).lines.get();
        if (sink) sink->Add(bytes);
    };

    ExecEnd end;
    int exitCode = 0;
    if (int error = ExecProgram(request, call.run.startup.abortEvent, end, exitCode))
        return call.FailSystem(error);
    if (end == ExecEnd::Aborted) return kAborted;
    for (OutputTarget* target : {&out, &err}) {
        // What arrived before a time-out stays readable; a file keeps its old contents.
        if (end == ExecEnd::TimedOut) {
            if (target->lines) target->lines->Finish();
        } else if (int error = FinishOutput(*target)) {
            return call.FailSystem(error);
        }
    }
    if (end == ExecEnd::TimedOut)
        return call.Fail(
            ETIMEDOUT, "The program did not end within " + std::to_string(timeout) + " ms and was stopped.");
    call.SetResultInt(exitCode);
    return call.Succeed();
}

int ExecHandler(Call& call) {
    return Execute(call, SplitCommandLine(call.Arg(0)));
}

int ExecvHandler(Call& call) {
    return Execute(call, ArrayItems(call.run.vars, call.Arg(0)));
}

const BuiltinEntry kExecBuiltins[] = {
    {"process.exec", ExecHandler, 2, 5, 0},
    {"process.execv", ExecvHandler, 2, 5, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Processes, kExecBuiltins}));

}  // namespace

}  // namespace pelk
