// TempDir: a fresh, empty directory for one test, made under the system's temporary directory
// and removed with everything in it when the TempDir goes. Tests use real files there.
//
// Paths come in the separator of the build: '\' on Windows, '/' natively. Path() ends in that
// separator, so it can stand where the client expects a directory text (a home path, a game
// directory) and File("qv\\a.cfg") or Path() + "qv\\a.cfg" both work: File() writes the
// separators natively for the C and C++ libraries, while the client's own backslash form is
// fine for anything that goes through Platform (which maps '\' to '/' natively).
#pragma once

#include <string>
#include <string_view>

namespace qv::testing {

class TempDir {
 public:
  TempDir();  // aborts the test program when no directory can be made
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, with a trailing separator.
  const std::string& Path() const { return path_; }

  // Path() + relative, with '\' and '/' in relative written as this build's separator.
  std::string File(std::string_view relative) const;

  // Whole-file helpers, relative to Path(). Read returns "" for a missing file; Write makes
  // missing parent directories and replaces the file. Bytes are kept as they are (binary).
  std::string Read(std::string_view relative) const;
  void Write(std::string_view relative, std::string_view content) const;
  bool Exists(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace qv::testing
