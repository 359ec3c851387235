// Network benchmark on loopback: a listener script serving sequential short connections (each sends a
// line, gets it back, and the server closes), and a file moved with the framed protocol between two
// engine processes. socat and netcat move the same bytes beside it, so the table shows the engine's
// cost against plain relays.
//
//     bench_net_bench [--pelk PATH] [--connections N] [--mib N]
//
// Defaults: the pelk binary beside the bench directory, 1,000 connections, 100 MiB.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include <cerrno>

#include "platform/environment.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "net_bench: %s\n", why.c_str());
    std::exit(1);
}

uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Whether something listens on 127.0.0.1:port, read from the kernel's table so that no probe
// connection is spent on a server that accepts only one.
bool Listening(uint16_t port) {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        char local[64], remote[64], state[8];
        if (std::sscanf(line.c_str(), "%*d: %63s %63s %7s", local, remote, state) == 3 &&
            std::strcmp(local, wanted) == 0 && std::strcmp(state, "0A") == 0)
            return true;
    }
    return false;
}

void AwaitListening(uint16_t port, const char* what) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!Listening(port)) {
        if (Clock::now() > deadline) Fail(std::string(what) + " did not listen within 10 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A program running in the background until it ends or is stopped; its end is awaited with a bound.
class Background {
  public:
    explicit Background(std::vector<std::string> argv) {
        done_ = std::async(std::launch::async, [this, argv = std::move(argv)] {
            pelk::SpawnRequest request;
            request.argv = argv;
            request.env = pelk::CopyEnvironment();
            request.quietOutput = true;  // the exit status tells a failed run
            int status = -1;
            if (int error = pelk::RunProgram(request, stop_, status)) return error == ECANCELED ? -1000 : -error;
            return status;
        });
    }
    ~Background() {
        stop_.Set();
        if (done_.valid()) done_.wait();
    }
    // The exit status, or a negative value when it could not start or had to be stopped.
    int Wait(int seconds) {
        if (done_.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) stop_.Set();
        return done_.get();
    }

  private:
    pelk::Event stop_;
    std::future<int> done_;
};

fs::path WriteScript(const fs::path& dir, const char* name, const char* text) {
    fs::path p = dir / name;
    std::ofstream(p) << text;
    return p;
}

// One short connection: a line out, its echo back, the server's close.
bool ShortConnection(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    static const char kLine[] = "hello\r\n";
    ok = ok && write(fd, kLine, sizeof kLine - 1) == static_cast<ssize_t>(sizeof kLine - 1);
    ok = ok && shutdown(fd, SHUT_WR) == 0;
    std::string echo;
    char buffer[64];
    ssize_t n;
    while (ok && (n = read(fd, buffer, sizeof buffer)) > 0) echo.append(buffer, static_cast<size_t>(n));
    close(fd);
    return ok && echo == kLine;
}

// Connections per second over count sequential connections.
double Connections(uint16_t port, int count) {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!ShortConnection(port)) Fail("connection " + std::to_string(i) + " got no echo");
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

void MakeFile(const fs::path& p, uint64_t bytes) {
    std::vector<uint32_t> block(1 << 18);
    std::mt19937 random(42);
    std::ofstream out(p, std::ios::binary);
    for (uint64_t written = 0; written < bytes;) {
        for (uint32_t& w : block) w = random();
        uint64_t n = std::min<uint64_t>(bytes - written, block.size() * sizeof(uint32_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

bool SameFiles(const fs::path& a, const fs::path& b) {
    if (!fs::exists(b) || fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() ||
            std::memcmp(bx.data(), by.data(), static_cast<size_t>(x.gcount())) != 0)
            return false;
    }
    return true;
}

// MiB/s of one transfer: the receiver starts and listens, the sender's run is timed until the
// receiver has the whole file.
double Transfer(const std::vector<std::string>& receiver, const std::vector<std::string>& sender,
                uint16_t port, const fs::path& source, const fs::path& target, const char* what) {
    fs::remove(target);
    Background receiving(receiver);
    AwaitListening(port, what);
    auto start = Clock::now();
    Background sending(sender);
    int sent = sending.Wait(300);
    int received = receiving.Wait(60);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (sent != 0 || received != 0)
        Fail(std::string(what) + ": sender ended with " + std::to_string(sent) + ", receiver with " +
             std::to_string(received));
    if (!SameFiles(source, target)) Fail(std::string(what) + ": the received file differs");
    return static_cast<double>(fs::file_size(source)) / (1 << 20) / seconds;
}

const char kServer[] = R"(tcp.listen(bench, %args[0]%, 127.0.0.1, 10000)
while (1)
    event.get()
end

function bench.receive(s, line)
    tcp.write(%s%, "%line%%crlf%")
    tcp.close(%s%)
end
)";

const char kReceiver[] = R"(s = tcp.wait(%args[0]%, 127.0.0.1, 60000)
tcp.download(%s%, %args[1]%)
tcp.close(%s%)
)";

const char kSender[] = R"(s = tcp.open(127.0.0.1, %args[0]%)
tcp.upload(%s%, %args[1]%)
tcp.close(%s%)
)";

}  // namespace

int main(int argc, char** argv) {
    std::string pelk = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "pelk").string();
    int connections = 1000;
    int mib = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--pelk")
            pelk = argv[i + 1];
        else if (option == "--connections")
            connections = std::atoi(argv[i + 1]);
        else if (option == "--mib")
            mib = std::atoi(argv[i + 1]);
        else
            Fail("unknown option " + option);
    }
    if (connections < 1 || mib < 1) Fail("--connections and --mib take positive numbers");
    for (const char* tool : {"/usr/bin/socat", "/usr/bin/nc"})
        if (!fs::exists(tool)) Fail(std::string(tool) + " is missing (tools/install-deps installs it)");
    if (!fs::exists(pelk)) Fail(pelk + " is missing (build the pelk target)");

    fs::path work = fs::temp_directory_path() / ("pelk-net-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path server = WriteScript(work, "server.plk", kServer);
    fs::path receiver = WriteScript(work, "receiver.plk", kReceiver);
    fs::path sender = WriteScript(work, "sender.plk", kSender);

    std::printf("%-40s %12s %12s %12s\n", "case", "pelk", "socat", "nc");

    double pelkRate, socatRate;
    {
        uint16_t port = FreePort();
        Background s({pelk, server.string(), std::to_string(port)});
        AwaitListening(port, "the listener script");
        pelkRate = Connections(port, connections);
    }
    {
        uint16_t port = FreePort();
        Background s({"/usr/bin/socat",
                      "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
        AwaitListening(port, "socat");
        socatRate = Connections(port, connections);
    }
    std::printf("%-40s %12.0f %12.0f %12s\n",
                (std::to_string(connections) + " short connections, per s").c_str(), pelkRate, socatRate,
                "-");

    fs::path source = work / "source.bin", target = work / "target.bin";
    MakeFile(source, static_cast<uint64_t>(mib) << 20);
    uint16_t port = FreePort();
    std::string p = std::to_string(port);
    double framed =
        Transfer({pelk, receiver.string(), p, target.string()}, {pelk, sender.string(), p, source.string()},
                 port, source, target, "framed transfer");
    port = FreePort();
    p = std::to_string(port);
    double bySocat = Transfer({"/usr/bin/socat", "-u", "TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr",
                               "CREATE:" + target.string()},
                              {"/usr/bin/socat", "-u", "OPEN:" + source.string(), "TCP:127.0.0.1:" + p}, port,
                              source, target, "socat");
    // netcat writes to its standard output; a shell only redirects it (the paths are our own).
    port = FreePort();
    p = std::to_string(port);
    double byNc = Transfer(
        {"/bin/sh", "-c", "exec /usr/bin/nc -l 127.0.0.1 " + p + " < /dev/null > '" + target.string() + "'"},
        {"/bin/sh", "-c", "exec /usr/bin/nc -N 127.0.0.1 " + p + " < '" + source.string() + "'"}, port,
        source, target, "nc");
    std::printf("%-40s %12.1f %12.1f %12.1f\n", (std::to_string(mib) + " MiB file, MiB/s").c_str(), framed,
                bySocat, byNc);
    fs::remove_all(work);
    return 0;
}
