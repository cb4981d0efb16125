// What the suite's stand-in modules (agent and client) share: a version that a test writes into a
// copy of the library's bytes, and a record of every time the library is loaded.
//
// The version lives in the text kVersionMark: "QVTESTVERSION:" and ten decimal digits, all 0 as
// built. testing/agent_files.h copies a library with other digits there, so each copy is a module
// of its own version with its own size and digests, as a server would publish it. On load, the
// library's entry code appends one line "loaded <its version>" to "<its own path>.loaded": a
// test that finds no such file knows the client never loaded that file as code, and one that
// finds no line of a version knows that version never ran there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qv::testing::mark {

inline constexpr char kVersionPrefix[] = "QVTESTVERSION:";
inline constexpr std::size_t kVersionDigits = 10;

// The version written into this copy; 0 in the library as built.
inline std::int32_t MarkedVersion(const volatile char* mark) {
  std::int32_t v = 0;
  for (std::size_t i = 0; i < kVersionDigits; ++i) v = v * 10 + (mark[sizeof kVersionPrefix - 1 + i] - '0');
  return v;
}

inline void RecordLoad(const char* ownPath, std::int32_t version) {
  if (ownPath == nullptr || ownPath[0] == '\0') return;
  const std::string path = std::string(ownPath) + ".loaded";
  if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fprintf(f, "loaded %d\n", static_cast<int>(version));
    std::fclose(f);
  }
}

}  // namespace qv::testing::mark

// Defines the module's version mark and its load record. Use once per module, at file scope.
#if defined(_WIN32)
#define QV_TEST_MODULE_MARK()                                                                               \
  extern "C" __declspec(dllexport) volatile const char qv_test_version_mark[] = "QVTESTVERSION:0000000000"; \
  extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {                                \
    if (reason == DLL_PROCESS_ATTACH) {                                                                     \
      char path[MAX_PATH] = {};                                                                             \
      GetModuleFileNameA(instance, path, MAX_PATH);                                                         \
      qv::testing::mark::RecordLoad(path, qv::testing::mark::MarkedVersion(qv_test_version_mark));          \
    }                                                                                                       \
    return TRUE;                                                                                            \
  }
#else
#define QV_TEST_MODULE_MARK()                                                                                \
  extern "C" __attribute__((visibility("default"))) volatile const char qv_test_version_mark[] =             \
      "QVTESTVERSION:0000000000";                                                                            \
  __attribute__((constructor)) static void QvTestModuleLoaded() {                                            \
    Dl_info info;                                                                                            \
    if (dladdr(reinterpret_cast<const void*>(&QvTestModuleLoaded), &info) != 0) {                            \
      qv::testing::mark::RecordLoad(info.dli_fname, qv::testing::mark::MarkedVersion(qv_test_version_mark)); \
    }                                                                                                        \
  }
#endif
