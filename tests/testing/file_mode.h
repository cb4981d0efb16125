// The permission bits of a file, for the native tests of owner-only files.
#pragma once

#include <sys/stat.h>

#include <string>

namespace qv::testing {

// st_mode & 07777, or all ones when the file cannot be examined.
inline mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

}  // namespace qv::testing
