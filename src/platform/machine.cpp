#include "platform/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cerrno>

#include "platform/system_calls.h"

namespace pelk {

KernelName GetKernelName() {
    KernelName k;
    utsname u;
    if (uname(&u) == 0) {
        k.system = u.sysname;
        k.release = u.release;
        k.version = u.version;
        k.machine = u.machine;
    }
    return k;
}

std::string HostName() {
    // The zeroed array and the byte held back keep the name terminated even when it fills all 255
    // bytes offered.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string UserName() {
    uid_t uid = Sys().Getuid();
    // The strings in pw point into this buffer, so it must live until the name has been copied
    // into the result.
    std::vector<char> buffer(16384);
    passwd pw;
    passwd* found = nullptr;
    // An id without an entry gives 0 with found left null, so both are checked.
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

uint32_t UserId() {
    return Sys().Getuid();
}
bool IsSuperUser() {
    return Sys().Geteuid() == 0;
}

bool ProcessorHasAvx2() {
#if defined(__x86_64__)
    unsigned a, b, c, d;
    // The wide registers must be enabled by the kernel (OSXSAVE, and the SSE and AVX state in XCR0).
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
#else
    return false;
#endif
}

int OnlineProcessors() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

uint64_t AffinityMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    uint64_t mask = 0;
    // Processors 0 and 2 give 1 | 4 = 5; those numbered 64 and up are left out.
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) mask |= uint64_t{1} << i;
    return mask;
}

uint64_t AddressSpaceLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return limit.rlim_cur;
}

bool ReadSmallFile(const std::string& path, std::string& contents) {
    int fd = Sys().Open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    contents.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = Sys().Read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Sys().Close(fd);
            return false;
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<size_t>(n));
        // Reading stops once more than 64 MiB has been gathered, and the part read so far counts
        // as success.
        if (contents.size() > (64u << 20)) break;
    }
    Sys().Close(fd);
    return true;
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = Sys().OpenDir(path.c_str());
    if (!dir) return names;
    while (dirent* entry = Sys().ReadDir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    Sys().CloseDir(dir);
    return names;
}

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    for (const std::string& task : ListDirectory("/proc/self/task")) {
        std::string name;
        if (!ReadSmallFile("/proc/self/task/" + task + "/comm", name)) continue;  // ended meanwhile
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace pelk

namespace pelk {

bool FileExists(const std::string& path) {
    return Sys().Access(AT_FDCWD, path.c_str(), F_OK) == 0;
}
bool CanWriteFile(const std::string& path) {
    return Sys().Access(AT_FDCWD, path.c_str(), W_OK) == 0;
}

bool MakePrivateFile(const std::string& path) {
    int fd = Sys().Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open applies just to a file it creates, so an existing file with wider
    // rights is narrowed here.
    bool ok = Sys().Fchmod(fd, 0600) == 0;
    Sys().Close(fd);
    return ok;
}

}  // namespace pelk
