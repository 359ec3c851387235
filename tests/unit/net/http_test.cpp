// The http.* builtins against a local HTTP and HTTPS server (Python's http.server with a certificate
// made by openssl for this run): responses, requests with bodies and headers, redirects and their
// loop, certificates refused and trusted, a slow server under a time-out and a stop request, a 5 MiB
// download compared byte for byte, the replace rule, and a proxy taken from the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "runtime/program.h"
#include "support/test_run.h"
#include "unit/net/peer_process.h"
#include "unit/net/vsftpd_server.h"

namespace pelk::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Http : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Requests to 127.0.0.1 must not go to a proxy of the machine the tests run on.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(name);
        std::string pattern = (fs::temp_directory_path() / "pelk-http-XXXXXX").string();
        base_ = new fs::path(mkdtemp(pattern.data()));
        cert_ = new std::string((*base_ / "cert.pem").string());
        const std::string key = (*base_ / "key.pem").string();
        ToolResult made = RunTool(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", *cert_},
            {}, 30000);
        ASSERT_EQ(made.status, 0) << made.output;
        server_ = new PeerProcess;
        ASSERT_TRUE(server_->Start({"/usr/bin/python3", PELK_FIXTURES "/net/http_server.py", *cert_, key}));
        const std::string ports = server_->ReadLine(20000);
        const size_t space = ports.find(' ');
        ASSERT_NE(space, std::string::npos) << "the HTTP server did not start: " << ports;
        http_ = new std::string("http://127.0.0.1:" + ports.substr(0, space));
        https_ = new std::string("https://127.0.0.1:" + ports.substr(space + 1));
    }
    static void TearDownTestSuite() {
        delete server_;
        if (base_) fs::remove_all(*base_);
        delete base_;
        delete cert_;
        delete http_;
        delete https_;
    }

    // Without the server no test can run; each says so instead of reaching for it.
    void SetUp() override { ASSERT_NE(https_, nullptr) << "the HTTP server did not start"; }

    // Calls a builtin and expects success (error code 0).
    void Ok(const std::string& name, std::vector<std::string> args) {
        EXPECT_EQ(t_.Invoke(name, std::move(args)), kContinue) << name << ": " << t_.errorText();
        EXPECT_EQ(t_.run().error.code, 0) << name << ": " << t_.errorText();
    }
    void Set(const std::string& option, const std::string& value) {
        EXPECT_EQ(t_.Invoke("http.set", {option, value}), kContinue) << option;
    }
    // Calls a builtin that records a failure (with the error mode off) and gives its code.
    int Failure(const std::string& name, std::vector<std::string> args) {
        t_.run().error.mode = false;
        EXPECT_EQ(t_.Invoke(name, std::move(args)), kContinue) << name;
        t_.run().error.mode = true;
        return t_.run().error.code;
    }
    std::string Var(const std::string& name) {
        const char* value = t_.vars().Get(name);
        return value ? value : "<none>";
    }

    static inline fs::path* base_;
    static inline std::string* cert_;
    static inline PeerProcess* server_;
    static inline std::string* http_;
    static inline std::string* https_;
    TestRun t_;
};

TEST_F(Http, ResponseStatusHeadersAndBody) {
    Ok("http.get", {*http_ + "/headers", "r"});
    EXPECT_EQ(t_.result(), "200");
    EXPECT_EQ(Var("r.status"), "200");
    EXPECT_EQ(Var("r.body"), "ok");
    EXPECT_EQ(Var("r.length"), "2");
    EXPECT_EQ(Var("r.type"), "text/plain; charset=utf-8");
    EXPECT_EQ(Var("r.url"), *http_ + "/headers");
    std::vector<std::string> headers;
    for (int i = 0; i < std::stoi(Var("r.headers[size]")); ++i)
        headers.push_back(Var("r.headers[" + std::to_string(i) + "]"));
    EXPECT_NE(std::find(headers.begin(), headers.end(), "X-One: 1"), headers.end());
    EXPECT_NE(std::find(headers.begin(), headers.end(), "X-Two: two"), headers.end());

    // An error status is the result, not a failure; the struct is made anew for every response.
    Ok("http.get", {*http_ + "/status/404", "r"});
    EXPECT_EQ(t_.result(), "404");
    EXPECT_EQ(Var("r.body"), "status 404");
    Ok("http.request", {"head", *http_ + "/headers", "r"});
    EXPECT_EQ(Var("r.status"), "200");
    EXPECT_EQ(Var("r.body"), "");
}

TEST_F(Http, RequestsSendTheirBodiesTypesAndHeaders) {
    t_.vars().Set("sent[0]", "X-Test: yes");
    t_.vars().Set("sent[size]", "1");
    Ok("http.post", {*http_ + "/echo", "a=1&b=2", "r", "", "sent"});
    EXPECT_EQ(Var("r.body"),
              "POST\n/echo\nX-Test: yes\nContent-Type: application/x-www-form-urlencoded\na=1&b=2");
    Ok("http.post", {*http_ + "/echo", "{\"k\": 1}", "r", "application/json"});
    EXPECT_EQ(Var("r.body"), "POST\n/echo\nX-Test: None\nContent-Type: application/json\n{\"k\": 1}");
    // A body from a file, with another method; a header of the script replaces the content type.
    const fs::path body = *base_ / "body.txt";
    std::ofstream(body) << "from a file";
    t_.vars().Set("sent[1]", "Content-Type: text/x-mine");
    t_.vars().Set("sent[size]", "2");
    Ok("http.request", {"PUT", *http_ + "/echo", "r", "<" + body.string(), "", "", "sent"});
    EXPECT_EQ(Var("r.body"), "PUT\n/echo\nX-Test: yes\nContent-Type: text/x-mine\nfrom a file");
    Ok("http.request", {"DELETE", *http_ + "/echo", "r"});
    EXPECT_EQ(Var("r.body"), "DELETE\n/echo\nX-Test: None\nContent-Type: None\n");
}

TEST_F(Http, RedirectsAreFollowedUpToTheLimitAndALoopIsAFailure) {
    Ok("http.get", {*http_ + "/redirect/3", "r"});
    EXPECT_EQ(Var("r.body"), "arrived");
    EXPECT_EQ(Var("r.url"), *http_ + "/redirect/0");
    EXPECT_EQ(Failure("http.get", {*http_ + "/loop", "r"}), 47);
    EXPECT_NE(t_.errorText().find("Number of redirects hit maximum amount"), std::string::npos)
        << t_.errorText();
    EXPECT_EQ(t_.result(), "\xDD\xEE\xFF");
    Set("redirects", "0");
    Ok("http.get", {*http_ + "/redirect/3", "r"});
    EXPECT_EQ(t_.result(), "302");
}

TEST_F(Http, ASelfSignedCertificateIsRefusedUnlessTrusted) {
    EXPECT_EQ(Failure("http.get", {*https_ + "/headers", "r"}), 60);
    EXPECT_NE(t_.errorText().find("self-signed certificate"), std::string::npos) << t_.errorText();
    Set("cafile", *cert_);
    Ok("http.get", {*https_ + "/headers", "r"});
    EXPECT_EQ(Var("r.body"), "ok");
    Set("cafile", "");
    Set("verify", "0");
    Ok("http.get", {*https_ + "/headers", "r"});
    EXPECT_EQ(t_.result(), "200");
}

TEST_F(Http, ASlowServerMeetsTheTimeOutAndAStopRequestEndsTheTransferAtOnce) {
    Set("timeout", "500");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Failure("http.get", {*http_ + "/slow", "r"}), 28);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    Set("timeout", "0");
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        t_.run().startup.abortEvent.Set();
    });
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(t_.Invoke("http.get", {*http_ + "/slow", "r"}), kAborted);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(20));
}

TEST_F(Http, DownloadsAreByteExactAndReplaceTheFileOnlyOnSuccess) {
    const fs::path file = *base_ / "big.bin";
    Set("cafile", *cert_);
    Ok("http.get", {*https_ + "/big", "r", file.string()});
    std::string expected(5 * 1024 * 1024, '\0');
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>((i * 7) % 251);
    EXPECT_TRUE(ReadAll(file) == expected) << "the download differs";
    EXPECT_EQ(Var("r.length"), "5242880");
    EXPECT_EQ(Var("r.body"), "<none>");
    // An error page never replaces the file, nor does a transfer that fails.
    Ok("http.get", {*http_ + "/status/500", "r", file.string()});
    EXPECT_EQ(t_.result(), "500");
    EXPECT_EQ(Failure("http.get", {*http_ + "/loop", "r", file.string()}), 47);
    EXPECT_TRUE(ReadAll(file) == expected);
    for (const auto& entry : fs::directory_iterator(*base_))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".~PK")) << "a temporary file was left";
    // A file that cannot be written is the system's error.
    EXPECT_EQ(Failure("http.get", {*http_ + "/big", "r", (*base_ / "no/such/dir/x").string()}), ENOENT);
}

// The engine's binary beside the test binary's folder.
std::string EngineBinary() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pelk").string();
}

TEST_F(Http, ABackgroundDownloadPostsProgressAndItsEndAsEvents) {
    const fs::path file = *base_ / "background.bin";
    ToolResult run = RunTool(
        {EngineBinary(), PELK_FIXTURES "/net/http_download.plk", *cert_, *https_, file.string()}, {}, 60000);
    EXPECT_EQ(run.status, 0) << run.output;
    // The last progress event gives the whole length; at least that one came before the end.
    EXPECT_NE(run.output.find("big 200 5242880 [big 5242880 5242880] progress events "), std::string::npos)
        << run.output;
    EXPECT_EQ(fs::file_size(file), 5242880u);
}

TEST_F(Http, ABackgroundDownloadIsWaitedForOrCancelled) {
    const fs::path file = *base_ / "kept.txt";
    std::ofstream(file) << "old";
    // A failed download is reported by the wait; the file stays.
    Ok("http.download", {*http_ + "/loop", file.string(), "one"});
    EXPECT_EQ(Failure("http.wait", {"one"}), 47);
    // Cancelled while the server stalls: at once, and the file stays.
    Ok("http.download", {*http_ + "/slow", file.string(), "two"});
    EXPECT_EQ(Failure("http.download", {*http_ + "/slow", file.string(), "TWO"}), 1);
    EXPECT_NE(t_.errorText().find("A download named 'TWO' is running."), std::string::npos);
    const auto start = std::chrono::steady_clock::now();
    Ok("http.cancel", {"two"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(ReadAll(file), "old");
    EXPECT_EQ(t_.Invoke("http.wait", {"two"}), kSyntaxError);
    // A stop request ends a wait; the download ends with the run.
    Ok("http.download", {*http_ + "/slow", file.string(), "three"});
    t_.run().startup.abortEvent.Set();
    EXPECT_EQ(t_.Invoke("http.wait", {"three"}), kAborted);
}

TEST_F(Http, AProxyComesFromTheEnvironment) {
    ASSERT_TRUE(SetEnvironmentVariable("http_proxy", *http_));
    Ok("http.get", {"http://far.invalid/page", "r"});
    unsetenv("http_proxy");
    EXPECT_EQ(Var("r.body"), "proxied http://far.invalid/page");
    // The option serves as well; nothing listens on port 1.
    Set("proxy", *http_);
    Ok("http.get", {"http://far.invalid/other", "r"});
    EXPECT_EQ(Var("r.body"), "proxied http://far.invalid/other");
    Set("proxy", "");
    EXPECT_EQ(Failure("http.get", {"http://127.0.0.1:1/", "r"}), 7);
}

TEST_F(Http, MisuseIsASyntaxError) {
    EXPECT_EQ(t_.Invoke("http.set", {"speed", "1"}), kSyntaxError);
    EXPECT_EQ(t_.Invoke("http.set", {"timeout", "-1"}), kSyntaxError);
    EXPECT_EQ(t_.Invoke("http.request", {"GET X", *http_, "r"}), kSyntaxError);
    // Only HTTP and HTTPS are spoken, also where a redirect points.
    EXPECT_EQ(Failure("http.get", {"file:///etc/passwd", "r"}), 1);
}

}  // namespace
}  // namespace pelk::test
