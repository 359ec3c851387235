/*
 * Checks the lexer by reading texts token by token and comparing kinds, texts and line numbers.
 * Tokens reads a whole text until End and turns each token into a short string for the table of
 * cases; the other tests step a LexState themselves to look at its line, its overlong flag and the
 * effect of copying it.
 */
#include "compiler/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelk {
namespace {

// Tokens as "kind:text", kinds P (punct), Q (quoted), W (word), O (operator).
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> out;
    LexState lex(text.c_str(), 1);
    // The kind's number picks the letter, so the letters must stand in the order of the TokenKind
    // values: number 3 gives W.
    while (NextToken(lex) != TokenKind::End)
        out.push_back(std::string(1, "EPQWO"[static_cast<int>(lex.kind)]) + ":" + lex.text);
    return out;
}

struct LexCase {
    std::string text;
    std::vector<std::string> tokens;
};

// Among the less obvious rules: the character \x1a ends the text wherever it stands outside
// quotes, a doubled quote inside a quoted text is one quote, and the bare word null in any letter
// case is a word with empty text.
TEST(Lexer, TokensOfTexts) {
    const LexCase cases[] = {
        {"", {}},
        {"  \t\r\n  ", {}},
        {"; only a comment\n;another", {}},
        {"\x1a"
         "a b",
         {}},
        {"a \x1a b", {"W:a"}},
        {"a<=b", {"W:a", "O:<=", "W:b"}},
        {"a=<b", {"W:a", "O:=", "O:<", "W:b"}},
        {"a<>b", {"W:a", "O:<", "O:>", "W:b"}},
        {"x==1", {"W:x", "O:=", "O:=", "W:1"}},
        {"!x != y && z || w", {"O:!", "W:x", "O:!=", "W:y", "O:&&", "W:z", "O:||", "W:w"}},
        {"++x --y a+=1 b-=2", {"O:++", "W:x", "O:--", "W:y", "W:a", "O:+=", "W:1", "W:b", "O:-=", "W:2"}},
        // A lone & | + - is no operator: it begins a word.
        {"+5 -5 a-b & |", {"W:+5", "W:-5", "W:a", "W:-b", "W:&", "W:|"}},
        {"file.open(%f%, \"a b\")", {"W:file.open", "P:(", "W:%f%", "P:,", "Q:a b", "P:)"}},
        {"a[3] $include c:\\temp\\x.txt ?:*#/", {"W:a[3]", "W:$include", "W:c:\\temp\\x.txt", "W:?:*#/"}},
        {"\"say \"\"hi\"\" 'x'\"", {"Q:say \"hi\" 'x'"}},
        {"'it''s'", {"Q:it's"}},
        {"\"open to the end\nnext", {"Q:open to the end", "W:next"}},
        {"\"", {"Q:"}},
        {"NULL Null null nullx", {"W:", "W:", "W:", "W:nullx"}},
        {"\"a;b\" a;b\nc", {"Q:a;b", "W:a", "W:c"}},
        {"x'q' y\"r\"", {"W:x", "Q:q", "W:y", "Q:r"}},
        {"[ a ] [b", {"W:[", "W:a", "W:]", "W:[b"}},
        {"\xe9t\xe9 \x80", {"W:\xe9t\xe9", "W:\x80"}},
    };
    for (const LexCase& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << "text: " << c.text;
}

TEST(Lexer, CountsLineFeedsOnly) {
    // The quote after e opens a text that a carriage return ends: an empty quoted token.
    const std::string text = "a\r\nb ; c\n\"d\ne\"\rf\rg";
    LexState lex(text.c_str(), 10);
    std::vector<std::pair<std::string, int>> seen;
    while (NextToken(lex) != TokenKind::End) seen.emplace_back(lex.text, lex.line);
    const std::vector<std::pair<std::string, int>> expected{{"a", 10}, {"b", 11}, {"d", 12}, {"e", 13},
                                                            {"", 13},  {"f", 13}, {"g", 13}};
    EXPECT_EQ(seen, expected);
}

TEST(Lexer, OverlongTokenIsFlaggedNotCut) {
    // A token of exactly kMaxTokenText characters is still within the limit.
    const std::string exact(kMaxTokenText, 'w');
    LexState fits(exact.c_str(), 1);
    NextToken(fits);
    EXPECT_FALSE(fits.overlong);
    EXPECT_EQ(fits.text.size(), kMaxTokenText);

    // One character too many between the quotes; the quotes themselves are not part of the token's
    // text.
    const std::string longer = "\"" + std::string(kMaxTokenText + 1, 'q') + "\" next";
    LexState over(longer.c_str(), 1);
    NextToken(over);
    EXPECT_TRUE(over.overlong);
    // The whole token is consumed: the next one is read normally.
    NextToken(over);
    // Reading the next token also clears the flag, so it describes the latest token only.
    EXPECT_EQ(over.text, "next");
    EXPECT_FALSE(over.overlong);
}

// A LexState holds its whole reading position by value: saved is taken after x, so reading again
// from it gives the same "=" a second time.
TEST(Lexer, CopiedStateUndoesALookAhead) {
    const std::string text = "x = 1";
    LexState lex(text.c_str(), 1);
    NextToken(lex);
    LexState saved = lex;
    NextToken(lex);
    EXPECT_EQ(lex.text, "=");
    lex = saved;
    NextToken(lex);
    EXPECT_EQ(lex.text, "=");
}

}  // namespace
}  // namespace pelk
