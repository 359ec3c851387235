/*
 * Scans script text one token per call, moving the caller's position and line along with it. A
 * call first skips blanks and ; comments, then reads a single bracket or comma, a quoted text, an
 * operator or a word, and leaves its text and kind in the state. At a NUL or Ctrl-Z it stays put
 * and reports the end, so further calls report it again.
 */
#include "compiler/lexer.h"

#include <string_view>

#include "runtime/operators.h"
#include "runtime/text.h"

namespace pelk {

namespace {

constexpr unsigned char kCtrlZ = 26;

bool IsOperatorChar(unsigned char c) {
    switch (c) {
        case '!':
        case '<':
        case '=':
        case '>':
        case '&':
        case '|':
        case '+':
        case '-':
            return true;
        default:
            return false;
    }
}

bool IsWordStop(unsigned char c) {
    if (c == 0 || c == kCtrlZ || c <= 32) return true;
    switch (c) {
        case '(':
        case ')':
        case ',':
        case '\'':
        case '"':
        case ';':
            return true;
        default:
            return IsOperatorChar(c);
    }
}

void Take(LexState& s, char c) {
    if (s.text.size() < kMaxTokenText)
        s.text += c;
    else
        s.overlong = true;
}

}  // namespace

TokenKind NextToken(LexState& s) {
    s.text.clear();
    s.overlong = false;
    s.kind = TokenKind::End;
    auto at = [&s](size_t k = 0) { return static_cast<unsigned char>(s.position[k]); };
    if (at() == 0) return s.kind;

    bool inComment = false;
    for (;;) {
        unsigned char c = at();
        if (c == kCtrlZ) return s.kind;
        if (c == ';') {
            inComment = true;
        } else if (c == '\n') {
            inComment = false;
            ++s.line;
        } else if (!inComment && c > 32) {
            break;
        }
        ++s.position;
        if (at() == 0) return s.kind;
    }

    unsigned char c = at();
    if (c == '(' || c == ')' || c == ',') {
        s.text.push_back(static_cast<char>(c));
        ++s.position;
        return s.kind = TokenKind::Punct;
    }
    if (c == '\'' || c == '"') {
        ++s.position;
        for (;;) {
            unsigned char ch = at();
            if (ch == 0 || ch == kCtrlZ || ch == '\r' || ch == '\n') break;
            ++s.position;
            if (ch == c) {
                // A doubled quote stands for one: 'it''s' gives it's. An unclosed text ends before
                // the line break, which the next call then counts.
                if (at() != c) break;
                ++s.position;
            }
            Take(s, static_cast<char>(ch));
        }
        return s.kind = TokenKind::Quoted;
    }
    if (IsOperatorChar(c)) {
        // Two characters are tried first, so that <= is not read as < and then =.
        if (IsOperatorChar(at(1)) && FindConditionOperator(std::string_view(s.position, 2)) >= 0) {
            s.text.push_back(s.position[0]);
            s.text.push_back(s.position[1]);
            s.position += 2;
            return s.kind = TokenKind::Operator;
        }
        if (FindConditionOperator(std::string_view(s.position, 1)) >= 0) {
            s.text.push_back(s.position[0]);
            ++s.position;
            return s.kind = TokenKind::Operator;
        }
    }
    // An operator character that forms no known operator starts a word here; taking it without a
    // test keeps the scan moving.
    Take(s, static_cast<char>(c));
    ++s.position;
    while (!IsWordStop(at())) {
        Take(s, static_cast<char>(at()));
        ++s.position;
    }
    // Only an unquoted null turns into empty text; a quoted one keeps its four letters.
    if (EqualNoCase(s.text, "null")) s.text.clear();
    return s.kind = TokenKind::Word;
}

}  // namespace pelk
