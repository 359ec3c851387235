/*
 * Splits a line in one forward pass: the program name first, by its own simpler quoting, then the
 * arguments with the backslash and quote rules. A line of blanks gives an empty vector, and an
 * unclosed quote runs to the end of the line.
 */
#include "platform/command_line.h"

namespace pelk {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) return args;

    std::string program;
    if (line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"') program += line[i++];
        if (i < n) ++i;
    }
    // Text touching the closing quote still belongs to the name: "a b"c d gives the program a bc
    // and the argument d.
    while (i < n && !IsBlank(line[i])) {
        if (line[i] != '"') program += line[i];
        ++i;
    }
    args.push_back(std::move(program));

    for (;;) {
        while (i < n && IsBlank(line[i])) ++i;
        if (i == n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(line[i]))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') ++slashes, ++i;
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    // Three backslashes and a quote give one backslash and a literal quote; after
                    // two, the quote stays unread and toggles quoting on the next turn.
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        // Pushed even when empty, so "" on its own is an argument.
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace pelk
