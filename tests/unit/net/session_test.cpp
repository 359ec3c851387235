// The session layer on loopback: waits that end by time-out, abort or close, resolver and bind errors,
// socat as an outside peer, and the framed file protocol byte for byte.
#include "net/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "net/transfer.h"
#include "platform/clock.h"
#include "support/faulty_system_calls.h"
#include "support/ordinary_user.h"
#include "support/test_run.h"
#include "unit/net/peer_process.h"

namespace pelk::test {
namespace {

namespace fs = std::filesystem;
using namespace pelk::net;

// A connected pair on 127.0.0.1: a listener on a free port, a client, the accepted server side.
struct Pair {
    // Port 0 lets the system choose a free port, which is then read back from the listener.
    // Connecting before accepting works in one thread because the kernel completes the connection
    // while it waits in the listener's queue. Failures here are only recorded, since gtest's fatal
    // assertions cannot be used in a constructor.
    Pair() {
        EXPECT_EQ(StartListening(listenFd, "127.0.0.1", 0, 1), 0);
        SockAddress local;
        SocketLocalAddress(listenFd, local);
        port = local.port;
        EXPECT_EQ(OpenSession(client, "127.0.0.1", port, {}), 0);
        EXPECT_EQ(WaitSession(server, listenFd, {}, 5000), 0);
    }
    // Only the listener is closed by hand; the two sessions are released by their pointers after
    // this body.
    ~Pair() { StopListening(listenFd); }
    int listenFd = -1;
    uint16_t port = 0;
    SessionPtr client, server;
};

// Binds a socket to port 0, reads the number the system gave and closes the socket again. The port
// is therefore not reserved: it was free a moment ago and nothing listens on it, which is what the
// tests for a refused connection rely on.
uint16_t FreePort(bool udp) {
    int fd = -1;
    udp ? SocketOpenUdp(fd) : SocketOpenTcp(fd);
    SocketBind(fd, {0x0100007F, 0});
    SockAddress a;
    SocketLocalAddress(fd, a);
    SocketClose(fd);
    return a.port;
}

TEST(SessionWaits, TimeoutAbortAndClose) {
    Pair p;
    char buffer[8];
    // A silent peer: the time-out ends the read, and the session still works afterwards.
    p.server->timeout = 500;
    uint64_t start = TickMs();
    EXPECT_EQ(ReadSession(*p.server, buffer, 1, {}), kNetWaitEnded);
    // The lower bound shows that the read really waited; 450 instead of 500 leaves room for the
    // coarseness of the clock.
    EXPECT_GE(TickMs() - start, 450u);
    ASSERT_EQ(WriteSession(*p.client, "x", 1, {}), 0);
    EXPECT_EQ(ReadSession(*p.server, buffer, 1, {}), 0);
    EXPECT_EQ(buffer[0], 'x');

    // Abort from another thread ends a wait without limit at once.
    p.server->timeout = 0;
    // The event must outlive both the read and the thread that sets it, so the thread is joined
    // before the test goes on.
    Event abort;
    Event* handles[] = {&abort};
    std::thread stopper([&] {
        // The delay gives the read time to be blocked already when the event is set.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        abort.Set();
    });
    start = TickMs();
    EXPECT_EQ(ReadSession(*p.server, buffer, 1, handles), kNetWaitEnded);
    // With no limit on the session, only the event can end this read; the generous bound allows
    // for a busy machine.
    EXPECT_LT(TickMs() - start, 3000u);
    stopper.join();

    // Data sent before a close is still read; then the close shows.
    ASSERT_EQ(WriteSession(*p.client, "abc", 3, {}), 0);
    // The end of the stream is queued behind the three bytes, so the reader gets all of them
    // before it meets the close.
    CloseSession(std::move(p.client));
    EXPECT_EQ(ReadSession(*p.server, buffer, 3, {}), 0);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // The first read that meets the end may report either code, but the read after it has to give
    // kNetClosed.
    int rc = ReadSession(*p.server, buffer, 1, {});
    EXPECT_TRUE(rc == kNetClosed || rc == kNetDisconnected) << rc;
    EXPECT_EQ(ReadSession(*p.server, buffer, 1, {}), kNetClosed);
    // Writing to a closed peer is an error code, never SIGPIPE.
    EXPECT_NE(WriteSession(*p.server, "zz", 2, {}), 0);
}

TEST(SessionLines, BufferedLinesAreTheLinesAReadGives) {
    // Every shape of line, then an unfinished one: taken from the buffer they are what reads from the
    // socket give, and the unfinished one is left for the read.
    const std::string data = "GET / HTTP/1.0\r\nHost: a\r\n\r\n" + std::string("nul\0after\r\r\n", 12) +
                             std::string(kMaxLine + 5, 'x') + "\nrest";
    std::vector<std::string> read, taken;
    std::string line;
    {
        Pair p;
        // Nobody reads yet while this writes, so the data has to fit in the socket buffers; much
        // longer data would stall the test here.
        ASSERT_EQ(WriteSession(*p.client, data.data(), data.size(), {}), 0);
        // The close is what ends the loop below: the read of the unfinished line fails instead of
        // waiting for more.
        CloseSession(std::move(p.client));
        while (ReadSessionLine(*p.server, line, {}) == 0) read.push_back(line);
        // The failing read still leaves the text it got in line, so the unfinished "rest" becomes
        // the last entry.
        read.push_back(line);
    }
    {
        Pair p;
        ASSERT_EQ(WriteSession(*p.client, data.data(), data.size(), {}), 0);
        CloseSession(std::move(p.client));
        ASSERT_EQ(ReadSessionLine(*p.server, line, {}), 0);  // fills the buffer with all that arrived
        taken.push_back(line);
        while (TakeBufferedLine(*p.server, line)) taken.push_back(line);
        // The buffer held no further complete line, so "rest" has to come from a read that meets
        // the close and fails.
        EXPECT_NE(ReadSessionLine(*p.server, line, {}), 0);
        taken.push_back(line);
    }
    // The three request lines, the last of them empty, are entries 0 to 2. The NUL ends entry 3 as
    // "nul", and what follows it gives entry 4. The run of kMaxLine + 5 characters is cut at the
    // limit: entry 5 holds kMaxLine of them and entry 6 the other five. Entry 7 is the unfinished
    // line.
    ASSERT_EQ(read.size(), 8u);
    EXPECT_EQ(read[3], "nul");
    EXPECT_EQ(read[5].size(), kMaxLine);
    EXPECT_EQ(read[7], "rest");
    EXPECT_EQ(taken, read);
}

TEST(SessionWaits, AddressErrors) {
    SessionPtr s;
    EXPECT_EQ(OpenSession(s, "no-such-host.invalid", 80, {}), kResolveHostNotFound);
    EXPECT_EQ(OpenSession(s, "127.0.0.1", FreePort(false), {}), kSockRefused);
    int fd = -1;
    // Only OpenSession looks names up; listening and datagram sessions want a numeric address, so
    // even "localhost" is refused.
    EXPECT_EQ(StartListening(fd, "localhost", 0, 1), kNetBadAddress);
    EXPECT_EQ(MessageOpen(s, "localhost", 5000), kNetBadAddress);
    // A second listener on a live listener's port: in use, despite address reuse.
    Pair p;
    EXPECT_EQ(StartListening(fd, "127.0.0.1", p.port, -1), kSockAddressInUse);
}

TEST(SessionPeers, SocatEchoesTcpAndUdp) {
    // The ports are picked beforehand because socat must be given them on its command line.
    const uint16_t tcpPort = FreePort(false), udpPort = FreePort(true);
    PeerProcess tcp, udp;
    ASSERT_TRUE(tcp.Start(
        {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(tcpPort) + ",bind=127.0.0.1,reuseaddr", "PIPE"}));
    ASSERT_TRUE(udp.Start(
        {"/usr/bin/socat", "-T5", "UDP-LISTEN:" + std::to_string(udpPort) + ",bind=127.0.0.1", "PIPE"}));
    SessionPtr s;
    // Starting as refused lets the loop run. It tries again only while socat is not listening yet,
    // up to 200 times with 10 ms between, about 2 s; any other result ends it at once.
    int rc = kSockRefused;
    for (int i = 0; i < 200 && rc == kSockRefused; ++i) {
        rc = OpenSession(s, "127.0.0.1", tcpPort, {});
        if (rc) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(rc, 0);
    s->timeout = 5000;
    ASSERT_EQ(WriteSession(*s, "line one\r\nrest", 14, {}), 0);
    std::string line;
    char c;
    while (ReadSessionChar(*s, c, {}) == 0 && c != '\n') line += c;
    // ReadSessionChar hands over every byte as it came, so the carriage return stays in the line
    // and only the newline, which stops the loop, is left out.
    EXPECT_EQ(line, "line one\r");
    char rest[4];
    EXPECT_EQ(ReadSession(*s, rest, 4, {}), 0) << "bytes buffered for lines are not lost";
    EXPECT_EQ(std::string(rest, 4), "rest");

    SessionPtr u;
    // No address and port 0 open a session without a peer, so a destination has to be set before
    // the first write.
    ASSERT_EQ(MessageOpen(u, "", 0), 0);
    EXPECT_EQ(GetSessionAddress(u->peer), "0.0.0.0");
    ASSERT_EQ(SetSessionAddress(u->peer, "127.0.0.1", udpPort), 0);
    u->timeout = 5000;
    char datagram[64];
    size_t length = 0;
    // A datagram sent before socat has bound its port is lost without a trace, so "ping" is sent
    // again in every round. With a 100 ms read time-out, 50 rounds wait about 5 s.
    for (int i = 0; i < 50 && length == 0; ++i) {
        ASSERT_EQ(MessageWrite(*u, "ping", 4, {}), 0);
        u->timeout = 100;
        // The length goes in as the buffer's capacity and comes out as the datagram's size, so it
        // must be set again before every read. A failed read sets it to 0, which keeps the loop
        // going.
        length = sizeof datagram;
        if (MessageRead(*u, datagram, length, {}) != 0) length = 0;
    }
    EXPECT_EQ(std::string(datagram, length), "ping");
    uint16_t from = 0;
    EXPECT_EQ(GetSessionAddress(u->peer, &from), "127.0.0.1");
    EXPECT_EQ(from, udpPort);
}

class Framed : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test runs at the same time apart; tests of one process use the
        // folder one after another, each removing it at its end.
        dir_ = fs::temp_directory_path() / ("pelk-framed-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) { return (dir_ / name).string(); }
    fs::path dir_;
};

// Gives the file's bytes unchanged. A file that cannot be opened gives an empty string, the same
// as an empty file.
std::string ReadAll(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Framed, SizesAroundTheBlockKeepContentsTimesAndReadOnly) {
    // The largest block is 64512 bytes. The sizes cover no block at all, a tiny one, one byte less
    // than a full block, exactly one, one byte more, and several: 200000 is three full blocks and
    // 6464 bytes.
    for (size_t size : {0u, 1u, 64511u, 64512u, 64513u, 200000u}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
        const std::string src = Path("src"), dst = Path("dst");
        fs::remove(src);
        std::ofstream(src, std::ios::binary) << data;
        // The first entry is the access time, the second the modification time; they differ so
        // that a mix-up would show.
        struct timespec times[2] = {{1600000000, 123400}, {1500000000, 567800}};
        // The times are set after the data is written, because writing would move the modification
        // time. The chmod that follows changes neither of them.
        utimensat(AT_FDCWD, src.c_str(), times, 0);
        // Odd sizes are sent from a read-only file and even ones from a writable file, so both
        // cases are covered.
        chmod(src.c_str(), size % 2 ? 0444 : 0644);
        Pair p;
        int sent = -1;
        // Both sides wait for each other's answers during a transfer, so the sender needs a thread
        // of its own; its result is read only after the join.
        std::thread sender([&] { sent = SendFileFramed(*p.client, src, {}); });
        EXPECT_EQ(RecvFileFramed(*p.server, dst, {}), 0) << size;
        sender.join();
        EXPECT_EQ(sent, 0) << size;
        struct stat st;  // before reading the copy, which moves its access time
        ASSERT_EQ(stat(dst.c_str(), &st), 0);
        EXPECT_EQ(ReadAll(dst), data) << size;
        EXPECT_EQ(st.st_mtim.tv_sec, 1500000000) << size;
        EXPECT_EQ(st.st_mtim.tv_nsec, 567800) << size;
        EXPECT_EQ(st.st_atim.tv_sec, 1600000000) << size;
        // The copy counts as read-only when none of its three write bits is set.
        EXPECT_EQ((st.st_mode & 0222) == 0, size % 2 == 1) << size;
        chmod(src.c_str(), 0644);
        chmod(dst.c_str(), 0644);
        fs::remove(dst);
    }
}

TEST_F(Framed, ReceivedFilesRespectProtectionAndLinksAsAnOrdinaryUser) {
    // Permission bits do not hold root back, so this part has to run as an ordinary user. It gives
    // its findings as text, which the test compares afterwards.
    auto part = [this] {
        std::ostringstream out;
        const std::string source = Path("source"), target = Path("target"), link = Path("link");
        std::ofstream(source) << "received";
        auto receive = [&](const std::string& to) {
            Pair p;
            // The sender's result is not looked at: when the receiver refuses the target, the
            // sender fails as well.
            std::thread sender([&] { SendFileFramed(*p.client, source, {}); });
            const int rc = RecvFileFramed(*p.server, to, {});
            sender.join();
            return rc;
        };
        std::ofstream(target) << "old";
        chmod(target.c_str(), 0444);
        out << "read-only: " << receive(target) << " " << ReadAll(target) << "\n";
        // Mode 640 differs from what a new file usually gets, so the check below can tell a kept
        // mode from a default one.
        chmod(target.c_str(), 0640);
        fs::create_symlink("target", link);
        const int rc = receive(link);
        struct stat st {};
        stat(target.c_str(), &st);
        // Receiving through the link has to change the file it points to and leave the link itself
        // in place.
        out << "link: " << rc << " " << ReadAll(target) << (fs::is_symlink(link) ? " link" : " file")
            << " mode " << std::oct << (st.st_mode & 0777) << "\n";
        return out.str();
    };
    std::string report, why;
    if (!RunAsOrdinaryUser(dir_.string(), part, report, why)) GTEST_SKIP() << why;
    EXPECT_EQ(report,
              "read-only: " + std::to_string(kRecvCannotCreate) + " old\nlink: 0 received link mode 640\n");
}

TEST_F(Framed, EachReceiverCallFailedInTurnKeepsTheOldFile) {
    std::string data(150000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 1);
    const std::string source = Path("source"), target = Path("target");
    std::ofstream(source, std::ios::binary) << data;
    FaultySystemCalls faults;
    for (FaultySystemCalls::Mode mode :
         {FaultySystemCalls::Mode::Once, FaultySystemCalls::Mode::Persistent}) {
        // Each round lets the receiver's n-th system call fail. The loop ends with the first round
        // in which no call failed, because n has then passed the last call the receiver makes.
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 1000) << "the receiver never finished";
            // An earlier round may have left the new contents, so the old ones are put back.
            std::ofstream(target, std::ios::trunc) << "old";
            auto p = std::make_unique<Pair>();
            std::thread sender([&] { SendFileFramed(*p->client, source, {}); });
            // Armed only after the pair and the sender exist, so the count begins with the
            // receiver's own calls.
            faults.FailInThisThreadAt(n, EIO, mode);
            const int rc = RecvFileFramed(*p->server, target, {});
            // Switched off before the clean-up and the checks, so that their system calls are real
            // again.
            faults.Off();
            p->server.reset();  // a receiver that gave up no longer keeps the sender waiting
            sender.join();
            const std::string after = ReadAll(target);
            if (!faults.Failed()) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(after, data);
                break;
            }
            // The target is either wholly old or wholly new, never a part. A failure after the new
            // file is in place may be reported although the data is complete; success with the old
            // contents may not.
            EXPECT_TRUE(after == "old" || after == data)
                << "call " << n << " left " << after.size() << " bytes";
            EXPECT_TRUE(after == data || rc != 0) << "call " << n << " failed, reported as success";
        }
    }
    // Source and target are the two files.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << "no temporary is left";
}

TEST_F(Framed, ZeroByteWireTraceAndInjectedAnswers) {
    const std::string empty = Path("empty");
    std::ofstream(empty, std::ios::binary).close();
    {
        // The sender's bytes for an empty file: header, answer awaited, length 0, status 0, answer.
        Pair p;
        std::thread peer([&] {
            unsigned char header[32];
            ASSERT_EQ(ReadSession(*p.server, header, 32, {}), 0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), std::string(4, '\0'));
            // Answers are four bytes, lowest first; 1 tells the sender to go on.
            WriteSession(*p.server, "\1\0\0\0", 4, {});
            unsigned char tail[8];
            ASSERT_EQ(ReadSession(*p.server, tail, 8, {}), 0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(tail), 8), std::string(8, '\0'));
            WriteSession(*p.server, "\1\0\0\0", 4, {});
        });
        EXPECT_EQ(SendFileFramed(*p.client, empty, {}), 0);
        peer.join();
    }
    {
        // A receiver that answers 2 to the header: the sender ends with 5.
        Pair p;
        std::thread peer([&] {
            char header[32];
            ReadSession(*p.server, header, 32, {});
            WriteSession(*p.server, "\2\0\0\0", 4, {});
        });
        EXPECT_EQ(SendFileFramed(*p.client, empty, {}), kSendRefused);
        peer.join();
        // Nobody answers on this connection any more, so the call can return only because it finds
        // the file missing before it waits for the peer.
        EXPECT_EQ(SendFileFramed(*p.client, Path("missing"), {}), kSendCannotOpen);
    }
    // Numbers on the wire have their lowest byte first: 01 FC 00 00 is 1 + 252 * 256 = 64513, one
    // more than a block may have. The second case is length 0 followed by status 3. The third is a
    // block of length 1 with its byte, then length 0 and status 0, so 4 + 1 + 4 + 4 = 13 bytes.
    // The strings need explicit lengths because they contain NULs.
    struct Injection {
        std::string afterHeader;  // what the fake sender writes after the header and the answer
        int code;
        uint32_t answer;  // the receiver's last answer, 0 for none
    } injections[] = {
        {std::string("\x01\xFC\x00\x00", 4), kRecvBadSize, 2},            // block length 64,513
        {std::string("\0\0\0\0\3\0\0\0", 8), kRecvSenderFailed, 0},       // status 3
        {std::string("\1\0\0\0x\0\0\0\0\0\0\0\0", 13), kRecvBadSize, 2},  // 1 byte, header said 5
    };
    for (const Injection& in : injections) {
        const std::string target = Path("target");
        std::ofstream(target) << "old";
        Pair p;
        std::thread peer([&] {
            std::string header(32, '\0');
            // The header begins with the file's size, here 5 bytes.
            header[0] = 5;
            WriteSession(*p.client, header.data(), 32, {});
            char answer[4];
            ReadSession(*p.client, answer, 4, {});
            EXPECT_EQ(answer[0], 1);
            WriteSession(*p.client, in.afterHeader.data(), in.afterHeader.size(), {});
            if (in.answer) {
                // Skip the per-block acknowledgement before the final answer.
                if (in.afterHeader.size() > 8) ReadSession(*p.client, answer, 4, {});
                ASSERT_EQ(ReadSession(*p.client, answer, 4, {}), 0);
                EXPECT_EQ(static_cast<uint32_t>(answer[0]), in.answer);
            }
        });
        EXPECT_EQ(RecvFileFramed(*p.server, target, {}), in.code);
        peer.join();
        EXPECT_EQ(ReadAll(target), "old") << "a failed receive keeps the old file";
        // The two files are the empty source from above and the target.
        size_t files = 0;
        for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
        EXPECT_EQ(files, 2u) << "no temporary is left";
    }
    // A target that cannot be created (a missing directory, or a directory itself): answer 2 before any
    // block, end 2, and the directory stays as it was.
    fs::create_directories(Path("taken/inner"));
    for (const std::string& target : {Path("no/such/dir/file"), Path("taken")}) {
        Pair p;
        std::thread peer([&] {
            WriteSession(*p.client, std::string(32, '\0').data(), 32, {});
            // Starting from zeros, an answer that never arrives cannot pass for the expected 2.
            char answer[4] = {};
            ReadSession(*p.client, answer, 4, {});
            EXPECT_EQ(answer[0], 2);
        });
        EXPECT_EQ(RecvFileFramed(*p.server, target, {}), kRecvCannotCreate) << target;
        peer.join();
    }
    EXPECT_TRUE(fs::is_directory(Path("taken/inner")));
    // Only regular files are sent: a directory or a FIFO is "cannot open", raw or framed.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    // An ordinary open of a FIFO for reading waits for a writer, and none comes here, so a sender
    // that did that would hang. No peer thread is needed, as the sender has to give up before it
    // expects an answer.
    for (const std::string& source : {Path("taken"), Path("fifo")}) {
        Pair p;
        EXPECT_EQ(SendFileFramed(*p.client, source, {}), kSendCannotOpen) << source;
        EXPECT_NE(SendFileRaw(*p.client, source, {}), 0) << source;
    }
}

TEST(TcpBuiltins, HandlesLinesAndErrors) {
    TestRun t;
    // With the error mode off, a failing builtin records its code and the script goes on, so the
    // codes can be checked after each call.
    t.run().error.mode = false;
    int listenFd = -1;
    ASSERT_EQ(StartListening(listenFd, "127.0.0.1", 0, 1), 0);
    SockAddress local;
    SocketLocalAddress(listenFd, local);
    ASSERT_EQ(t.Invoke("tcp.open", {"127.0.0.1", std::to_string(local.port)}), 0);
    // The handle is copied because later calls replace the result.
    const std::string handle = t.result();
    SessionPtr peer;
    ASSERT_EQ(WaitSession(peer, listenFd, {}, 5000), 0);
    // The accepted connection has its own socket and outlives the listener.
    StopListening(listenFd);

    ASSERT_EQ(t.Invoke("tcp.write", {handle, "ping"}), 0);
    char got[4];
    ASSERT_EQ(ReadSession(*peer, got, 4, {}), 0);
    EXPECT_EQ(std::string(got, 4), "ping");
    WriteSession(*peer, "hello\r\nab", 9, {});
    CloseSession(std::move(peer));
    // Without a count, the read gives one line and drops its CR and LF.
    ASSERT_EQ(t.Invoke("tcp.read", {handle}), 0);
    EXPECT_EQ(t.result(), "hello");
    // Five bytes are asked for but only two came before the close: they are still the result,
    // together with the error.
    t.Invoke("tcp.read", {handle, "5"});
    EXPECT_EQ(t.result(), "ab");
    EXPECT_TRUE(t.run().error.code == kNetClosed || t.run().error.code == kNetDisconnected);
    EXPECT_NE(t.errorText().find("ReadSessionChar error."), std::string::npos);

    // Setting a time-out gives the previous one, at first 0; the call without a value below only
    // reads it.
    EXPECT_EQ(t.Invoke("tcp.timeout", {handle, "250"}), 0);
    EXPECT_EQ(t.result(), "0");
    EXPECT_EQ(t.Invoke("tcp.timeout", {handle}), 0);
    EXPECT_EQ(t.result(), "250");
    EXPECT_EQ(t.Invoke("tcp.close", {handle}), 0);
    // Closed, forged and wrongly typed handles are refused.
    for (const std::string& bad : {handle, std::string("ptr(DEADBEEF)")})
        EXPECT_EQ(t.Invoke("tcp.write", {bad, "x"}), kSyntaxError) << bad;
    // The handle stays invalid after its close, so closing it twice is a syntax error too.
    EXPECT_EQ(t.Invoke("tcp.close", {handle}), kSyntaxError);
    ASSERT_EQ(t.Invoke("udp.open"), 0);
    const std::string udp = t.result();
    // The handle is valid but belongs to a UDP session, which the tcp builtins do not accept.
    EXPECT_EQ(t.Invoke("tcp.read", {udp}), kSyntaxError);
    EXPECT_EQ(t.Invoke("udp.from", {udp, "port"}), 0);
    EXPECT_EQ(t.result(), "0.0.0.0");
    EXPECT_STREQ(t.vars().Get("port"), "0");

    t.Invoke("tcp.open", {"127.0.0.1", std::to_string(FreePort(false))});
    EXPECT_EQ(t.run().error.code, kSockRefused);
    EXPECT_TRUE(IsNoValue(t.result()));
    // Nobody connects, so the wait ends by its limit of 200.
    t.Invoke("tcp.wait", {std::to_string(FreePort(false)), "127.0.0.1", "200"});
    EXPECT_EQ(t.run().error.code, kNetWaitEnded);
    EXPECT_NE(t.errorText().find("WaitSession error."), std::string::npos);
    t.Invoke("tcp.close", {"web"});
    EXPECT_NE(t.errorText().find("GetListenInfo error."), std::string::npos);
}

}  // namespace
}  // namespace pelk::test
