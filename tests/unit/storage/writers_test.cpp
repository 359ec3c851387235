// Every writer of the engine against a write-protected file and a symbolic link, as an ordinary user:
// protection is never bypassed, links are written through (a move replaces the link itself, as a
// rename does), and a replaced file keeps its mode, owner and group. Then every writer with each of
// its system calls failed in turn, and killed at each of them: the old file or the new one, never a
// mixture, and never a failure reported as success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "platform/files.h"
#include "storage/gizmo_archive.h"
#include "support/faulty_system_calls.h"
#include "support/ordinary_user.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::FaultySystemCalls;
using test::TestRun;
namespace fs = std::filesystem;

// A small ELF file stands in for the engine that pelk.make copies.
constexpr char kEngine[] = "/usr/bin/true";

struct Writer {
    const char* name;
    std::string seed;  // the target's old content
    std::function<void(TestRun&, const std::string& target)> write;
    bool moves = false;    // a rename: it replaces a link rather than following it
    bool inPlace = false;  // the file layer: it writes into the file, which is not atomic
    bool archive = false;  // what readers see is the archive's members, not its bytes
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens with the file layer's builtin and writes a line when that succeeded.
void WriteByHandle(TestRun& t, const char* open, const std::string& path) {
    t.Invoke(open, {path});
    if (t.run().error.code != 0) return;
    const std::string handle = t.result();
    t.Invoke("file.write", {handle, "new"});
    t.Invoke("file.close", {handle});
}

size_t Temporaries(const std::string& dir) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        count += entry.path().filename().string().rfind(".~PK", 0) == 0;
    return count;
}

// What a reader of the target sees: its bytes, or an archive's members with their checked contents.
std::string View(const Writer& w, const std::string& path) {
    if (!w.archive) return Slurp(path);
    std::string view;
    GizmoScanner scan;
    GizmoEntry entry;
    if (scan.Open(path))
        while (scan.Next(entry)) {
            std::string bytes;
            view +=
                entry.name + "=" + (GizmoLoadMember(path, entry.name, bytes) ? bytes : "<unreadable>") + ";";
        }
    return view;
}

class Writers : public test::ScratchTest {
  protected:
    std::string gizmo_;  // an archive holding the member m

    void SetUp() override {
        std::ofstream(Path("src.txt")) << "source bytes";
        GizmoAdd(Path("src.gzm"), Path("src.txt"), "m");
        gizmo_ = Slurp(Path("src.gzm"));
    }

    std::vector<Writer> All() {
        const std::string dir = dir_;
        auto in = [dir](const char* name) { return dir + "/" + name; };
        const std::string ini = "[s]\nk=1\n";
        return {
            {"setting.put", ini,
             [](TestRun& t, const std::string& p) {
                 t.Invoke("setting.put", {"s", "k", "2", p});
             }},
            {"setting.delete", ini,
             [](TestRun& t, const std::string& p) {
                 t.Invoke("setting.delete", {"s", "k", p});
             }},
            {"state.save", "old",
             [](TestRun& t, const std::string& p) {
                 t.Invoke("state.save", {p, "kept"});
             }},
            {"gizmo.add", gizmo_,
             [in](TestRun& t, const std::string& p) {
                 t.Invoke("gizmo.add", {p, in("src.txt")});
             },
             false, false, true},
            {"gizmo.delete", gizmo_,
             [](TestRun& t, const std::string& p) {
                 t.Invoke("gizmo.delete", {p, "m"});
             },
             false, false, true},
            {"gizmo.extract", "old",
             [in](TestRun& t, const std::string& p) {
                 t.Invoke("gizmo.extract", {in("src.gzm"), "m", p});
             }},
            {"file.copy", "old",
             [in](TestRun& t, const std::string& p) {
                 t.Invoke("file.copy", {in("src.txt"), p});
             }},
            {"file.encrypt", "old",
             [in](TestRun& t, const std::string& p) {
                 t.Invoke("file.encrypt", {in("src.txt"), p});
             }},
            {"file.create", "old",
             [](TestRun& t, const std::string& p) { WriteByHandle(t, "file.create", p); }, false, true},
            {"file.append", "old",
             [](TestRun& t, const std::string& p) { WriteByHandle(t, "file.append", p); }, false, true},
            {"file.log", "old",
             [](TestRun& t, const std::string& p) {
                 t.Invoke("file.log", {"line", p});
             },
             false, true},
            {"pelk.make", "old",
             [in](TestRun& t, const std::string& p) {
                 t.Invoke("pelk.make", {p, in("src.txt"), kEngine});
             }},
            {"file.rename", "old",
             [in](TestRun& t, const std::string& p) {
                 std::ofstream(in("moved.txt")) << "moved";
                 t.Invoke("file.rename", {in("moved.txt"), p});
             },
             true},
        };
    }

    void Seed(const Writer& w, const std::string& target) {
        fs::remove(target);
        std::ofstream(target, std::ios::binary) << w.seed;
    }

    // One line per writer and case: the code the script sees and what became of the files.
    std::string Table() {
        std::ostringstream out;
        TestRun t;
        t.run().error.mode = false;
        t.vars().Set("kept", "value");
        for (const Writer& w : All()) {
            const std::string target = Path("target"), link = Path("link");
            fs::remove(target);
            std::ofstream(target, std::ios::binary) << w.seed;
            chmod(target.c_str(), 0444);
            w.write(t, target);
            struct stat st {};
            stat(target.c_str(), &st);
            out << w.name << " read-only: code " << t.run().error.code
                << (Slurp(target) == w.seed ? " kept" : " CHANGED") << " mode " << std::oct
                << (st.st_mode & 0777) << std::dec;
            const std::string& text = t.errorText();
            if (text.find(" error 13.") != std::string::npos)
                out << " (" << text.substr(text.rfind(". ") + 2) << ")";
            out << "\n";

            fs::remove(target);
            std::ofstream(target, std::ios::binary) << w.seed;
            chmod(target.c_str(), 0640);
            fs::remove(link);
            fs::create_symlink("target", link);
            w.write(t, link);
            stat(target.c_str(), &st);
            out << w.name << " link: code " << t.run().error.code
                << (fs::is_symlink(link) ? " link" : " file")
                << (Slurp(target) == w.seed ? " target kept" : " target written") << " mode " << std::oct
                << (st.st_mode & 0777) << std::dec << "\n";
            fs::remove(link);
            chmod(target.c_str(), 0644);
        }
        return out.str();
    }
};

TEST_F(Writers, ReadOnlyFilesAndLinksAsAnOrdinaryUser) {
    std::string report, why;
    if (!test::RunAsOrdinaryUser(
            dir_, [this] { return Table(); }, report, why))
        GTEST_SKIP() << why;
    // Writers that replace refuse with the system's code; the file layer, the archive, copies and made
    // executables report their own failure (code 1). A link keeps pointing at a target that was
    // written with its mode kept (a made executable is 0755 by its contract); a move replaces the link.
    EXPECT_EQ(report,
              "setting.put read-only: code 13 kept mode 444\n"
              "setting.put link: code 0 link target written mode 640\n"
              "setting.delete read-only: code 13 kept mode 444\n"
              "setting.delete link: code 0 link target written mode 640\n"
              "state.save read-only: code 13 kept mode 444\n"
              "state.save link: code 0 link target written mode 640\n"
              "gizmo.add read-only: code 1 kept mode 444\n"
              "gizmo.add link: code 0 link target written mode 640\n"
              "gizmo.delete read-only: code 1 kept mode 444\n"
              "gizmo.delete link: code 0 link target written mode 640\n"
              "gizmo.extract read-only: code 1 kept mode 444\n"
              "gizmo.extract link: code 0 link target written mode 640\n"
              "file.copy read-only: code 1 kept mode 444 (CopyFile2 error 13.)\n"
              "file.copy link: code 0 link target written mode 640\n"
              "file.encrypt read-only: code 1 kept mode 444\n"
              "file.encrypt link: code 0 link target written mode 640\n"
              "file.create read-only: code 1 kept mode 444\n"
              "file.create link: code 0 link target written mode 640\n"
              "file.append read-only: code 1 kept mode 444\n"
              "file.append link: code 0 link target written mode 640\n"
              "file.log read-only: code 13 kept mode 444\n"
              "file.log link: code 0 link target written mode 640\n"
              "pelk.make read-only: code 1 kept mode 444\n"
              "pelk.make link: code 0 link target written mode 755\n"
              "file.rename read-only: code 13 kept mode 444\n"
              "file.rename link: code 0 file target kept mode 640\n");
}

TEST_F(Writers, ReplacedFilesKeepModeOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner to begin with";
    TestRun t;
    t.run().error.mode = false;
    t.vars().Set("kept", "value");
    for (const Writer& w : All()) {
        if (w.moves || std::string(w.name) == "pelk.make") continue;  // they carry modes of their own
        const std::string target = Path("target");
        fs::remove(target);
        std::ofstream(target, std::ios::binary) << w.seed;
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(target.c_str(), 02640), 0);
        w.write(t, target);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(t.run().error.code, 0) << w.name << ": " << t.errorText();
        EXPECT_EQ(st.st_mode & 07777, 02640u) << w.name;
        EXPECT_EQ(st.st_uid, 65534u) << w.name;
        EXPECT_EQ(st.st_gid, 65534u) << w.name;
    }
}

TEST_F(Writers, KilledReplacementsLeaveNoTemporaries) {
    const std::string ini = Path("app.ini"), state = Path("app.state");
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TestRun t;
            for (int i = 0;; ++i) {
                t.vars().Set("count", std::to_string(i));
                t.Invoke("setting.put", {"s", "k" + std::to_string(i % 50), std::string(2000, 'v'), ini});
                t.Invoke("state.save", {state, "count"});
            }
        }
        usleep(random() % 3000);
        kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
    }
    // Whatever the kills left is gone after the next write of each file, which are whole.
    TestRun t;
    t.run().error.mode = false;
    t.vars().Set("count", "final");
    t.Invoke("setting.put", {"s", "last", "1", ini});
    EXPECT_EQ(t.run().error.code, 0) << t.errorText();
    t.Invoke("state.save", {state, "count"});
    EXPECT_EQ(t.run().error.code, 0) << t.errorText();
    EXPECT_EQ(Temporaries(dir_), 0u);
    t.Invoke("setting.get", {"s", "k0", "", ini});
    EXPECT_EQ(t.result(), std::string(2000, 'v'));
    t.vars().Set("count", "");
    t.Invoke("state.restore", {state});
    EXPECT_EQ(t.run().error.code, 0) << t.errorText();
    EXPECT_EQ(t.vars().Get("count"), std::string("final"));
}

TEST_F(Writers, EachSystemCallFailedInTurnKeepsTheOldFileOrWritesTheNew) {
    TestRun t;
    t.run().error.mode = false;
    t.vars().Set("kept", "value");
    const std::string target = Path("target");
    FaultySystemCalls faults;
    for (const Writer& w : All()) {
        Seed(w, target);
        w.write(t, target);
        ASSERT_EQ(t.run().error.code, 0) << w.name << ": " << t.errorText();
        const std::string written = View(w, target);
        for (FaultySystemCalls::Mode mode :
             {FaultySystemCalls::Mode::Once, FaultySystemCalls::Mode::Persistent}) {
            const char* how = mode == FaultySystemCalls::Mode::Once ? "once" : "from then on";
            for (int n = 1;; ++n) {
                ASSERT_LT(n, 1000) << w.name << " never finished";
                Seed(w, target);
                const std::string before = View(w, target);
                faults.FailAt(n, EIO, mode);
                w.write(t, target);
                faults.Off();
                const std::string after = View(w, target);
                const int code = t.run().error.code;
                if (!faults.Failed()) {
                    EXPECT_EQ(code, 0) << w.name;
                    EXPECT_EQ(after, written) << w.name;
                    break;
                }
                if (w.inPlace) {
                    // Not atomic by contract, but a write that did not happen is never a success.
                    EXPECT_TRUE(after == written || code != 0)
                        << w.name << ": call " << n << " failed " << how;
                    continue;
                }
                EXPECT_TRUE(after == before || after == written)
                    << w.name << ": call " << n << " failed " << how << " left " << after;
                EXPECT_TRUE(after != before || before == written || code != 0)
                    << w.name << ": call " << n << " failed " << how << ", reported as success";
            }
            // What failed cleanups left is gone after the next write.
            Seed(w, target);
            w.write(t, target);
            EXPECT_EQ(t.run().error.code, 0) << w.name << ": " << t.errorText();
            EXPECT_EQ(Temporaries(dir_), 0u) << w.name << " " << how;
        }
    }
}

TEST_F(Writers, KilledAtEachSystemCallTheOldFileOrTheNew) {
    TestRun t;
    t.run().error.mode = false;
    t.vars().Set("kept", "value");
    const std::string target = Path("target");
    for (const Writer& w : All()) {
        if (w.inPlace) continue;
        Seed(w, target);
        w.write(t, target);
        const std::string written = View(w, target);
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 1000) << w.name << " never finished";
            Seed(w, target);
            const std::string before = View(w, target);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                FaultySystemCalls faults;
                faults.FailAt(n, 0, FaultySystemCalls::Mode::Exit);
                w.write(t, target);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << w.name;
            const std::string after = View(w, target);
            EXPECT_TRUE(after == before || after == written)
                << w.name << ": killed at call " << n << " left " << after;
            if (WEXITSTATUS(status) == 0) break;  // the writer finished before its nth call
        }
        Seed(w, target);
        w.write(t, target);
        EXPECT_EQ(t.run().error.code, 0) << w.name << ": " << t.errorText();
        EXPECT_EQ(Temporaries(dir_), 0u)
            << w.name << ": a kill left a temporary the next write did not remove";
    }
}

TEST_F(Writers, ALiveWritersTemporaryIsNeverTakenForAKilledOnes) {
    const std::string target = Path("target");
    std::ofstream(target) << "old";
    FaultySystemCalls faults;
    // Without unnamed files (the folder's first open is the cleaner's, the second the unnamed file's)
    // the first writer's temporary has a name while it writes.
    faults.FailAt(2, EOPNOTSUPP, FaultySystemCalls::Mode::Once, "Open");
    FileReplacement first, second;
    int error = 0;
    ASSERT_TRUE(first.Begin(target, error));
    faults.Off();
    EXPECT_EQ(Temporaries(dir_), 1u);
    ASSERT_TRUE(second.Begin(target, error));
    ASSERT_TRUE(WriteFile(second.Fd(), "second", 6, error));
    ASSERT_TRUE(second.Commit(0644, error));
    EXPECT_EQ(Slurp(target), "second");
    ASSERT_TRUE(WriteFile(first.Fd(), "first", 5, error));
    ASSERT_TRUE(first.Commit(0644, error)) << error;
    EXPECT_EQ(Slurp(target), "first");
    EXPECT_EQ(Temporaries(dir_), 0u);
}

}  // namespace
}  // namespace pelk
