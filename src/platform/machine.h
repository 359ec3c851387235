#pragma once
// Facts about the machine and the user, read from the kernel's interfaces.
#include <cstdint>
#include <string>
#include <vector>

namespace pelk {

struct KernelName {
    std::string system;   // "Linux"
    std::string release;  // "6.1.0-18-amd64"
    std::string version;  // "#1 SMP PREEMPT_DYNAMIC ..."
    std::string machine;  // "x86_64"
};
KernelName GetKernelName();

std::string HostName();
std::string UserName();  // the name of the real user id, or its number when it has no name
uint32_t UserId();
bool IsSuperUser();

int OnlineProcessors();
// Whether the processor has AVX2 and the kernel saves the registers it uses.
bool ProcessorHasAvx2();
// The processors this process may run on, as a bit mask of the first 64.
uint64_t AffinityMask();
// The process's address-space limit in bytes, 0 when unlimited.
uint64_t AddressSpaceLimit();

// The whole contents of a small file (such as those under /proc and /sys); false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& contents);
// The names in a directory (without "." and ".."); empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);
// The names of this process's threads as the kernel lists them (at most 15 characters each).
std::vector<std::string> ThreadNames();

}  // namespace pelk

namespace pelk {

bool FileExists(const std::string& path);
bool CanWriteFile(const std::string& path);
// Creates the file when missing and limits it to the owner (mode 0600).
bool MakePrivateFile(const std::string& path);

}  // namespace pelk
