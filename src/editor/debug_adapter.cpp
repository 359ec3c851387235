/*
 * Runs one script under a JSON debug protocol: requests come in on the process's original standard
 * input, and responses and events go out on its original standard output. A reader thread answers
 * requests, a script thread runs the interpreter with the adapter as its hooks, and the main
 * thread serves the main queue until the session ends. Each line the script reaches goes through
 * SourceLine, which decides whether to pause; PauseBegins then opens the gate and the following
 * Trace becomes the stopped event. While paused, the reader may inspect the run, until Resume
 * records the next step mode and sets the step event.
 */
#include "editor/debug_adapter.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "debugger/run_gate.h"
#include "editor/json_value.h"
#include "editor/message_stream.h"
#include "editor/script_output.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "runtime/debug_hooks.h"
#include "runtime/interpreter.h"
#include "runtime/program.h"
#include "runtime/run.h"
#include "runtime/startup.h"

namespace pelk {

namespace {

// The script is the adapter's one thread; variables references name the two scopes.
constexpr int kThreadId = 1;
// References start at 1 because the protocol reads a variablesReference of 0 as "has no children",
// which is what Variable sends.
constexpr int kLocalsReference = 1;
constexpr int kGlobalsReference = 2;

// What a resumed run waits for before it pauses again.
enum class StepMode { Run, Entry, In, Over, Out };

// A function the run is in: where it was called from, and the depth of the interpreter's call stack
// inside it.
struct CallFrame {
    std::string name;
    std::string callerPath;
    int callerLine = 0;
    // Size of the interpreter's call stack when the function was first seen; TrackCalls drops the
    // frame once the stack is smaller than this.
    size_t depth = 0;
};

// Values are plain text with nothing to expand, hence the reference 0.
JsonValue Variable(std::string_view name, std::string_view value) {
    return JsonValue::Object().Set("name", name).Set("value", value).Set("variablesReference", 0);
}

JsonValue SourceOf(const std::string& path) {
    return JsonValue::Object().Set("name", FileNamePart(path)).Set("path", path);
}

class DebugAdapter final : public DebugHooks {
  public:
    DebugAdapter(Startup& startup, const EngineHooks& hooks, MessageStream& stream, ScriptOutput& output)
        : startup_(startup), hooks_(hooks), stream_(stream), output_(output) {
        // Set before any request arrives; Launch takes it back when the client asks for a run
        // without debugging.
        startup_.runFlags.fetch_or(kRunDebugging);
    }

    // Answers requests until disconnect or the end of the input, then ends the run.
    void Serve() {
        output_.Start([this](std::string_view category, std::string_view text) { Output(category, text); });
        for (std::string body, fault;;) {
            const MessageStream::Frame frame = stream_.Read(body, fault);
            if (frame == MessageStream::Frame::End) break;
            if (frame == MessageStream::Frame::Malformed) {
                // A bad header or body costs only that message: it is answered with an error and
                // reading goes on. Only the end of the input or a disconnect leaves the loop.
                Reject(JsonValue(), "Malformed message header: " + fault + ".");
                continue;
            }
            JsonValue message;
            if (!ParseJson(body, message, fault)) {
                Reject(JsonValue(), "The message is not JSON (" + fault + ").");
                continue;
            }
            if (!message.IsObject() || message["type"].Text() != "request" || !message["seq"].IsNumber() ||
                message["command"].Text().empty()) {
                Reject(message, "The message is not a request (type \"request\", a seq and a command).");
                continue;
            }
            if (!Handle(message)) break;
        }
        // The script thread drains output_ as it finishes, so it must be joined before the output
        // is stopped.
        EndRun();
        output_.Stop();
    }

    // The interpreter's calls (script thread).
    void Status(std::string_view text) override { Output("console", std::string(text) + "\n"); }

    // Text normally goes out as console output. Only the first non-empty text after PauseBegins
    // announces the pause, and it consumes pauseBegun_ so that later texts are plain output again.
    void Trace(std::string_view text) override {
        if (text.empty()) return;
        if (!pauseBegun_) {
            Output("console", std::string(text) + "\n");
            return;
        }
        pauseBegun_ = false;
        // Without a reason of the arrival's own, a pause request turned stepping on just after it.
        const char* reason = arrivalReason_ ? arrivalReason_ : "pause";
        // This pause also satisfies a request that arrived meanwhile; left set, it would stop the
        // script again at the first line after the resume.
        pauseRequested_ = false;
        mode_ = StepMode::Run;
        // Must come after the writes above and before the event. Once the flag is true the reader
        // may write mode_ in Resume, and a client that answers the event at once with stackTrace
        // would be refused if the flag were still false.
        paused_ = true;
        SendEvent("stopped", JsonValue::Object()
                                 .Set("reason", reason)
                                 .Set("threadId", kThreadId)
                                 .Set("allThreadsStopped", true)
                                 .Set("text", text));
    }

    // Keeps the full path, because breakpoints are keyed by full path. When none can be made, the
    // name as given is used, the same fallback as in SetBreakpoints. An unchanged name skips the
    // path work.
    void SourceFile(std::string_view file) override {
        if (file == currentFile_) return;
        currentFile_ = file;
        currentPath_ = FullPath(file);
        if (currentPath_.empty()) currentPath_ = currentFile_;
    }

    void SourceLine(int lineIndex) override {
        Run* run = gate_.Current();
        if (lineIndex < 0 || !run) return;
        TrackCalls(*run);
        lastPath_ = currentPath_;
        lastLine_ = lineIndex + 1;
        arrivalReason_ = PauseReason();
        // Decided afresh at each arrival: stepping stays on only if this very line is to pause.
        SetStepping(arrivalReason_ != nullptr);
    }

    void RunEnded() override {}
    pelk::Event& StepEvent() override { return stepEvent_; }

    void AttachRun(Run* run) override { gate_.Attach(run); }
    void PauseBegins() override {
        pauseBegun_ = true;
        gate_.PauseBegins();
    }
    // Taking the gate back blocks until a request that is still reading the run lets go of it, so
    // the script cannot change the store under a half-built answer. The flag falls first so that
    // no new reader starts.
    void PauseEnds() override {
        paused_ = false;
        gate_.PauseEnds();
    }

  private:
    // ---- messages

    void Send(JsonValue message) {
        // Both threads send. Numbering and writing under one lock keeps the messages whole and
        // their seq values rising in the order they are written.
        std::lock_guard lock(sendLock_);
        message.Set("seq", ++seq_);
        stream_.Write(message.Write());
    }

    void SendEvent(std::string_view name, JsonValue body) {
        Send(JsonValue::Object().Set("type", "event").Set("event", name).Set("body", std::move(body)));
    }

    void Output(std::string_view category, std::string_view text) {
        SendEvent("output", JsonValue::Object().Set("category", category).Set("output", text));
    }

    void Respond(const JsonValue& request, JsonValue body = JsonValue::Object()) {
        Send(JsonValue::Object()
                 .Set("type", "response")
                 .Set("request_seq", request["seq"].Int())
                 .Set("success", true)
                 .Set("command", request["command"].Text())
                 .Set("body", std::move(body)));
    }

    // An error response; for a message that is no request, to seq 0 when it had none.
    void Reject(const JsonValue& request, std::string_view text) {
        Send(JsonValue::Object()
                 .Set("type", "response")
                 .Set("request_seq", request["seq"].Int())
                 .Set("success", false)
                 .Set("command", request["command"].Text())
                 .Set("message", text)
                 .Set("body", JsonValue::Object().Set("error",
                                                      JsonValue::Object().Set("id", 1).Set("format", text))));
    }

    // ---- requests (reader thread); false after disconnect

    bool Handle(const JsonValue& request) {
        const std::string& command = request["command"].Text();
        const JsonValue& args = request["arguments"];
        if (command == "initialize") {
            Respond(request, JsonValue::Object()
                                 .Set("supportsConfigurationDoneRequest", true)
                                 .Set("supportsTerminateRequest", true));
            // Tells the client that it may now send breakpoints and configurationDone, so it
            // follows the response to initialize.
            SendEvent("initialized", JsonValue::Object());
        } else if (command == "launch") {
            Launch(request, args);
        } else if (command == "setBreakpoints") {
            SetBreakpoints(request, args);
        } else if (command == "configurationDone") {
            // launch and configurationDone may come in either order; whichever comes second starts
            // the run. Responding first puts the response ahead of the run's events.
            configured_ = true;
            Respond(request);
            StartRun();
        } else if (command == "threads") {
            Respond(request,
                    JsonValue::Object().Set(
                        "threads", JsonValue::ArrayOf(
                                       {JsonValue::Object().Set("id", kThreadId).Set("name", "script")})));
        } else if (command == "stackTrace") {
            StackTrace(request);
        } else if (command == "scopes") {
            Scopes(request, args);
        } else if (command == "variables") {
            Variables(request, args);
        } else if (command == "continue") {
            Resume(request, StepMode::Run);
        } else if (command == "next") {
            Resume(request, StepMode::Over);
        } else if (command == "stepIn") {
            Resume(request, StepMode::In);
        } else if (command == "stepOut") {
            Resume(request, StepMode::Out);
        } else if (command == "pause") {
            // Paused already, it would stop again at once after the next resume.
            if (!paused_) {
                // The request makes the next SourceLine pause. The stepping flag also catches a
                // script that has already passed that check for its current line.
                pauseRequested_ = true;
                SetStepping(true);
            }
            Respond(request);
        } else if (command == "terminate") {
            StopRun(startup_, true);
            Respond(request);
        } else if (command == "disconnect") {
            Respond(request);
            // The run is not ended here: Serve leaves its loop and then calls EndRun, so the
            // client has its response before the script is joined.
            return false;
        } else {
            Reject(request, "Unknown command '" + command + "'.");
        }
        return true;
    }

    // Each refusal returns before launched_ is set, so the client may try launch again after an
    // error. Once it has succeeded, a second launch is refused.
    void Launch(const JsonValue& request, const JsonValue& args) {
        if (launched_) return Reject(request, "The script is already launched.");
        const std::string& program = args["program"].Text();
        if (program.empty()) return Reject(request, "launch needs the script's path in \"program\".");
        int error = 0;
        const std::string& cwd = args["cwd"].Text();
        // Done before the script is looked up, so that a relative program path is resolved against
        // the requested directory.
        if (!cwd.empty() && !SetCurrentDirectory(cwd, error))
            return Reject(
                request, "Unable to change to the directory '" + cwd + "'. " + OpenFailureReason(cwd, error));
        FileStatus status;
        if (!StatPath(program, status, error))
            return Reject(
                request, "Unable to open the script '" + program + "'. " + OpenFailureReason(program, error));
        std::vector<std::string> words{FullPath(program)};
        // An argument that is not a string is passed as its JSON text, so the number 5 becomes the
        // word 5.
        for (const JsonValue& arg : args["args"].Items())
            words.push_back(arg.IsString() ? arg.Text() : arg.Write());
        // The line is cut to its limit first and argv is split from the cut line, so both describe
        // the same arguments.
        startup_.commandLine = JoinCommandLine(words).substr(0, kMaxCommandLine);
        startup_.argv = SplitArguments(startup_.commandLine, kMaxArguments);
        // The script thread does not exist yet, so mode_ can be written without the gate.
        mode_ = args["stopOnEntry"].Bool() ? StepMode::Entry : StepMode::Run;
        // Run without debugging: no hooks, and the fast paths stay on.
        if (args["noDebug"].Bool()) startup_.runFlags.fetch_and(~static_cast<uint32_t>(kRunDebugging));
        launched_ = true;
        Respond(request);
        StartRun();
    }

    // The request carries the complete list for one file and replaces what was stored for it; an
    // empty list therefore clears the file. Other files keep theirs.
    void SetBreakpoints(const JsonValue& request, const JsonValue& args) {
        const std::string& given = args["source"]["path"].Text();
        if (given.empty()) return Reject(request, "setBreakpoints needs the source's path.");
        std::string path = FullPath(given);
        if (path.empty()) path = given;
        std::set<int> lines;
        JsonValue answered = JsonValue::Array();
        for (const JsonValue& breakpoint : args["breakpoints"].Items()) {
            // A missing line reads as -1 and is refused like 0. Refused entries still get an
            // answer, so the answers match the request one for one and in order, even where two
            // entries name the same line.
            const int64_t line = breakpoint["line"].Int(-1);
            if (line < 1 || line > INT32_MAX) {
                answered.Push(JsonValue::Object().Set("verified", false).Set("message", "No such line."));
                continue;
            }
            lines.insert(static_cast<int>(line));
            answered.Push(
                JsonValue::Object().Set("verified", true).Set("line", line).Set("source", SourceOf(path)));
        }
        {
            // The script may be running and looking up breakpoints at this moment, so only the
            // swap is done under the lock and the set is built beforehand.
            std::lock_guard lock(breakpointLock_);
            breakpoints_[path] = std::move(lines);
        }
        Respond(request, JsonValue::Object().Set("breakpoints", std::move(answered)));
    }

    // Reading the run needs the pause: then the script thread leaves the store and its stacks alone.
    Run* Paused(const JsonValue& request, std::unique_lock<std::mutex>& lock) {
        // The lock belongs to the caller, which must keep it for as long as it uses the run. When
        // this returns null the request has already been answered, so the caller just returns.
        Run* run = paused_ ? gate_.TryOpen(lock) : nullptr;
        if (!run) Reject(request, "The script is not paused.");
        return run;
    }

    void StackTrace(const JsonValue& request) {
        std::unique_lock<std::mutex> lock;
        if (!Paused(request, lock)) return;
        JsonValue frames = JsonValue::Array();
        auto add = [&](std::string_view name, const std::string& path, int line) {
            // Ids count from the innermost frame, so 0 is the function the script is in; Scopes
            // relies on that.
            const int id = static_cast<int>(frames.Items().size());
            frames.Push(JsonValue::Object()
                            .Set("id", id)
                            .Set("name", name)
                            .Set("source", SourceOf(path))
                            .Set("line", line)
                            .Set("column", 1));
        };
        std::string path = lastPath_;
        int line = lastLine_;
        for (size_t k = calls_.size(); k > 0; --k) {
            add(calls_[k - 1].name, path, line);
            path = calls_[k - 1].callerPath;
            line = calls_[k - 1].callerLine;
        }
        add("main", path, line);
        // Counted before the frames are moved into the response.
        const int total = static_cast<int>(frames.Items().size());
        Respond(request, JsonValue::Object().Set("stackFrames", std::move(frames)).Set("totalFrames", total));
    }

    void Scopes(const JsonValue& request, const JsonValue& args) {
        JsonValue scopes = JsonValue::Array();
        // The callers' locals are saved away while the innermost function runs: only its own show.
        if (args["frameId"].Int() == 0)
            scopes.Push(JsonValue::Object()
                            .Set("name", "Locals")
                            .Set("variablesReference", kLocalsReference)
                            .Set("expensive", false));
        // Offered for every frame. No gate is needed here, as the answer depends only on the
        // request's frameId.
        scopes.Push(JsonValue::Object()
                        .Set("name", "Globals")
                        .Set("variablesReference", kGlobalsReference)
                        .Set("expensive", false));
        Respond(request, JsonValue::Object().Set("scopes", std::move(scopes)));
    }

    void Variables(const JsonValue& request, const JsonValue& args) {
        const int64_t reference = args["variablesReference"].Int();
        if (reference != kLocalsReference && reference != kGlobalsReference)
            return Reject(request, "Unknown variablesReference.");
        std::unique_lock<std::mutex> lock;
        Run* run = Paused(request, lock);
        if (!run) return;
        JsonValue variables = JsonValue::Array();
        // Local names can overlap, for instance a prefix entry and a full name it covers; each
        // variable is listed once.
        std::set<std::string, std::less<>> seen;
        auto addPrefixed = [&](std::string_view prefix) {
            auto it = run->vars.Iterate(prefix);
            std::string_view name, value;
            while (it.Next(name, value))
                if (seen.emplace(name).second) variables.Push(Variable(name, value));
        };
        if (reference == kGlobalsReference) {
            addPrefixed("");
        } else {
            // An entry such as tmp* stands for every variable whose name begins with tmp. A plain
            // name without a value in the store is left out.
            for (const std::string& name : run->FrameLocalNames()) {
                std::string_view value;
                if (name.ends_with('*'))
                    addPrefixed(std::string_view(name).substr(0, name.size() - 1));
                else if (run->vars.Lookup(name, value) && seen.insert(name).second)
                    variables.Push(Variable(name, value));
            }
        }
        Respond(request, JsonValue::Object().Set("variables", std::move(variables)));
    }

    // Everything the script thread will read is set while the gate is held, and the script is
    // woken last. The response is sent before the wake-up, so it cannot come after the stopped
    // event of the next pause.
    void Resume(const JsonValue& request, StepMode mode) {
        {
            std::unique_lock<std::mutex> lock;
            if (!Paused(request, lock)) return;
            // The depth that Over and Out are measured against in PauseReason.
            stepDepth_ = calls_.size();
            mode_ = mode;
            // Cleared here rather than only in PauseEnds, so that a second resume request arriving
            // before the script wakes is refused instead of setting the event again.
            paused_ = false;
        }
        SetStepping(mode != StepMode::Run);
        Respond(request, mode == StepMode::Run ? JsonValue::Object().Set("allThreadsContinued", true)
                                               : JsonValue::Object());
        stepEvent_.Set();
    }

    // ---- the run

    void StartRun() {
        // Called after launch and after configurationDone; it does nothing until both have
        // happened. A thread that has finished but is not joined still counts, so a session runs
        // its script once.
        if (!launched_ || !configured_ || scriptThread_.joinable()) return;
        StopRun(startup_, false);
        // Stepping is on from the start; the first SourceLine then keeps it for an entry stop or a
        // breakpoint, or turns it off.
        SetStepping(true);
        scriptThread_ = std::thread([this] {
            const int status = ExitStatus(RunScript(startup_, hooks_, this));
            // Sends out what the script has written before the exit is announced, so that no
            // output trails the exited and terminated events.
            output_.Drain();
            SendEvent("exited", JsonValue::Object().Set("exitCode", status));
            SendEvent("terminated", JsonValue::Object());
        });
    }

    // Nothing to do if no run was started. Otherwise the join is required: the thread uses this
    // adapter's members, and destroying a joinable thread terminates the process.
    void EndRun() {
        if (!scriptThread_.joinable()) return;
        StopRun(startup_, true);
        scriptThread_.join();
    }

    void SetStepping(bool on) {
        if (on)
            startup_.runFlags.fetch_or(kRunStepping);
        else
            startup_.runFlags.fetch_and(~static_cast<uint32_t>(kRunStepping));
    }

    // A deeper call stack on arrival is a function just entered from the line shown before; a
    // shallower one, functions returned from.
    void TrackCalls(const Run& run) {
        const size_t depth = run.callStack.size();
        while (!calls_.empty() && calls_.back().depth > depth) calls_.pop_back();
        // With frames at depths 2 and 4, an arrival at depth 2 drops the second and adds nothing,
        // while an arrival at depth 5 adds a third frame.
        if (depth > (calls_.empty() ? 0 : calls_.back().depth)) {
            // The frame is named after the first argument of the instruction the run stands at, or
            // after the instruction itself when it has no arguments.
            const Instruction& entry = run.program.instructions[run.current];
            std::string name = entry.argc > 0 ? entry.args[0] : entry.Name();
            calls_.push_back(CallFrame{std::move(name), lastPath_, lastLine_, depth});
        }
    }

    const char* PauseReason() {
        // The exchange consumes the request, so it pauses once. A pause request and a breakpoint
        // are checked before the mode and therefore stop the script in every mode, also inside a
        // function being stepped over.
        if (pauseRequested_.exchange(false)) return "pause";
        if (HasBreakpoint(currentPath_, lastLine_)) return "breakpoint";
        switch (mode_) {
            case StepMode::Run:
                return nullptr;
            case StepMode::Entry:
                return "entry";
            case StepMode::In:
                return "step";
            case StepMode::Over:
                // Resumed with one call open, stepDepth_ is 1: Over pauses at the next line with
                // one call or none, and runs through lines that are two calls deep.
                return calls_.size() <= stepDepth_ ? "step" : nullptr;
            case StepMode::Out:
                // Out needs a smaller count: from 1 it pauses only back in the main script. From 0
                // no count is smaller, so the script runs on until a breakpoint, a pause request
                // or its end.
                return calls_.size() < stepDepth_ ? "step" : nullptr;
        }
        return nullptr;
    }

    bool HasBreakpoint(const std::string& path, int line) {
        std::lock_guard lock(breakpointLock_);
        auto it = breakpoints_.find(path);
        return it != breakpoints_.end() && it->second.count(line) > 0;
    }

    // The startup, stream and output are references and must outlive the adapter.
    Startup& startup_;
    EngineHooks hooks_;
    MessageStream& stream_;
    ScriptOutput& output_;

    std::mutex sendLock_;
    // Guarded by sendLock_; the first message gets 1.
    int64_t seq_ = 0;

    // These three are used by the reader thread alone and need no lock.
    bool launched_ = false;
    bool configured_ = false;
    std::thread scriptThread_;
    // Resets itself when a wait is released, so one resume lets the script go once and the next
    // pause waits again.
    pelk::Event stepEvent_{pelk::Event::Reset::Auto};

    std::mutex breakpointLock_;
    std::map<std::string, std::set<int>> breakpoints_;  // full path -> lines

    // Written by the script thread while it runs, read and written by the reader thread only while it
    // is paused (the gate open): the current place, the calls that led there, how the next resume steps.
    RunGate gate_;
    std::string currentFile_;
    std::string currentPath_;
    std::string lastPath_;
    int lastLine_ = 0;
    std::vector<CallFrame> calls_;
    StepMode mode_ = StepMode::Run;
    size_t stepDepth_ = 0;
    const char* arrivalReason_ = nullptr;  // why the last arrival pauses, or null
    // Set by PauseBegins and consumed by Trace, both on the script thread.
    bool pauseBegun_ = false;
    // Atomic because the reader tests it before it holds the gate, and the pause request arrives
    // while the script is running.
    std::atomic<bool> paused_{false};
    std::atomic<bool> pauseRequested_{false};
};

}  // namespace

int RunDebugAdapter(Startup& startup, const EngineHooks& hooks) {
    // The protocol keeps the real standard input and output; the script gets no input, and its output
    // and error arrive through pipes as output events. The real standard error comes back at the end,
    // for whatever the process says after the session.
    const int protocolIn = SaveStream(0);
    const int protocolOut = SaveStream(1);
    const int errorOut = SaveStream(2);
    ScriptOutput output;
    std::string error;
    if (protocolIn < 0 || protocolOut < 0 ||
        ReplaceStandardStream(0, "/dev/null", StreamOpen::ExistingReadWrite) != 0 || !output.Open(error)) {
        // The message below must reach the real standard error, which may already have been
        // replaced.
        RestoreStream(errorOut, 2);
        WriteStream(2, "pelk --dap: the standard streams cannot be set up" +
                           (error.empty() ? "" : ": " + error) + ".\n");
        return 1;
    }
    // Works on the saved descriptors, since 0 and 1 no longer lead to the client.
    MessageStream stream(protocolIn, protocolOut);
    DebugAdapter adapter(startup, hooks, stream, output);
    // Requests are read on a thread of their own so that this one can serve the main queue. Quit
    // comes after Serve has ended the run, and it is what lets Run return.
    std::thread reader([&] {
        adapter.Serve();
        MainQueue::Quit();
    });
    MainQueue::Run();
    // The thread uses the adapter, the stream and the output, which are destroyed when this
    // function returns.
    reader.join();
    RestoreStream(errorOut, 2);
    return 0;
}

}  // namespace pelk
