// The example web server end to end: the real engine serving TSP pages on 127.0.0.1, fetched with
// curl; status lines, headers and bodies, a query decoded by the page, and refused paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sockets.h"
#include "unit/net/peer_process.h"

namespace pelk::test {
namespace {

namespace fs = std::filesystem;

// The engine's binary beside the test binary's folder.
std::string EngineBinary() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pelk").string();
}

uint16_t FreeTcpPort() {
    int fd = -1;
    SocketOpenTcp(fd);
    SocketBind(fd, {0x0100007F, 0});
    SockAddress a;
    SocketLocalAddress(fd, a);
    SocketClose(fd);
    return a.port;
}

// Runs a program to its end and returns its standard output.
std::string Output(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return text;
}

class WebServer : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = std::to_string(FreeTcpPort());
        const std::string script =
            fs::path(PELK_FIXTURES).parent_path().parent_path() / "examples/web_server.plk";
        ASSERT_TRUE(server_.Start({EngineBinary(), script, port_}));
        ASSERT_EQ(server_.ReadLine(), "Serving on http://127.0.0.1:" + port_ + "/\r");
    }
    void TearDown() override { server_.Terminate(); }

    // Status line, headers and body as curl saw them.
    std::string Fetch(const std::string& path) {
        return Output(
            {"curl", "-s", "-i", "--max-time", "10", "--path-as-is", "http://127.0.0.1:" + port_ + path});
    }

    std::string port_;
    PeerProcess server_;
};

TEST_F(WebServer, ServesPagesWithStatusHeadersAndBody) {
    const std::string index = Fetch("/");
    ASSERT_EQ(index.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << index;
    EXPECT_NE(index.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(index.find("\r\nDate: "), std::string::npos);
    const size_t body = index.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_NE(index.find("Content-Length: " + std::to_string(index.size() - body - 4) + "\r\n"),
              std::string::npos)
        << index;
    EXPECT_NE(index.find("<h1>It works</h1>\r\n"), std::string::npos);

    // The query is decoded by the page (spaces, escapes, and what the page must escape itself).
    const std::string hello = Fetch("/hello.tsp?name=J%C3%B6rg+%3Cb%3E%26");
    EXPECT_EQ(hello.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << hello;
    EXPECT_NE(hello.find("<p id=\"greeting\">Hello, J\xC3\xB6rg &lt;b&gt;&amp;!</p>"), std::string::npos) << hello;
    EXPECT_NE(hello.find("<span>1</span><span>2</span><span>3</span><form"), std::string::npos);
    EXPECT_NE(Fetch("/hello.tsp").find("Hello, stranger!"), std::string::npos);
}

TEST_F(WebServer, RefusesMissingPagesAndPathsOutOfItsFolder) {
    for (const char* path : {"/missing.tsp", "/../web_server.plk", "/web/../../x", "/..%2Fweb_server.plk"}) {
        const std::string reply = Fetch(path);
        EXPECT_EQ(reply.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << path << "\n" << reply;
    }
    // The server goes on serving after refusals.
    EXPECT_EQ(Fetch("/").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
}

}  // namespace
}  // namespace pelk::test
