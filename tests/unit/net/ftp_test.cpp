// The ftp.* builtins against real FTP servers on 127.0.0.1 (pyftpdlib with MLSD and without it, vsftpd
// with LIST only), uploads read back by curl as a second client, and the listing parsers on the line
// shapes servers write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net/ftp_client.h"
#include "runtime/text.h"
#include "support/ordinary_user.h"
#include "support/test_run.h"
#include "unit/net/peer_process.h"
#include "unit/net/vsftpd_server.h"

namespace pelk::test {
namespace {

namespace fs = std::filesystem;

// Login handed to the pyftpdlib server on its command line. For vsftpd, SetUp replaces both values
// with the ones that server reports.
constexpr char kUser[] = "tester";
constexpr char kPassword[] = "s3cr3t-pw";

// A file that cannot be opened reads as an empty string, so comparing with non-empty contents also
// proves that the file exists.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& p, const std::string& data) {
    // The stream closes when the function returns, so the data is flushed before a server or a
    // builtin opens the file. An existing file is truncated.
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// The servers the suite runs against. They differ mainly in how they list directories, so the same
// expectations exercise both the MLSD and the LIST parser.
enum class Server { PyftpdlibMlsd, PyftpdlibListOnly, Vsftpd };

std::string ServerName(Server s) {
    switch (s) {
        case Server::PyftpdlibMlsd:
            return "PyftpdlibMlsd";
        case Server::PyftpdlibListOnly:
            return "PyftpdlibListOnly";
        case Server::Vsftpd:
            return "Vsftpd";
    }
    return {};
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Server.
// Without it, failure messages would show the raw bytes of the parameter.
void PrintTo(Server s, std::ostream* out) {
    *out << ServerName(s);
}

// Starts one server for each test on a fresh root directory and stops it afterwards. Tests reach
// the server's files in two ways, through the builtins and directly under root_, and compare the
// two views.
class FtpServer : public ::testing::TestWithParam<Server> {
  protected:
    void SetUp() override {
        // The process id separates test programs running in parallel, and the counter separates
        // the tests within one process.
        base_ = fs::temp_directory_path() /
                ("pelk-ftp-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        root_ = base_ / "root";
        local_ = base_ / "local";
        fs::create_directories(root_);
        fs::create_directories(local_);
        if (GetParam() == Server::Vsftpd) {
            // Start returns the reason for a failure, and an empty string when the server is up.
            // The login and port can be read only after that.
            std::string reason = vsftpd_.Start(root_, base_);
            ASSERT_EQ(reason, "") << "vsftpd did not start";
            user_ = vsftpd_.User();
            password_ = vsftpd_.Password();
            port_ = std::to_string(vsftpd_.Port());
        } else {
            std::vector<std::string> argv = {"/usr/bin/python3", PELK_FIXTURES "/net/ftp_server.py",
                                             root_.string(), user_, password_};
            if (GetParam() == Server::PyftpdlibListOnly) argv.push_back("--no-mlsd");
            ASSERT_TRUE(server_.Start(argv));
            // The first line the server prints is its port number; an empty line means it never
            // came up.
            port_ = server_.ReadLine();
            ASSERT_FALSE(port_.empty()) << "the FTP server did not start";
        }
        host_ = "127.0.0.1:" + port_;
    }
    void TearDown() override {
        // The servers stop before their root is deleted. Both are told to stop although only one
        // was started, so Stop has to accept a server that never ran.
        server_.Stop();
        vsftpd_.Stop();
        fs::remove_all(base_);
    }

    // A remote file as a second client (curl) reads it; the credentials go through curl's input.
    std::string FetchWithCurl(const std::string& remote) {
        fs::path out = local_ / ("curl-" + std::to_string(counter_++));
        ToolResult r = RunTool({"/usr/bin/curl", "-s", "-S", "-K", "-", "-o", out.string(),
                                "ftp://127.0.0.1:" + port_ + "/" + remote},
                               "user = \"" + user_ + ":" + password_ + "\"\n");
        EXPECT_EQ(r.status, 0) << "curl: " << r.output;
        std::string data = ReadAll(out);
        // Removed at once because a later check counts the regular files in local_.
        fs::remove(out);
        return data;
    }

    // Calls a builtin and expects success (error code 0).
    void Ok(TestRun& t, const std::string& name, std::vector<std::string> args = {}) {
        int rc = t.Invoke(name, std::move(args));
        // Both values are needed: with the error mode off, a failed call can still return 0 and
        // leave its failure only in error.code. The second check also shows that a success clears
        // the code of an earlier failure.
        EXPECT_EQ(rc, 0) << name << ": " << t.errorText();
        EXPECT_EQ(t.run().error.code, 0) << name << ": " << t.errorText();
    }
    void Connect(TestRun& t) { Ok(t, "ftp.connect", {host_, user_, password_}); }

    // Static, because GoogleTest builds a new fixture object for each test and a plain member
    // would start at 0 again.
    static inline int counter_ = 0;
    PeerProcess server_;
    VsftpdServer vsftpd_;
    fs::path base_, root_, local_;
    std::string user_ = kUser, password_ = kPassword;
    std::string port_, host_;
};

TEST_P(FtpServer, DirectoryOperationsAndLookups) {
    TestRun t;
    Connect(t);
    Ok(t, "ftp.getdir");
    EXPECT_EQ(t.result(), "/");
    Ok(t, "ftp.mkdir", {"sub"});
    EXPECT_TRUE(fs::is_directory(root_ / "sub"));
    Ok(t, "ftp.chdir", {"sub"});
    Ok(t, "ftp.getdir");
    EXPECT_EQ(t.result(), "/sub");
    Ok(t, "ftp.chdir", {"/"});

    // Written straight to the server's disk, so the size and attributes checked next must have
    // come over the protocol.
    WriteAll(root_ / "a.txt", "hello");
    WriteAll(root_ / "b.dat", std::string(1234, 'x'));
    Ok(t, "ftp.filesize", {"b.dat"});
    EXPECT_EQ(t.result(), "1234");
    Ok(t, "ftp.fileattrs", {"a.txt"});
    EXPECT_EQ(t.result(), "N");
    Ok(t, "ftp.fileattrs", {"sub"});
    EXPECT_EQ(t.result(), "D");

    // A file time as the server reports it (UTC).
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};  // 2023-11-14 22:13:20, a Tuesday
    utimensat(AT_FDCWD, (root_ / "a.txt").c_str(), times, 0);
    Ok(t, "ftp.filetime", {"a.txt", "when"});
    EXPECT_STREQ(t.vars().Get("when.year"), "2023");
    EXPECT_STREQ(t.vars().Get("when.month"), "11");
    EXPECT_STREQ(t.vars().Get("when.date"), "14");
    EXPECT_STREQ(t.vars().Get("when.day"), "2");
    EXPECT_STREQ(t.vars().Get("when.hour"), "22");
    EXPECT_STREQ(t.vars().Get("when.minute"), "13");

    // Listings: files by default, directories on request, none for a pattern without a match.
    Ok(t, "ftp.list", {"*", "names"});
    // The directory sub also matches the star but is not counted, because no type was asked for.
    EXPECT_EQ(t.result(), "2");
    // The elements are compared by index without sorting, so the names must come in this order
    // from each of the servers.
    EXPECT_STREQ(t.vars().Get("names[0]"), "a.txt");
    EXPECT_STREQ(t.vars().Get("names[1]"), "b.dat");
    Ok(t, "ftp.list", {"*.txt", "names"});
    EXPECT_EQ(t.result(), "1");
    EXPECT_EQ(t.vars().Get("names[1]"), nullptr) << "the array is emptied first";
    Ok(t, "ftp.list", {"*", "dirs", "directory"});
    EXPECT_EQ(t.result(), "1");
    EXPECT_STREQ(t.vars().Get("dirs[0]"), "sub");
    Ok(t, "ftp.list", {"nothing*", "none"});
    EXPECT_EQ(t.result(), "0");

    Ok(t, "ftp.rename", {"a.txt", "c.txt"});
    EXPECT_TRUE(fs::exists(root_ / "c.txt"));
    Ok(t, "ftp.delete", {"c.txt"});
    EXPECT_FALSE(fs::exists(root_ / "c.txt"));
    Ok(t, "ftp.rmdir", {"sub"});
    EXPECT_FALSE(fs::exists(root_ / "sub"));

    // Refusals carry the server's reply, never the password.
    t.run().error.mode = false;
    t.Invoke("ftp.delete", {"missing.txt"});
    EXPECT_EQ(t.run().error.code, net::kFtpExtendedError);
    EXPECT_NE(t.errorText().find("FtpDeleteFile failed. 550"), std::string::npos) << t.errorText();
    t.Invoke("ftp.filesize", {"missing.txt"});
    EXPECT_NE(t.run().error.code, 0);
    // A failed lookup leaves the special no-value result, so a script cannot mistake the previous
    // result or a 0 for the size.
    EXPECT_TRUE(IsNoValue(t.result()));
    Ok(t, "ftp.disconnect");
}

TEST_P(FtpServer, TransfersSyncAndAsync) {
    TestRun t;
    Connect(t);
    std::string payload;
    // A cycle of 26 letters does not line up with any block size that is a power of two, so a
    // repeated or misplaced block shows up as a mismatch. The length also calls for many reads and
    // writes.
    for (int i = 0; i < 300000; ++i) payload += static_cast<char>('a' + i % 26);
    WriteAll(local_ / "up.bin", payload);
    Ok(t, "ftp.put", {(local_ / "up.bin").string(), "up.bin"});
    EXPECT_EQ(ReadAll(root_ / "up.bin"), payload);
    // The direct read shows what reached the disk; the read through curl shows that another client
    // receives the same bytes.
    EXPECT_EQ(FetchWithCurl("up.bin"), payload);
    Ok(t, "ftp.progress", {"bytes"});
    EXPECT_EQ(t.result(), "300000");
    // Without a keyword the progress is a percentage: 300000 of 300000 bytes is 100.
    Ok(t, "ftp.progress");
    EXPECT_EQ(t.result(), "100");

    Ok(t, "ftp.get", {"up.bin", (local_ / "down.bin").string(), "binary", "sync"});
    EXPECT_EQ(ReadAll(local_ / "down.bin"), payload);

    // Async: the call returns at once, complete follows the thread, the next call waits for it.
    Ok(t, "ftp.get", {"up.bin", (local_ / "async.bin").string(), "async"});
    // The file is compared right after this call, so it must not return before the transfer thread
    // has finished.
    Ok(t, "ftp.complete", {"-1"});
    EXPECT_EQ(t.result(), "1");
    EXPECT_EQ(ReadAll(local_ / "async.bin"), payload);
    Ok(t, "ftp.put", {(local_ / "up.bin").string(), "async.bin", "async"});
    // The session has one control connection, so a command sent during the upload would mix with
    // its replies. After this call the remote file must be complete.
    Ok(t, "ftp.getdir");  // waits for the upload first
    EXPECT_EQ(FetchWithCurl("async.bin"), payload);
    Ok(t, "ftp.complete");
    EXPECT_EQ(t.result(), "1");

    // A missing remote file: the error is the server's refusal, the local file is untouched.
    WriteAll(local_ / "keep.txt", "old contents");
    t.run().error.mode = false;
    t.Invoke("ftp.get", {"missing.bin", (local_ / "keep.txt").string()});
    EXPECT_EQ(t.run().error.code, net::kFtpExtendedError);
    EXPECT_NE(t.errorText().find("FtpGetFile failed."), std::string::npos);
    EXPECT_EQ(ReadAll(local_ / "keep.txt"), "old contents");
    size_t files = 0;
    for (auto& e : fs::directory_iterator(local_)) files += e.is_regular_file();
    // The four are up.bin, down.bin, async.bin and keep.txt; a partial download left by the failed
    // get would make five.
    EXPECT_EQ(files, 4u) << "no temporary file is left behind";
    Ok(t, "ftp.progress");
    EXPECT_EQ(t.result(), "0") << "percent is 0 while the total is unknown";

    // A missing local file for a put: the system's code.
    t.Invoke("ftp.put", {(local_ / "absent").string(), "x.bin"});
    // The failure is local, so the code is the plain errno and not the FTP one, and no empty file
    // may appear on the server.
    EXPECT_EQ(t.run().error.code, ENOENT);
    EXPECT_FALSE(fs::exists(root_ / "x.bin"));
}

TEST_P(FtpServer, DownloadsRespectProtectionAndLinksAsAnOrdinaryUser) {
    WriteAll(root_ / "remote.txt", "downloaded");
    // Set explicitly so that the umask of the test process has no influence on who can read the
    // file.
    chmod((root_ / "remote.txt").c_str(), 0644);
    // The part that runs under the other account gathers its findings in a string instead of using
    // assertions, and the test compares that text at the end. A privileged user would bypass the
    // permission bits and make the read-only case meaningless.
    auto part = [this] {
        std::ostringstream out;
        TestRun t;
        t.run().error.mode = false;
        t.Invoke("ftp.connect", {host_, user_, password_});
        const fs::path target = local_ / "target", link = local_ / "link";
        WriteAll(target, "old");
        chmod(target.c_str(), 0444);
        t.Invoke("ftp.get", {"remote.txt", target.string()});
        out << "read-only: " << t.run().error.code << " " << ReadAll(target) << "\n";
        chmod(target.c_str(), 0640);
        // The link target is relative, so it resolves inside local_, where the link itself lies.
        fs::create_symlink("target", link);
        t.Invoke("ftp.get", {"remote.txt", link.string()});
        struct stat st {};
        stat(target.c_str(), &st);
        // Three things must hold after a download through the link: the new contents are in the
        // target, the link is still a link, and the target keeps mode 640.
        out << "link: " << t.run().error.code << " " << ReadAll(target)
            << (fs::is_symlink(link) ? " link" : " file") << " mode " << std::oct << (st.st_mode & 0777)
            << "\n";
        return out.str();
    };
    std::string report, why;
    if (!RunAsOrdinaryUser(local_.string(), part, report, why)) GTEST_SKIP() << why;
    // 13 is EACCES: the read-only file was refused and still holds its old contents.
    EXPECT_EQ(report, "read-only: 13 old\nlink: 0 downloaded link mode 640\n");
}

TEST_P(FtpServer, SessionRulesAndKeywords) {
    TestRun t;
    t.run().error.mode = false;
    for (const char* name : {"ftp.getdir", "ftp.filesize"}) {
        t.Invoke(name, {"x"});
        EXPECT_EQ(t.run().error.code, 1) << name;
        EXPECT_NE(t.errorText().find("There is no active FTP session."), std::string::npos);
        EXPECT_TRUE(IsNoValue(t.result())) << name;
    }
    t.Invoke("ftp.connect", {host_, user_, "wrong"});
    EXPECT_EQ(t.run().error.code, net::kFtpIncorrectPassword);
    // The rejected password must not be repeated in the error text; the same is checked below for
    // the correct one.
    EXPECT_EQ(t.errorText().find("wrong"), std::string::npos);
    // Succeeds only if the failed login left no half-open session, since a second connect on an
    // active session is refused.
    Connect(t);
    t.Invoke("ftp.connect", {host_, user_, password_});
    EXPECT_EQ(t.run().error.code, 1);
    EXPECT_NE(t.errorText().find("The FTP session is already active."), std::string::npos);
    EXPECT_EQ(t.errorText().find(password_), std::string::npos);

    // Bad keywords end with kSyntaxError even though the error mode is off, unlike the server and
    // session failures above.
    EXPECT_EQ(t.Invoke("ftp.get", {"a", "b", "fast"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid parameter 'fast'."), std::string::npos);
    EXPECT_EQ(t.Invoke("ftp.list", {"*", "arr", "links"}), kSyntaxError);
    EXPECT_EQ(t.Invoke("ftp.filetime", {"a", "r", "birth"}), kSyntaxError);
    EXPECT_EQ(t.Invoke("ftp.progress", {"lots"}), kSyntaxError);
    EXPECT_EQ(t.Invoke("ftp.complete", {"soon"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid numeric value 'soon'."), std::string::npos);
}

// The last argument turns the parameter into the end of the test name, as in
// Servers/FtpServer.SessionRulesAndKeywords/Vsftpd, which makes a single server easy to select
// with a filter.
INSTANTIATE_TEST_SUITE_P(Servers, FtpServer,
                         ::testing::Values(Server::PyftpdlibMlsd, Server::PyftpdlibListOnly, Server::Vsftpd),
                         [](const auto& info) { return ServerName(info.param); });

TEST(FtpListing, ParsersAgreeAndDropUnsafeNames) {
    // Lines with a name that contains a slash or is just two dots are refused, as are the
    // listing's own directory entry and the total line. A link's name ends before the arrow. A
    // directory without a size fact gets 0, while LIST keeps the 4096 it shows.
    struct Case {
        const char* line;
        bool mlsd;
        bool ok;
        const char* name;
        uint64_t size;
        bool directory;
    } cases[] = {
        {"type=file;size=42;modify=20231114221320;perm=adfrw; a b.txt", true, true, "a b.txt", 42, false},
        {"type=dir;modify=20231114221320;perm=flcdmpe; sub", true, true, "sub", 0, true},
        {"type=cdir;perm=flcdmpe; .", true, false, "", 0, false},
        {"type=file;size=1; ../escape", true, false, "", 0, false},
        {"type=file;size=1; ..", true, false, "", 0, false},
        {"-rw-r--r--    1 ftp      ftp            42 Nov 14 22:13 a b.txt", false, true, "a b.txt", 42,
         false},
        {"drwxr-xr-x    2 ftp      ftp          4096 Jan 02  2020 sub", false, true, "sub", 4096, true},
        {"lrwxrwxrwx    1 0        0               7 Jan 02  2020 link -> target", false, true, "link", 7,
         false},
        {"-rw-r--r-- 1 owner 9 Jan 02  2020 nogroup", false, true, "nogroup", 9, false},
        {"-rw-r--r--    1 ftp      ftp            42 Nov 14 22:13 dir/evil", false, false, "", 0, false},
        {"total 12", false, false, "", 0, false},
        {"11-14-23  10:13PM                   42 dos.txt", false, true, "dos.txt", 42, false},
        {"11-14-23  10:13PM       <DIR>          dosdir", false, true, "dosdir", 0, true},
    };
    for (const Case& c : cases) {
        net::FtpEntry e;
        // Only the LIST parser is given a year, because a line such as Nov 14 22:13 has none; the
        // MLSD modify fact carries the full date.
        bool ok = c.mlsd ? net::ParseMlsdLine(c.line, e) : net::ParseListLine(c.line, e, 2023);
        EXPECT_EQ(ok, c.ok) << c.line;
        // After a refusal the entry's fields have no meaning, so they are compared only when the
        // line was both expected and found to be valid.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(e.name, c.name) << c.line;
        EXPECT_EQ(e.size, c.size) << c.line;
        EXPECT_EQ(e.directory, c.directory) << c.line;
    }
    net::FtpEntry e;
    ASSERT_TRUE(net::ParseListLine("11-14-23  10:13PM                   42 dos.txt", e, 2023));
    // The two-digit year 23 becomes 2023, and 10:13PM becomes hour 22.
    EXPECT_EQ(e.modified.year, 2023);
    EXPECT_EQ(e.modified.hour, 22);
    ASSERT_TRUE(net::ParseMlsdLine("type=file;modify=20231114221320.25; f", e));
    EXPECT_EQ(e.modified.second, 20);
    // The digits after the point are a fraction of a second: .25 is 250 ms, not 25.
    EXPECT_EQ(e.modified.ms, 250);
}

TEST(FtpListing, WildcardsMatchWholeNames) {
    // A pattern must cover the whole name, so *.txt does not match a.txt.bak, and a question mark
    // stands for exactly one character. Two cases are special: *.* also matches a name without a
    // dot, and an empty pattern matches any name. Case counts, so A.TXT does not match a.txt.
    struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "x", true},     {"*.*", "noext", true}, {"*.txt", "a.txt", true}, {"*.txt", "a.txt.bak", false},
        {"a?c", "abc", true}, {"a?c", "ac", false},   {"", "anything", true},   {"A.TXT", "a.txt", false},
        {"*b*", "abc", true}};
    for (const auto& c : cases)
        EXPECT_EQ(net::FtpNameMatches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace pelk::test
