/*
 * Turns one table of system functions into an interface of virtual methods, so that code can reach
 * the kernel and the C library through an object that is exchangeable at run time. A caller asks
 * Sys() for the current object and calls a method on it; the base class passes the arguments on
 * unchanged and returns the result as it came. The table is expanded here for the declarations and
 * in system_calls.cpp for the forwarding bodies, so both follow from the same row.
 * ReplaceSystemCalls exchanges the pointer that Sys() reads, so the next Sys() call on any thread
 * can already return the new object.
 */
#pragma once
// The one seam between the engine and the operating system: every file, directory, process, socket,
// clock and environment call of the platform layer goes through the current SystemCalls. The base
// class makes the real calls; a test installs a subclass that fails or observes any of them. Calls
// report failure as the system does (-1, or null, with errno set).
#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>

namespace pelk {

// X(kind, result, Name, system function, (parameters), (arguments)). Calls of kind Fallible can fail
// and are the ones a test implementation fails; Steady ones (ids, clocks, the environment) cannot.
#define PELK_SYSTEM_CALLS(X)                                                                                \
    X(Fallible, int, Open, ::open, (const char* path, int flags, mode_t mode), (path, flags, mode))         \
    X(Fallible, int, OpenAt, ::openat, (int dirFd, const char* path, int flags, mode_t mode),               \
      (dirFd, path, flags, mode))                                                                           \
    X(Fallible, int, Close, ::close, (int fd), (fd))                                                        \
    X(Fallible, ssize_t, Read, ::read, (int fd, void* buffer, size_t size), (fd, buffer, size))             \
    X(Fallible, ssize_t, Write, ::write, (int fd, const void* data, size_t size), (fd, data, size))         \
    X(Fallible, off_t, Seek, ::lseek, (int fd, off_t offset, int whence), (fd, offset, whence))             \
    X(Fallible, int, Fsync, ::fsync, (int fd), (fd))                                                        \
    X(Fallible, int, Ftruncate, ::ftruncate, (int fd, off_t size), (fd, size))                              \
    X(Fallible, int, Flock, ::flock, (int fd, int operation), (fd, operation))                              \
    X(Fallible, int, Fcntl, ::fcntl, (int fd, int command, long argument), (fd, command, argument))         \
    X(Fallible, int, Dup2, ::dup2, (int from, int to), (from, to))                                          \
    X(Fallible, int, Pipe2, ::pipe2, (int fds[2], int flags), (fds, flags))                                 \
    X(Fallible, int, Fstat, ::fstat, (int fd, struct stat* st), (fd, st))                                   \
    X(Fallible, int, Stat, ::stat, (const char* path, struct stat* st), (path, st))                         \
    X(Fallible, int, Lstat, ::lstat, (const char* path, struct stat* st), (path, st))                       \
    X(Fallible, int, FstatAt, ::fstatat, (int dirFd, const char* path, struct stat* st, int flags),         \
      (dirFd, path, st, flags))                                                                             \
    X(Fallible, int, Statx, ::statx,                                                                        \
      (int dirFd, const char* path, int flags, unsigned mask, struct statx* sx),                            \
      (dirFd, path, flags, mask, sx))                                                                       \
    X(Fallible, int, Statfs, ::statfs, (const char* path, struct statfs* fs), (path, fs))                   \
    X(Fallible, int, Access, ::faccessat, (int dirFd, const char* path, int mode, int flags),               \
      (dirFd, path, mode, flags))                                                                           \
    X(Fallible, int, Rename, ::rename, (const char* from, const char* to), (from, to))                      \
    X(Fallible, int, Unlink, ::unlink, (const char* path), (path))                                          \
    X(Fallible, int, UnlinkAt, ::unlinkat, (int dirFd, const char* path, int flags), (dirFd, path, flags))  \
    X(Fallible, int, LinkAt, ::linkat,                                                                      \
      (int fromDir, const char* from, int toDir, const char* to, int flags),                                \
      (fromDir, from, toDir, to, flags))                                                                    \
    X(Fallible, ssize_t, Readlink, ::readlink, (const char* path, char* buffer, size_t size),               \
      (path, buffer, size))                                                                                 \
    X(Fallible, int, Mkdir, ::mkdir, (const char* path, mode_t mode), (path, mode))                         \
    X(Fallible, int, Rmdir, ::rmdir, (const char* path), (path))                                            \
    X(Fallible, int, Chmod, ::chmod, (const char* path, mode_t mode), (path, mode))                         \
    X(Fallible, int, Fchmod, ::fchmod, (int fd, mode_t mode), (fd, mode))                                   \
    X(Fallible, int, Fchown, ::fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group))              \
    X(Fallible, int, UtimensAt, ::utimensat,                                                                \
      (int dirFd, const char* path, const timespec times[2], int flags), (dirFd, path, times, flags))       \
    X(Fallible, int, Futimens, ::futimens, (int fd, const timespec times[2]), (fd, times))                  \
    X(Fallible, char*, Getcwd, ::getcwd, (char* buffer, size_t size), (buffer, size))                       \
    X(Fallible, int, Chdir, ::chdir, (const char* path), (path))                                            \
    X(Fallible, int, Mkostemp, ::mkostemp, (char* pattern, int flags), (pattern, flags))                    \
    X(Fallible, DIR*, OpenDir, ::opendir, (const char* path), (path))                                       \
    X(Fallible, DIR*, FdOpenDir, ::fdopendir, (int fd), (fd))                                               \
    X(Steady, dirent*, ReadDir, ::readdir, (DIR * dir), (dir))                                              \
    X(Steady, int, CloseDir, ::closedir, (DIR * dir), (dir))                                                \
    X(Fallible, int, Poll, ::poll, (pollfd * fds, nfds_t count, int timeoutMs), (fds, count, timeoutMs))    \
    X(Fallible, int, EventFd, ::eventfd, (unsigned initial, int flags), (initial, flags))                   \
    X(Fallible, int, Spawn, ::posix_spawn,                                                                  \
      (pid_t * pid, const char* path, const posix_spawn_file_actions_t* actions,                            \
       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]),                              \
      (pid, path, actions, attr, argv, envp))                                                               \
    X(Fallible, pid_t, Waitpid, ::waitpid, (pid_t pid, int* status, int options), (pid, status, options))   \
    X(Fallible, int, Kill, ::kill, (pid_t pid, int signal), (pid, signal))                                  \
    X(Steady, pid_t, Getpid, ::getpid, (), ())                                                              \
    X(Steady, uid_t, Getuid, ::getuid, (), ())                                                              \
    X(Steady, uid_t, Geteuid, ::geteuid, (), ())                                                            \
    X(Steady, const char*, Getenv, ::getenv, (const char* name), (name))                                    \
    X(Steady, int, Setenv, ::setenv, (const char* name, const char* value, int overwrite),                  \
      (name, value, overwrite))                                                                             \
    X(Steady, int, ClockGettime, ::clock_gettime, (clockid_t clock, timespec * now), (clock, now))          \
    X(Fallible, int, Socket, ::socket, (int domain, int type, int protocol), (domain, type, protocol))      \
    X(Fallible, int, Connect, ::connect, (int fd, const sockaddr* address, socklen_t length),               \
      (fd, address, length))                                                                                \
    X(Fallible, int, Bind, ::bind, (int fd, const sockaddr* address, socklen_t length),                     \
      (fd, address, length))                                                                                \
    X(Fallible, int, Listen, ::listen, (int fd, int backlog), (fd, backlog))                                \
    X(Fallible, int, Accept4, ::accept4, (int fd, sockaddr* address, socklen_t* length, int flags),         \
      (fd, address, length, flags))                                                                         \
    X(Fallible, ssize_t, Send, ::send, (int fd, const void* data, size_t size, int flags),                  \
      (fd, data, size, flags))                                                                              \
    X(Fallible, ssize_t, SendTo, ::sendto,                                                                  \
      (int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t length),             \
      (fd, data, size, flags, to, length))                                                                  \
    X(Fallible, ssize_t, Recv, ::recv, (int fd, void* buffer, size_t size, int flags),                      \
      (fd, buffer, size, flags))                                                                            \
    X(Fallible, ssize_t, RecvFrom, ::recvfrom,                                                              \
      (int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length),                    \
      (fd, buffer, size, flags, from, length))                                                              \
    X(Fallible, int, SetSockOpt, ::setsockopt,                                                              \
      (int fd, int level, int name, const void* value, socklen_t length), (fd, level, name, value, length)) \
    X(Fallible, int, GetSockOpt, ::getsockopt,                                                              \
      (int fd, int level, int name, void* value, socklen_t* length), (fd, level, name, value, length))      \
    X(Fallible, int, GetSockName, ::getsockname, (int fd, sockaddr* address, socklen_t* length),            \
      (fd, address, length))                                                                                \
    X(Fallible, int, Shutdown, ::shutdown, (int fd, int how), (fd, how))                                    \
    X(Fallible, int, GetAddrInfo, ::getaddrinfo,                                                            \
      (const char* node, const char* service, const addrinfo* hints, addrinfo** result),                    \
      (node, service, hints, result))

// Holds no data of its own, and the real instance in system_calls.cpp depends on that: it is
// constinit, so a member that needs run-time construction would stop that file from compiling.
// Sys() hands the same object to all threads, so an override that keeps counters or scripted
// failures has to guard them itself. Write needs more care still, because the break-signal handler
// in terminal.cpp calls it: an override of Write can run inside a signal handler, where taking a
// lock or allocating memory may deadlock.
class SystemCalls {
  public:
    // Virtual so that a subclass can be deleted through a SystemCalls pointer. ReplaceSystemCalls
    // itself deletes nothing, and the real instance sits in a union whose destructor is empty, so
    // this destructor is not run for it at exit.
    virtual ~SystemCalls() = default;
// Makes one pure declaration from a row and ignores its kind, function and arguments. The Fsync
// row, for example, becomes "virtual int Fsync(int fd);". The parameter and argument lists stand
// in parentheses in the table so that their commas do not split them into further macro arguments;
// a call without parameters, such as Getpid, still needs both empty pairs.
#define PELK_DECLARE_SYSTEM_CALL(kind, result, name, function, parameters, arguments) \
    virtual result name parameters;
    // A new row needs no other edit to get its declaration and its forwarding body, but its
    // argument list must name the parameters in the order the system function takes them. Not all
    // rows report failure through errno: Spawn returns the error number itself, as posix_spawn
    // does, and GetAddrInfo returns an EAI_ code, with errno meaningful only for EAI_SYSTEM.
    // ReadDir returns null both at the end of the directory and on an error, so a caller that must
    // tell them apart sets errno to 0 first.
    PELK_SYSTEM_CALLS(PELK_DECLARE_SYSTEM_CALL)
#undef PELK_DECLARE_SYSTEM_CALL

    // The shorter forms the system offers.
    int Open(const char* path, int flags) {
        // Calls the virtual form with three parameters, so one override of that form sees both
        // kinds of call. The mode 0 matters only when the flags create a file: with O_CREAT the
        // new file would get no permission bits at all, so creating callers pass the mode
        // themselves, as ReplaceStandardStream does with 0666. A subclass that overrides Open
        // hides this form for calls made through the subclass type, but not through SystemCalls&.
        return Open(path, flags, 0);
    }
    // Follows the same pattern as the short Open, and is likewise meant for files that exist
    // already. A relative path is resolved against dirFd, or against the current directory when
    // dirFd is AT_FDCWD; with an absolute path dirFd is ignored.
    int OpenAt(int dirFd, const char* path, int flags) {
        return OpenAt(dirFd, path, flags, 0);
    }
    int Access(int dirFd, const char* path, int mode) {
        // Flags of 0 give the plain faccessat check: it follows symbolic links and tests the real
        // user and group ids. A caller that wants the answer for the effective ids, which are the
        // ones used when a file is opened, passes AT_EACCESS through the longer form.
        return Access(dirFd, path, mode, 0);
    }
    // For commands that take no argument, such as F_GETFD and F_GETFL, which ignore the 0 passed
    // on.
    int Fcntl(int fd, int command) {
        // The system's fcntl is variadic, which a virtual method cannot forward directly, so the
        // table fixes the third argument as a long. Commands with an integer argument, such as
        // F_SETFL or F_DUPFD_CLOEXEC, fit it as they are; they should use the longer form, since a
        // 0 here would clear the status flags or set the lowest descriptor to 0.
        return Fcntl(fd, command, 0);
    }
};

// The calls in force: the real ones unless a test installed others.
SystemCalls& Sys();
// Installs calls (null: the real ones again) and returns those in force before. The caller keeps
// ownership and restores the previous ones before it goes.
SystemCalls* ReplaceSystemCalls(SystemCalls* calls);

}  // namespace pelk
