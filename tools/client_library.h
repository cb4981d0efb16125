// ClientLibrary: the built client (libqvcl.so or qvcl.dll) loaded by path, with its two entries.
// The only place in the tools that knows how the operating system loads a library.
#pragma once

#include <string>

#include "quorvex/game_context.h"

namespace qv::tools {

class ClientLibrary {
 public:
  ClientLibrary() = default;
  ~ClientLibrary() { Unload(); }
  ClientLibrary(const ClientLibrary&) = delete;
  ClientLibrary& operator=(const ClientLibrary&) = delete;

  // Loads the library at path and looks up cb and ca. On failure returns false and leaves the
  // reason in *error; nothing stays loaded.
  bool Load(const std::string& path, std::string* error);
  void Unload();

  QvEventEntryFn cb = nullptr;
  QvFrameEntryFn ca = nullptr;

 private:
  void* handle_ = nullptr;
};

}  // namespace qv::tools
