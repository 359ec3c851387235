/*
 * Holds the process's one start-up state, converts between command-line text and argument lists,
 * and signals a stop through both a flag and an event.
 */
#include "runtime/startup.h"

namespace pelk {

Startup& GetStartup() {
    static Startup startup;
    return startup;
}

std::string ProgramName(const Startup& startup) {
    if (startup.embedded) return startup.invokedAs;
    return startup.argv.empty() ? std::string() : startup.argv[0];
}

std::vector<std::string> SplitArguments(std::string_view text, int capacity) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false;
    auto flush = [&] {
        // Arguments past capacity are dropped silently; the empty run between comma and space in
        // "a, b" adds nothing.
        if (!current.empty() && static_cast<int>(args.size()) < capacity) args.push_back(current);
        current.clear();
    };
    for (char c : text) {
        if (c == '"') {
            // A quote also ends the current argument: ab"c d" gives ab and c d.
            quoted = !quoted;
            flush();
        } else if (!quoted && (c == ' ' || c == ',')) {
            flush();
        } else {
            current += c;
        }
    }
    flush();
    return args;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        if (a.find_first_of(" \t") != std::string::npos)
            line += '"' + a + '"';
        else
            line += a;
    }
    return line;
}

void StopRun(bool on) { StopRun(GetStartup(), on); }

void StopRun(Startup& s, bool on) {
    if (on) {
        // The atomic OR keeps the other run flags; the event is what wakes a thread blocked in
        // AbortableSleep.
        s.runFlags.fetch_or(kRunAbort);
        s.abortEvent.Set();
    } else {
        s.runFlags.fetch_and(~kRunAbort);
        s.abortEvent.Reset();
    }
}

}  // namespace pelk
