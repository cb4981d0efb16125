// A started client for the fuzz targets, with the tests' fake clock and a simulated game, in one
// home folder kept in memory for the whole run, so that no input's file work costs a system call.
// FuzzClient starts a client (as a target of its own may do per input); Started and RunOnStarted
// start it once for the run and put it back to that state before every input, so that no input
// finds what the one before left and none pays for the start. The player's configuration in the
// home keeps the start-up screenshot small. The fault guard lets faults through, so that a fault
// inside the client's work stops the run at the sanitizer instead of being caught and forgotten.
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
#include <unordered_map>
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
// in Files(). Its allocation counts leave out the pool's blocks. It knows which blocks the client
// holds; the blocks of a saved started client (Started) are never given back while it lives:
// one the client frees is poisoned until the save is put back.
class FuzzPlatform : public testing::FakePlatform {
 public:
  FuzzPlatform() { LetFaultsThrough(); }
  // The secure source as a fixed stream from each platform's start, so that every client of the
  // run, started afresh or put back, holds the same secrets and sends the same frames.
  bool SecureRandom(void* buffer, std::size_t size) override {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < size; ++i) {
      secureStream_ = secureStream_ * 1103515245u + 12345u;
      bytes[i] = static_cast<unsigned char>(secureStream_ >> 16);
    }
    return true;
  }
  void* Allocate(std::size_t size) override {
    void* block = Blocks().Take(size);
    if (block == nullptr) block = FakePlatform::Allocate(size);
    if (block != nullptr) held.emplace(block, size);
    return block;
  }
  void Free(void* block) override {
    if (block != nullptr) {
      held.erase(block);
      if (auto found = saved.find(block); found != saved.end()) {
        ASAN_POISON_MEMORY_REGION(block, found->second);
        return;
      }
      if (Blocks().Keep(block, [this](void* b) { FakePlatform::Free(b); })) return;
    }
    FakePlatform::Free(block);
  }
  // Blocks the client holds, and the saved client's blocks, with their sizes.
  std::unordered_map<void*, std::size_t> held;
  std::unordered_map<void*, std::size_t> saved;

  std::FILE* OpenFile(const char* path, const char* mode) override { return Files().Open(path, mode); }
  std::FILE* CreateOwnerOnlyFile(const char* path) override { return Files().Open(path, "wb"); }
  bool RemoveFile(const char* path) override { return Files().RemoveFile(path); }
  bool MakeDirectory(const char* path) override { return Files().MakeFolder(path); }
  bool FileExists(const char* path) override { return Files().Exists(path); }
  bool MakeWritable(const char* path) override { return Files().Exists(path); }
  bool SetOwnerOnly(const char* path) override { return Files().Exists(path); }
  bool CopyPermissions(const char* from, const char* to) override {
    return !Files().Exists(from) || Files().Exists(to);
  }
  // A stream in memory is where it would be after a flush to the storage device.
  bool FlushToDisk(std::FILE* file) override { return file != nullptr && std::fflush(file) == 0; }
  bool ReplaceFile(const char* from, const char* to) override { return Files().Replace(from, to); }
  void* LoadLibrary(const char* path) override { return Files().LoadLibrary(path, Home().Path()); }

 private:
  std::uint32_t secureStream_ = 20260615u;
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
inline constexpr std::uint64_t kFrameStepMicroseconds = 200;

struct FuzzClient {
  explicit FuzzClient(bool showWindow = false) {
    game.SetCvar("fs_homepath", Home().Path() + "game");
    game.SetScreenSize(64, 48);
    if (showWindow) ShowGameWindow(platform.display);
    platform.SetTick(1000000);
    platform.SetMicrosecondsStep(kFrameStepMicroseconds);
    // A fixed date, so that what an input does never depends on when it runs.
    platform.SetCalendarNow(1781524800);  // 2026-06-15 12:00:00 UTC
    LocalTime local;
    local.year = 2026;
    local.month = 6;
    local.day = 15;
    local.hour = 12;
    platform.SetLocalNow(local);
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
  void Packet(std::string bytes) { Event(QV_CB_PACKET, std::move(bytes), 1); }
  // An opcode message in a plain 'P' frame under the client's PacketKey.
  void Message(const std::string& message) {
    std::string frame = "QV_P";
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((client.link.packetKey >> (8 * i)) & 0xFF);
    Packet(frame + message);
  }
  // A line typed at the console (QV_CB_CONSOLE_LINE).
  void Line(const std::string& text) { Event(QV_CB_CONSOLE_LINE, text, 0); }
};

// A server session with the game's window in front, so that the screenshots a server asks for are
// taken from the display surface.
struct ShownServerSession : ServerSession {
  ShownServerSession() : ServerSession(true) {}
};

// What the client did in the game and left in the files, as text: for comparing two runs.
inline std::string Record(const sim::SimGame& game) {
  auto hex = [](const auto& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
      text += kDigits[static_cast<std::uint8_t>(byte) >> 4];
      text += kDigits[static_cast<std::uint8_t>(byte) & 15];
    }
    return text;
  };
  std::string r;
  for (const auto& line : game.printed) r += "print " + std::to_string(line.flags) + " " + hex(line.text) + "\n";
  for (const auto& c : game.executed) r += "exec " + hex(c.name) + " " + hex(c.arguments) + "\n";
  for (const auto& c : game.extensionCommands) r += "ext " + hex(c.name) + " " + hex(c.arguments) + "\n";
  for (const auto& p : game.packets) r += "packet " + hex(p) + "\n";
  for (const auto& d : game.datagrams)
    r += "datagram " + d.address + " " + std::to_string(d.port) + " " + hex(d.bytes) + "\n";
  for (const auto& cvar : game.Cvars()) r += "cvar " + hex(cvar.name) + " " + hex(cvar.value) + "\n";
  for (const auto& [name, bytes] : Files().Save().files) r += "file " + name + " " + hex(bytes) + "\n";
  return r;
}

// A started session S (a FuzzClient) made once for the whole run and saved, then put back to
// that state before every input: its client's bytes and every block it holds, the game, the
// files, the clock and what the client holds of the display. After each input the client is
// ended in place as a fresh one would be, and it must have given back every block and closed
// every file (what is left is reported as a leak); the save's blocks are poisoned from the
// moment the client frees them until they are put back, so a use after that is still reported.
// The client is plain data (no library containers, its pointers into its own blocks), so its
// bytes put back at the same place are the state it had.
template <typename S>
class Started {
 public:
  Started() : session_(new S()) {
    FuzzPlatform& platform = session_->platform;
    if (Files().OpenStreams() != 0) Fail("a file is open after the start");
    for (const auto& [block, size] : platform.held) {
      const auto* bytes = static_cast<const unsigned char*>(block);
      blocks_.push_back({block, size, std::vector<unsigned char>(bytes, bytes + size)});
      platform.saved.emplace(block, size);
    }
    std::memcpy(clientBytes_, static_cast<const void*>(&session_->client), sizeof(Client));
    savedGame_ = session_->game;
    files_ = Files().Save();
    tick_ = platform.TickCount();
    display_ = platform.display.HeldObjects();
  }
  // The session as it was when saved (the first time too: a check may have run in between).
  S& Begin() {
    Restore();
    return *session_;
  }
  // The input is over.
  void End() {
    session_->client.~Client();
    if (!session_->platform.held.empty()) Fail("blocks of the client were never given back");
    if (Files().OpenStreams() != 0) Fail("a file of the client was never closed");
  }

 private:
  struct Block {
    void* block;
    std::size_t size;
    std::vector<unsigned char> bytes;
  };
  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
  }
  void Restore() {
    FuzzPlatform& platform = session_->platform;
    for (const Block& b : blocks_) {
      ASAN_UNPOISON_MEMORY_REGION(b.block, b.size);
      std::memcpy(b.block, b.bytes.data(), b.size);
      platform.held.emplace(b.block, b.size);
    }
    // The client was ended in End(): its storage takes back the saved bytes.
    std::memcpy(static_cast<void*>(&session_->client), clientBytes_, sizeof(Client));
    session_->game = savedGame_;
    Files().Restore(files_);
    platform.SetTick(tick_);
    platform.display.SetHeldObjects(display_);
  }

  sim::SimGame savedGame_;  // made before the session's game, so that the session's is the current one
  S* session_;              // never destroyed: the run ends with the process
  std::vector<Block> blocks_;
  alignas(Client) unsigned char clientBytes_[sizeof(Client)];
  MemoryFiles::Saved files_;
  std::uint32_t tick_ = 0;
  testing::FakeDisplay::Held display_;
};

// Runs one input, body(session), on the run's started S. With QV_FUZZ_CHECK_STARTED set in the
// environment it first runs the same input on a freshly started S and stops the run if the two
// differ in what the client printed, sent or ran, or in the files it left: the check that
// putting the save back is the same as starting again.
template <typename S, typename Body>
int RunOnStarted(Body body) {
  static Started<S>* started = new Started<S>();
  static const bool check = std::getenv("QV_FUZZ_CHECK_STARTED") != nullptr;
  std::string fresh;
  if (check) {
    ResetHome();
    S session;
    body(session);
    fresh = Record(session.game);
  }
  S& session = started->Begin();
  body(session);
  if (check && Record(session.game) != fresh) {
    std::fprintf(stderr,
                 "fuzz harness: the started client did not do what a fresh one did\n--- fresh\n%s\n--- started\n%s\n",
                 fresh.c_str(), Record(session.game).c_str());
    std::abort();
  }
  started->End();
  return 0;
}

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
