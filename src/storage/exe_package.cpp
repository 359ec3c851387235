/*
 * Appends a package and its name to a copy of an ELF engine, and finds them again when such a copy
 * starts. MakeExecutable writes exactly what ParseTrailer reads, so field offsets, limits and the
 * CRC's order must change in both together. At start-up UnpackEmbeddedPackage gets the package
 * through ReadEmbeddedPackage, writes it to a temporary file and puts that file first on the
 * command line. ElfExtent serves both directions.
 */
#include "storage/exe_package.h"

#include <elf.h>

#include <cstring>

#include "library/digests.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/temp_files.h"
#include "runtime/little_endian.h"
#include "runtime/startup.h"

namespace pelk {

namespace {

constexpr char kTrailerMagic[8] = {'P', 'E', 'L', 'K', '\0', 'P', 'K', 'G'};
constexpr char kTrailerEnd[4] = {'P', 'K', 'N', 'D'};
constexpr uint32_t kMaxNameLength = 4096;

// Where the ELF image itself ends: past its program segments and its section table. A package must
// begin at or after this, so an ordinary engine is never mistaken for a made one.
uint64_t ElfExtent(const std::string& file) {
    // 0 means no usable 64-bit image, and both callers treat it as a refusal; a real extent cannot
    // be confused with it.
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return 0;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (eh.e_ident[EI_CLASS] != ELFCLASS64) return 0;
    // The section table may lie before or after the last segment's bytes, so the larger end wins:
    // a table ending at 9000 and a segment ending at 8000 give 9000.
    uint64_t extent = eh.e_shoff + static_cast<uint64_t>(eh.e_shnum) * eh.e_shentsize;
    for (uint32_t i = 0; i < eh.e_phnum; ++i) {
        uint64_t at = eh.e_phoff + static_cast<uint64_t>(i) * eh.e_phentsize;
        if (at + sizeof(Elf64_Phdr) > file.size()) return 0;
        Elf64_Phdr ph;
        std::memcpy(&ph, file.data() + at, sizeof ph);
        extent = std::max<uint64_t>(extent, ph.p_offset + ph.p_filesz);
    }
    return extent;
}

// Works backwards from the file's end and fills package only after every check has passed. In a
// file of 1000 bytes with a 100-byte package and an 8-byte name, payload is 968 and the package
// starts at 860.
bool ParseTrailer(const std::string& file, EmbeddedPackage& package) {
    if (file.size() < kPackageTrailerSize) return false;
    const char* t = file.data() + file.size() - kPackageTrailerSize;
    if (std::memcmp(t, kTrailerMagic, 8) != 0 || std::memcmp(t + 28, kTrailerEnd, 4) != 0) return false;
    if (LoadLe32(t + 8) != kPackageVersion) return false;
    uint64_t nameLength = LoadLe32(t + 12);
    uint64_t packageSize = LoadLe64(t + 16);
    uint32_t crc = LoadLe32(t + 24);
    uint64_t payload = file.size() - kPackageTrailerSize;
    // The order matters: packageSize is held to payload first, so the unsigned subtraction here
    // and the one for start cannot wrap.
    if (nameLength > kMaxNameLength || packageSize > payload || nameLength > payload - packageSize) return false;
    uint64_t start = payload - packageSize - nameLength;
    uint64_t extent = ElfExtent(file);
    if (extent == 0 || start < extent) return false;
    // The name directly follows the package, so one CRC run covers both.
    if (CrcUpdate(0, file.data() + start, packageSize + nameLength) != crc) return false;
    package.engineSize = start;
    package.bytes.assign(file, start, packageSize);
    package.originalName.assign(file, start + packageSize, nameLength);
    return true;
}

}  // namespace

bool ReadEmbeddedPackage(const std::string& executable, EmbeddedPackage& package) {
    // Every start looks: read the whole file only when the trailer's magic is there.
    int error;
    int fd = OpenFile(executable, FileAccess::Read, FileShare::ReadWrite, error);
    if (fd < 0) return false;
    char tail[kPackageTrailerSize];
    // The magic alone only justifies the full read; ParseTrailer still decides.
    bool marked = SeekFile(fd, -static_cast<int64_t>(kPackageTrailerSize), true, error) >= 0 &&
                  ReadFile(fd, tail, sizeof tail, error) == static_cast<int64_t>(sizeof tail) &&
                  std::memcmp(tail, kTrailerMagic, 8) == 0;
    CloseFile(fd, error);
    std::string file;
    return marked && ReadWholeFile(executable, file, error) && ParseTrailer(file, package);
}

bool UnpackEmbeddedPackage(Startup& startup, const std::vector<std::string>& given) {
    EmbeddedPackage package;
    if (!ReadEmbeddedPackage(startup.exePath, package)) return false;
    // The created name is private (mode 0600) and already exists, so nobody can slip a file in.
    std::string temp = MakeTempName(false);
    if (temp.empty()) return false;
    int error;
    int fd = OpenFile(temp, FileAccess::Create, FileShare::None, error);
    bool written = fd >= 0 && WriteFile(fd, package.bytes.data(), package.bytes.size(), error);
    // A failed close counts as a failed write, so a package that may be incomplete is never run.
    if (fd >= 0 && !CloseFile(fd, error)) written = false;
    if (!written) {
        RemoveFile(temp, error);
        return false;
    }
    // Startup is changed only from here on, once the file is complete, so a false return leaves it
    // untouched. With embedded set, FindEngine no longer offers exePath as a plain engine.
    startup.embedded = true;
    startup.tempPath = temp;
    startup.packageName = package.originalName;
    std::vector<std::string> args{temp};
    args.insert(args.end(), given.begin(), given.end());
    startup.commandLine = JoinCommandLine(args).substr(0, kMaxCommandLine);
    return true;
}

bool MakeExecutable(const std::string& engine, const std::string& packagePath, const std::string& executable) {
    std::string engineFile, packageBytes;
    int error;
    if (!ReadWholeFile(engine, engineFile, error) || ElfExtent(engineFile) == 0) return false;
    if (!ReadWholeFile(packagePath, packageBytes, error)) return false;
    EmbeddedPackage carried;
    // A made executable is made again from its engine proper: never two packages.
    uint64_t engineSize = ParseTrailer(engineFile, carried) ? carried.engineSize : engineFile.size();
    std::string name = FileNamePart(ToOsPath(packagePath));
    // ParseTrailer refuses longer names, so the result would start as a plain engine.
    if (name.size() > kMaxNameLength) return false;

    char trailer[kPackageTrailerSize];
    std::memcpy(trailer, kTrailerMagic, 8);
    StoreLe32(trailer + 8, kPackageVersion);
    StoreLe32(trailer + 12, static_cast<uint32_t>(name.size()));
    StoreLe64(trailer + 16, packageBytes.size());
    // Continuing the package's CRC over the name gives the same value as ParseTrailer's single run
    // over the adjacent bytes.
    uint32_t crc = CrcUpdate(CrcUpdate(0, packageBytes.data(), packageBytes.size()), name.data(), name.size());
    StoreLe32(trailer + 24, crc);
    std::memcpy(trailer + 28, kTrailerEnd, 4);

    FileReplacement out;
    // Each step runs only if the one before succeeded, so the commit is reached only with all four
    // parts written.
    return out.Begin(executable, error) && WriteFile(out.Fd(), engineFile.data(), engineSize, error) &&
           WriteFile(out.Fd(), packageBytes.data(), packageBytes.size(), error) &&
           WriteFile(out.Fd(), name.data(), name.size(), error) &&
           WriteFile(out.Fd(), trailer, sizeof trailer, error) && out.CommitWithMode(0755, error);
}

}  // namespace pelk
