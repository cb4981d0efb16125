// Module containers: the text files (.htm) in which new client and agent modules arrive. A
// container carries a zlib stream in hexadecimal data records behind a header with its two
// lengths and two MD5 digests:
//
//   <p>S <compressed length, hex> <unpacked length, hex> <hashA> <hashB>
//   <p>789C...          (data records: upper-case hexadecimal digits, anything else ignored)
//   </p>                (the last record must be closed by some '<')
//
// hashA is the MD5 of the compressed data, hashB that of the compressed data without its first
// byte, both as 32 upper-case hexadecimal digits. UnpackModule decodes, checks and writes the
// module; the installers check the result against the master list's record.
//
// Bounds: the container is read through one 2048-byte block; the header must lie within the block
// in which it starts; the compressed length is 1 to the container's own size and the unpacked
// length 1 to kMaxModuleSize, both checked before anything is allocated; a record never decodes
// past the compressed length.
#pragma once

#include <cstdint>

#include "support/seeded_md5.h"

namespace qv {

class Platform;

inline constexpr std::uint32_t kMaxModuleSize = 64u * 1024 * 1024;
inline constexpr std::size_t kContainerBlock = 2048;

// What the master list publishes for one module version: its size and the MD5 digests of the
// whole module (digestA) and of the module without its first byte (digestB).
struct ModuleDigests {
  std::uint32_t size = 0;
  Md5Digest digestA{};
  Md5Digest digestB{};
};

// Decodes the container at containerPath into the module file at modulePath. expected may be
// null (nothing compared); an expected size of 0 is not compared. Returns null on success, else
// one of the "ERROR: ..." texts; on failure no module file is left at modulePath.
const char* UnpackModule(Platform& platform, const char* containerPath, const char* modulePath,
                         const ModuleDigests* expected);

// The digests of a module's bytes, as the master list records them.
ModuleDigests DigestsOf(const std::uint8_t* data, std::uint32_t size);
bool SameDigests(const ModuleDigests& a, const ModuleDigests& b);

}  // namespace qv
