#pragma once
// Cuts script text into tokens. The state is a plain value: callers copy it to remember a position and
// copy it back to undo a look-ahead.
#include <cstddef>
#include <string>

namespace pelk {

enum class TokenKind : int { End = 0, Punct = 1, Quoted = 2, Word = 3, Operator = 4 };

// A token's text holds at most this many characters; a longer one is flagged as overlong, never cut.
inline constexpr size_t kMaxTokenText = 1023;

struct LexState {
    const char* position = nullptr;  // next character; the text ends at a NUL or a Ctrl-Z
    int line = 1;
    std::string text;
    TokenKind kind = TokenKind::End;
    bool overlong = false;  // the last token was longer than kMaxTokenText

    LexState() = default;
    LexState(const char* text, int firstLine) : position(text), line(firstLine) {}
};

// Reads the next token into the state and returns its kind.
TokenKind NextToken(LexState& state);

inline bool IsPunct(const LexState& s, char c) {
    return s.kind == TokenKind::Punct && s.text.size() == 1 && s.text[0] == c;
}
inline bool IsOperator(const LexState& s, const char* op) {
    return s.kind == TokenKind::Operator && s.text == op;
}

}  // namespace pelk
