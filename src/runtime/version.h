#pragma once
// The engine's version: what pelk.version and --version give and what $version compares with.

namespace pelk {

inline constexpr int kVersionMajor = 7, kVersionMinor = 2, kVersionPatch = 2;
inline constexpr char kEngineVersion[] = "7.2.2";

}  // namespace pelk
