// A started client for the fuzz targets: a fresh Client per input with the tests' fake clock
// and a simulated game, in one home folder kept in memory for the whole run and put back to its
// first state after every input, so that no input finds the files of the one before and no
// input's file work costs a system call. The player's configuration there keeps the start-up
// screenshot small, so that each input's cost is its own and not a 640 x 480 picture's. The fault
// guard lets faults through, so that a fault inside the client's work stops the run at the
// sanitizer instead of being caught and forgotten.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/client.h"
#include "memory_files.h"
#include "host/frame_scheduler.h"
#include "host/host_interface.h"
#include "sim/sim_game.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qv::fuzzing {

inline constexpr char kHomeConfig[] = "qv_SsOptions 32 24 50 50 1\r\n";

// The run's files, in memory.
inline MemoryFiles& Files() {
  static MemoryFiles* files = new MemoryFiles();
  return *files;
}

// The run's home folder: a real, empty folder (removed when the run ends) whose path the game
// names as its home and in which libraries are copied to be loaded; what the client keeps there
// is in Files().
inline testing::TempDir& Home() {
  static testing::TempDir* dir = [] {
    auto* d = new testing::TempDir();
    Files().AddFolderPath(d->Path());
    Files().Put(d->Path() + "game/qv/qvcl.cfg", kHomeConfig);
    std::atexit([] { delete dir; });
    return d;
  }();
  return *dir;
}

// Puts the home folder back as Home() made it: whatever an input wrote (configuration, names,
// the database, screenshots and their log, modules) is gone before the next input starts.
inline void ResetHome() {
  Files().Clear();
  Files().Put(Home().Path() + "game/qv/qvcl.cfg", kHomeConfig);
}

// Large blocks (the screenshot's buffers, the stamped picture, zlib's state) kept between inputs
// instead of going back to the sanitizer's allocator, which maps and unmaps each one, so that
// every input would pay for its page faults. A kept block is poisoned until it is handed out
// again for a size between half of its own and its own: the bytes past that size stay poisoned
// (so a read or write past the block is still reported), and the size is filled with the byte
// the sanitizer's malloc fills with, so each input sees the same bytes in a new block whichever
// input used it before. The oldest kept blocks make room for new ones.
class BlockPool {
 public:
  static constexpr std::size_t kMinSize = 64 * 1024;
  static constexpr std::size_t kMaxKept = 48;
  static constexpr std::size_t kMaxKeptBytes = 96u << 20;
  static constexpr unsigned char kFill = 0xBE;

  void* Take(std::size_t size) {
    if (size < kMinSize) return nullptr;
    std::size_t best = kept_.size();
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const std::size_t own = kept_[i].size;
      if (own >= size && own / 2 <= size && (best == kept_.size() || own < kept_[best].size)) best = i;
    }
    if (best == kept_.size()) return nullptr;
    const Kept k = kept_[best];
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
    keptBytes_ -= k.size;
    ASAN_UNPOISON_MEMORY_REGION(k.block, size);
    std::memset(k.block, kFill, size);
    return k.block;
  }
  // True when the pool keeps the block (the caller then must not free it); blocks it lets go to
  // make room go to release.
  template <typename Release>
  bool Keep(void* block, Release release) {
    const std::size_t size = __sanitizer_get_allocated_size(block);
    if (size < kMinSize || size > kMaxKeptBytes) return false;
    while (!kept_.empty() && (kept_.size() >= kMaxKept || keptBytes_ + size > kMaxKeptBytes)) {
      const Kept oldest = kept_.front();
      kept_.erase(kept_.begin());
      keptBytes_ -= oldest.size;
      ASAN_UNPOISON_MEMORY_REGION(oldest.block, oldest.size);
      release(oldest.block);
    }
    ASAN_POISON_MEMORY_REGION(block, size);
    kept_.push_back({block, size});
    keptBytes_ += size;
    return true;
  }

 private:
  struct Kept {
    void* block;
    std::size_t size;  // the block's own size
  };
  std::vector<Kept> kept_;
  std::size_t keptBytes_ = 0;
};

inline BlockPool& Blocks() {
  static BlockPool* pool = new BlockPool();
  return *pool;
}

// The tests' platform with faults let through, large blocks from the run's pool and its files
// in Files(). Its allocation counts leave out the pool's blocks.
class FuzzPlatform : public testing::FakePlatform {
 public:
  FuzzPlatform() { LetFaultsThrough(); }
  void* Allocate(std::size_t size) override {
    if (void* block = Blocks().Take(size)) return block;
    return FakePlatform::Allocate(size);
  }
  void Free(void* block) override {
    if (block != nullptr && Blocks().Keep(block, [this](void* b) { FakePlatform::Free(b); })) return;
    FakePlatform::Free(block);
  }
  std::FILE* OpenFile(const char* path, const char* mode) override { return Files().Open(path, mode); }
  std::FILE* CreateOwnerOnlyFile(const char* path) override { return Files().Open(path, "wb"); }
  bool RemoveFile(const char* path) override { return Files().RemoveFile(path); }
  bool MakeDirectory(const char* path) override { return Files().MakeFolder(path); }
  bool FileExists(const char* path) override { return Files().Exists(path); }
  bool MakeWritable(const char* path) override { return Files().Exists(path); }
  bool SetOwnerOnly(const char* path) override { return Files().Exists(path); }
  bool CopyPermissions(const char* from, const char* to) override { return !Files().Exists(from) || Files().Exists(to); }
  // A stream in memory is where it would be after a flush to the storage device.
  bool FlushToDisk(std::FILE* file) override { return file != nullptr && std::fflush(file) == 0; }
  bool ReplaceFile(const char* from, const char* to) override { return Files().Replace(from, to); }
  void* LoadLibrary(const char* path) override { return Files().LoadLibrary(path, Home().Path()); }
};

// Destroyed last of a FuzzClient, after the client has closed its files.
struct HomeReset {
  ~HomeReset() { ResetHome(); }
};

// The game's window in front on a 64 x 48 display, as the game's screen, for the targets whose
// inputs take screenshots: captures are taken (and their code fuzzed) with pictures of at most
// that size whatever an input asks for. Without it nothing of the game is in front, and every
// capture stops at the window check.
inline void ShowGameWindow(testing::FakeDisplay& display) {
  static const std::vector<std::uint8_t> picture = [] {
    std::vector<std::uint8_t> bytes(64 * 48 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 / 3 + i / 256);
    return bytes;
  }();
  display.ShowWindow(0, 0, 63, 47);
  display.SetSurface(32, 64, 48);
  for (std::uint32_t y = 0; y < 48; ++y) std::memcpy(display.Row(y), picture.data() + y * 256, 256);
}

// The fine clock moves kFrameStepMicroseconds at every read, so that a frame's sliced work
// (pictures, transfers, installations) ends when the client's budget of the frame does, as in a
// game, and not when the work does: an input that asks for a large picture pays for the frames
// it runs, and the packets that follow meet the work half done, as they would in play.
inline constexpr std::uint64_t kFrameStepMicroseconds = 100;

struct FuzzClient {
  explicit FuzzClient(bool showWindow = false) {
    game.SetCvar("fs_homepath", Home().Path() + "game");
    game.SetScreenSize(64, 48);
    if (showWindow) ShowGameWindow(platform.display);
    platform.SetTick(1000000);
    platform.SetMicrosecondsStep(kFrameStepMicroseconds);
    RunFrame(client, game.Context(), 0);
  }
  // n working frames.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      platform.AdvanceTick(61);
      RunFrame(client, game.Context(), 0);
    }
  }
  // An event as the game hands it over: a copy of the bytes and their length.
  void Event(std::int32_t code, std::string bytes, std::int32_t retries) {
    HandleEvent(client, game.Context(), code, static_cast<std::int32_t>(bytes.size()), bytes.data(), retries);
  }
  HomeReset homeReset;
  FuzzPlatform platform;
  sim::SimGame game;
  Client client{platform};
};

// A started client on a server, authorized by the game's numbers: packets reach the opcode
// handlers, console lines the player's commands.
struct ServerSession : FuzzClient {
  explicit ServerSession(bool showWindow = false) : FuzzClient(showWindow) {
    game.JoinServer("127.0.0.1:27960");
    char numbers[] = "x 11 22 33 44";
    HandleEvent(client, game.Context(), 18, 0, numbers, 0);
    Frames(4);
  }
  void Packet(std::string bytes) { Event(13, std::move(bytes), 1); }
  // An opcode message in a plain 'P' frame under the client's PacketKey.
  void Message(const std::string& message) {
    std::string frame = "QV_P";
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((client.link.packetKey >> (8 * i)) & 0xFF);
    Packet(frame + message);
  }
  // A line typed at the console (event 14).
  void Line(const std::string& text) { Event(14, text, 0); }
};

// Calls f with each record of the input: the runs of bytes between the separators 0xFF 0xFE,
// empty ones skipped, at most limit of them.
template <typename F>
void ForEachRecord(const std::uint8_t* data, std::size_t size, int limit, F f) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  int records = 0;
  while (start < input.size() && records < limit) {
    std::size_t end = input.find("\xFF\xFE", start);
    if (end == std::string::npos) end = input.size();
    if (end > start) {
      f(input.substr(start, end - start));
      ++records;
    }
    start = end + 2;
  }
}

// The byte at i of text as a number, 0 past its end.
inline unsigned ByteAt(const std::string& text, std::size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
}

}  // namespace qv::fuzzing
