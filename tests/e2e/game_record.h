// What the Windows end-to-end hosts share: the GameContext record as a raw byte buffer filled by
// the byte offsets of the contract (not through the public header, so that a header whose layout
// drifted fails here), cdecl callbacks that forward to a SimGame, and the check tally and small
// file helpers both hosts print and use. For the same reason the hosts pass cb the contract's
// codes as numbers, not by the header's names.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/sim_game.h"

namespace qv::e2e {

static_assert(sizeof(void*) == 4, "the GameContext record is a 32-bit contract");

// ---- the record, by byte offset ----
constexpr std::size_t kMagic = 0x000;
constexpr std::size_t kHexDigest = 0x004;
constexpr std::size_t kAgentModule = 0x00C;
constexpr std::size_t kNewClientPending = 0x010;
constexpr std::size_t kPlayerIdentity = 0x014;   // 33 bytes
constexpr std::size_t kMessagePrefix = 0x035;    // 32 bytes
constexpr std::size_t kClientDirectory = 0x055;  // up to 0x167
constexpr std::size_t kAuthNumbers = 0x168;      // 4 words
constexpr std::size_t kExecCommand = 0x178;
constexpr std::size_t kQueryValue = 0x17C;
constexpr std::size_t kConsolePrint = 0x180;
constexpr std::size_t kSendPacket = 0x184;
constexpr std::size_t kSendTo = 0x190;
constexpr std::size_t kHostQuery = 0x194;
constexpr std::size_t kExtension = 0x1A0;
constexpr std::size_t kExtCommand = 0x2EC;
constexpr std::size_t kRecordEnd = 0x2F0;
constexpr std::size_t kBufferSize = 0x400;  // the game's record goes on past what the client knows

constexpr std::uint32_t kGameMagic = 0x264B8B9D;
constexpr std::uint32_t kExtensionSignature = 0x357AFE12;
constexpr std::uint8_t kGameFill = 0xA5;  // bytes the client must neither read nor write

using EventEntry = std::int32_t(__cdecl*)(void* context, std::int32_t code, std::int32_t length, char* data,
                                          std::int32_t retries);
using FrameEntry = std::int32_t(__cdecl*)(void* context, std::int32_t budget);
using ExecCommandFn = void(__cdecl*)(const char* name, const char* arguments);

alignas(16) inline std::uint8_t g_record[kBufferSize];
inline qv::sim::SimGame* g_game = nullptr;

inline void PutWord(std::size_t offset, std::uint32_t value) { std::memcpy(g_record + offset, &value, 4); }
inline std::uint32_t Word(std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, g_record + offset, 4);
  return value;
}
template <typename Fn>
void PutFunction(std::size_t offset, Fn fn) {
  PutWord(offset, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(fn)));
}
inline std::string Text(std::size_t offset, std::size_t width) {
  const char* p = reinterpret_cast<const char*>(g_record + offset);
  return std::string(p, strnlen(p, width));
}
inline void PutText(std::size_t offset, std::size_t width, const char* text) {
  std::memset(g_record + offset, 0, width);
  std::memcpy(g_record + offset, text, std::min(std::strlen(text), width - 1));
}

// ---- the game's functions, cdecl, forwarding to the simulated game ----
inline void __cdecl ExecCommand(const char* name, const char* arguments) { g_game->ExecCommand(name, arguments); }
inline std::intptr_t __cdecl QueryValue(std::int32_t code, char* buffer) { return g_game->QueryValue(code, buffer); }
inline void __cdecl ConsolePrint(const char* text, std::int32_t flags) { g_game->ConsolePrint(text, flags); }
inline void __cdecl SendPacket(std::int32_t length, const void* bytes) { g_game->SendPacket(length, bytes); }
inline void __cdecl SendTo(const char* address, std::int32_t port, std::int32_t length, const void* bytes) {
  g_game->SendTo(address, port, length, bytes);
}
inline std::intptr_t __cdecl HostQuery(std::int32_t code, std::intptr_t argument) {
  return g_game->HostQuery(code, argument);
}
inline void __cdecl ExtCommand(const char* text, const char* arguments) { g_game->ExtCommand(text, arguments); }

// The record as a game fills it: the game's own bytes hold kGameFill, the client's fields are
// zero, the functions forward to g_game (ExecCommand to exec), the extension is present.
inline void BuildRecord(std::uint32_t magic, const char* identity, ExecCommandFn exec = &ExecCommand) {
  std::memset(g_record, kGameFill, sizeof g_record);
  PutWord(kMagic, magic);
  PutWord(kHexDigest, 0);
  PutWord(kAgentModule, 0);
  PutWord(kNewClientPending, 0);
  PutText(kPlayerIdentity, 33, identity);
  std::memset(g_record + kMessagePrefix, 0, 32);
  std::memset(g_record + kClientDirectory, 0, kAuthNumbers - kClientDirectory);
  std::memset(g_record + kAuthNumbers, 0, 16);
  PutFunction(kExecCommand, exec);
  PutFunction(kQueryValue, &QueryValue);
  PutFunction(kConsolePrint, &ConsolePrint);
  PutFunction(kSendPacket, &SendPacket);
  PutFunction(kSendTo, &SendTo);
  PutFunction(kHostQuery, &HostQuery);
  PutWord(kExtension, kExtensionSignature);
  PutFunction(kExtCommand, &ExtCommand);
}

// ---- checks: one line per check, then "N passed, M failed" ----
class Checks {
 public:
  // Collects what went wrong within one check.
  void Expect(bool ok, const std::string& what) {
    if (!ok) problems_ += (problems_.empty() ? "" : "; ") + what;
  }
  void End(const std::string& name) {
    if (problems_.empty()) {
      ++passed_;
      std::printf("PASS  %s\n", name.c_str());
    } else {
      ++failed_;
      std::printf("FAIL  %s: %s\n", name.c_str(), problems_.c_str());
    }
    std::fflush(stdout);
    problems_.clear();
  }
  int Finish() const {
    std::printf("%d passed, %d failed\n", passed_, failed_);
    return failed_ == 0 ? 0 : 1;
  }

 private:
  std::string problems_;
  int passed_ = 0;
  int failed_ = 0;
};

// How many of the lines the game printed begin with prefix.
inline int CountStarting(const qv::sim::SimGame& game, const std::string& prefix) {
  int n = 0;
  for (const qv::sim::PrintedLine& line : game.printed) n += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// ---- files ----
inline std::string ReadWholeFile(const std::string& path) {
  std::string content;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
    std::fclose(f);
  }
  return content;
}

// qvcl.dll next to this program.
inline std::string DefaultLibraryPath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string self(path, n);
  const std::size_t slash = self.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "qvcl.dll";
}

// A fresh folder under the temporary directory, named prefix-<process>-<tick>; "" on failure.
inline std::string MakeTempFolder(const std::string& prefix) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string folder = std::string(temp) + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
  }
  return "";
}

inline std::uint32_t BigEndian(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace qv::e2e
