// Server pages through the whole engine: pages compiled into the running program and run, their
// output read back with tsp.debug; the cache by modification time; the errors a page can give; and
// web.browse with the opener replaced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "compiler/compiler.h"
#include "library/dates.h"
#include "net/web.h"
#include "runtime/interpreter.h"
#include "support/test_run.h"

namespace pelk::test {
namespace {

namespace fs = std::filesystem;

class TspPages : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pelk_tsp_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    void WritePage(const std::string& name, const std::string& text) {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Compiles the script text into the run and executes it from where it starts.
    int RunText(TestRun& t, const std::string& script) {
        pelk::Run& run = t.run();
        const int start = run.program.Count();
        if (int rc = CompileText(run, script, "test.plk", 1)) return rc;
        run.pc = start;
        return Execute(run);
    }

    // The output of one page and the length tsp returned.
    std::string Page(const std::string& text, std::string* length = nullptr) {
        WritePage("page.tsp", text);
        TestRun t;
        EXPECT_EQ(RunText(t, "n = tsp('" + Path("page.tsp") + "')\ntsp.debug('" + Path("out") + "')\n"),
                  kNormalEnd)
            << t.errorText();
        if (length) *length = t.vars().Get("n") ? t.vars().Get("n") : "";
        return Read(Path("out"));
    }

    fs::path dir_;
};

TEST_F(TspPages, TextAndScriptPartsInBothStyles) {
    struct Case {
        std::string page;
        std::string output;
    };
    const std::string longText(3000, 'x');
    const Case cases[] = {
        {"<% html('A') %>B\nC\n", "AB\r\nC\r\n"},
        {"B<pelk>html('A')</pelk>\nC\n", "BAC\r\n"},
        // Delimiters in any case; the other style's tags are text.
        {"B<PELK>html('A')</Pelk>\n<% html('x') %>\n", "BA<% html(&apos;x&apos;) %>\r\n"},
        {"<%%>\n<pelk>x</pelk>\n", "<pelk>x</pelk>\r\n"},
        // Quotes in text, variables expanded in text, a line of code only gives no line end.
        {"<% v = 7 %>\nIt's %v%\n", "It&apos;s 7\r\n"},
        // Blocks across parts, and a statement spanning lines inside one part.
        {"<% if (1 = 2) %>yes<% else %>no<% end %>\n<%\nhtml(\n'a'\n)\n%>.\n", "noa.\r\n"},
        // A script part open at the end of the file ends there.
        {"<% html('z')\n", "z"},
        // Lines far beyond the lexer's token limit arrive whole.
        {"<% %>" + longText + "'\n", longText + "&apos;\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string length;
        EXPECT_EQ(Page(c.page, &length), c.output) << c.page;
        EXPECT_EQ(length, std::to_string(c.output.size())) << c.page;
    }
}

TEST_F(TspPages, CompiledOncePerVersionOfThePage) {
    WritePage("p.tsp", "one\n");
    TestRun t;
    const std::string run = "tsp('" + Path("p.tsp") + "')\ntsp.debug('" + Path("out") + "')\n";
    const int before = t.run().program.Count();
    ASSERT_EQ(RunText(t, run), kNormalEnd) << t.errorText();
    const int afterFirst = t.run().program.Count();
    ASSERT_EQ(RunText(t, run), kNormalEnd);
    const int afterSecond = t.run().program.Count();
    // The second run compiled only its own statements, not the page again.
    const int scriptOnly = afterSecond - afterFirst;
    EXPECT_GT(afterFirst - before, scriptOnly);
    EXPECT_EQ(Read(Path("out")), "one\r\n");

    WritePage("p.tsp", "two\n");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("p.tsp").c_str(), times, 0), 0);
    ASSERT_EQ(RunText(t, run), kNormalEnd);
    EXPECT_GT(t.run().program.Count() - afterSecond, scriptOnly);
    EXPECT_EQ(Read(Path("out")), "two\r\n");
}

TEST_F(TspPages, ErrorsOfPagesAndOfHtml) {
    {
        TestRun t;
        EXPECT_EQ(t.Invoke("tsp", {Path("missing.tsp")}), kProgramError);
        EXPECT_NE(t.errorText().find("Unable to open the specified TSP file."), std::string::npos);
    }
    {
        // An if without end is a compile error at the page's last line, not a page that swallows the
        // rest of the program.
        WritePage("open.tsp", "<% if (1) %>\nx\n");
        TestRun t;
        EXPECT_EQ(RunText(t, "tsp('" + Path("open.tsp") + "')\n"), kCompileError);
        EXPECT_NE(t.errorText().find(Path("open.tsp") + " line 2"), std::string::npos) << t.errorText();
        EXPECT_NE(t.errorText().find("'end' expected"), std::string::npos) << t.errorText();
    }
    {
        WritePage("bad.tsp", "<%%>fine\n<% x = %>\n");
        TestRun t;
        EXPECT_EQ(RunText(t, "tsp('" + Path("bad.tsp") + "')\n"), kCompileError);
        EXPECT_NE(t.errorText().find("(" + Path("bad.tsp") + " line "), std::string::npos) << t.errorText();
    }
    {
        TestRun t;
        EXPECT_EQ(t.Invoke("html", {"x"}), kSyntaxError);
        EXPECT_NE(t.errorText().find("Function is invalid outside a TSP context."), std::string::npos);
    }
    {
        // A tsp inside a page ends that page; its later html calls are outside a page.
        WritePage("nest.tsp", "a<pelk>n = tsp(x)</pelk>b\n");
        TestRun t;
        EXPECT_EQ(RunText(t, "tsp('" + Path("nest.tsp") + "')\n"), kSyntaxError);
        EXPECT_EQ(t.vars().Get("n"), std::string("1"));
    }
}

TEST_F(TspPages, BrowseStartsTheOpenerWithTheUrl) {
    const std::string record = Path("opened");
    const auto previous = ReplaceBrowserCommand({"/bin/sh", "-c", "printf '%s' \"$0\" > '" + record + "'"});
    TestRun t;
    EXPECT_EQ(t.Invoke("web.browse", {"http://127.0.0.1/a b;$(x)"}), kContinue) << t.errorText();
    EXPECT_EQ(Read(record), "http://127.0.0.1/a b;$(x)");

    ReplaceBrowserCommand({"/nonexistent/opener"});
    EXPECT_EQ(t.Invoke("web.browse", {"page.html"}), kProgramError);
    EXPECT_NE(t.errorText().find("ShellExecute(open,page.html) error 2."), std::string::npos)
        << t.errorText();
    ReplaceBrowserCommand({"/bin/false"});
    EXPECT_EQ(t.Invoke("web.browse", {"page.html"}), kProgramError);
    EXPECT_NE(t.errorText().find("ShellExecute(open,page.html) error 1."), std::string::npos)
        << t.errorText();
    ReplaceBrowserCommand(previous);
}

TEST(WebTimes, InvalidTextsAndFields) {
    DateRecord date;
    for (const char* text : {"", "Sun 06 Nov 1994 08:49:37 GMT", "Sunday, 06 Nov 1994 08:49:37 GMT",
                             "Sun, 06 November 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49 GMT",
                             "Sun, Nov 06 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:x GMT"})
        EXPECT_FALSE(ParseWebTime(text, date)) << text;
    std::string out;
    date = DateRecord{1994, 13, 6, 0, 8, 49, 37, 0};
    EXPECT_FALSE(FormatWebTime(date, out));
    date = DateRecord{1994, 11, 6, 7, 8, 49, 37, 0};
    EXPECT_FALSE(FormatWebTime(date, out));
}

}  // namespace
}  // namespace pelk::test
