#pragma once
// A made executable: a copy of the engine with a package (a gizmo or a script) and its original file
// name appended, then a fixed trailer that says where they are:
//   "PELK\0PKG" | version u32 | name length u32 | package size u64 | CRC of package and name u32 | "PKND"
// A trailer is accepted only when everything holds, so any other file is a plain engine.
#include <cstdint>
#include <string>
#include <vector>

namespace pelk {

inline constexpr size_t kPackageTrailerSize = 32;
inline constexpr uint32_t kPackageVersion = 1;

struct EmbeddedPackage {
    uint64_t engineSize = 0;  // bytes of the engine proper, before the package
    std::string bytes;        // the package
    std::string originalName;
};

// Reads the package of an executable; false when it carries none (or a damaged one).
bool ReadEmbeddedPackage(const std::string& executable, EmbeddedPackage& package);

struct Startup;

// At start-up: when the running executable carries a package, writes it to a private temporary file
// and makes that the script to run, the process's own arguments following it. false for a plain engine.
bool UnpackEmbeddedPackage(Startup& startup, const std::vector<std::string>& given);

// Writes executable: the engine proper of `engine` (without a package it may carry), the package file
// and the trailer, by the replace rule with mode 0755. false leaves an old executable as it was.
bool MakeExecutable(const std::string& engine, const std::string& packagePath, const std::string& executable);

}  // namespace pelk
