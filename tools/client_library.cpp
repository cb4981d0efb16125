/*
 * Wraps the loader calls of Windows and POSIX in three helpers of the same shape, so that Load and
 * Unload hold no platform code. Load drops the earlier library, opens the new one and fills cb and
 * ca. Both pointers lead into the loaded library, so they may be called only until Unload or the
 * destructor closes it.
 */
#include "client_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qv::tools {

namespace {

#ifdef _WIN32

void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

#else

void* OpenLibrary(const std::string& path, std::string* error) {
  // A bare file name would send dlopen to the library search path instead of this folder.
  const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror returns null when it holds no error, and a std::string must not be assigned a null
    // pointer.
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "dlopen failed";
  }
  return handle;
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseLibrary(void* handle) { dlclose(handle); }

#endif

}  // namespace

bool ClientLibrary::Load(const std::string& path, std::string* error) {
  Unload();
  handle_ = OpenLibrary(path, error);
  if (handle_ == nullptr) return false;
  cb = reinterpret_cast<QvEventEntryFn>(FindSymbol(handle_, "cb"));
  ca = reinterpret_cast<QvFrameEntryFn>(FindSymbol(handle_, "ca"));
  if (cb == nullptr || ca == nullptr) {
    *error = std::string("the library does not export ") + (cb == nullptr ? "cb" : "ca");
    // Comes after the message, because Unload sets cb to null and the text would then name cb even
    // when only ca is missing.
    Unload();
    return false;
  }
  return true;
}

void ClientLibrary::Unload() {
  if (handle_ != nullptr) CloseLibrary(handle_);
  handle_ = nullptr;
  cb = nullptr;
  ca = nullptr;
}

}  // namespace qv::tools
