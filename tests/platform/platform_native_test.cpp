// What only the POSIX platform shows: permission bits, the signal handlers it borrows and gives
// back, and a guard that survives running out of stack.
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "testing/file_mode.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

using testing::ModeOf;

TEST(PosixPlatformTest, OwnerOnlyModes) {
  Platform& platform = SystemPlatform();
  qv::testing::TempDir dir;

  std::FILE* file = platform.CreateOwnerOnlyFile((dir.Path() + "new.bin").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ModeOf(dir.File("new.bin")), 0600u) << "owner-only while still open";
  std::fclose(file);

  // A mode passed to open() applies only when the file is created, so a file that already exists
  // with 0666 shows whether the permissions are tightened explicitly.
  dir.Write("old.bin", "x");
  ASSERT_EQ(chmod(dir.File("old.bin").c_str(), 0666), 0);
  file = platform.CreateOwnerOnlyFile((dir.Path() + "old.bin").c_str());
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(ModeOf(dir.File("old.bin")), 0600u);

  dir.Write("shared.cfg", "x");
  ASSERT_EQ(chmod(dir.File("shared.cfg").c_str(), 0644), 0);
  ASSERT_TRUE(platform.SetOwnerOnly((dir.Path() + "shared.cfg").c_str()));
  EXPECT_EQ(ModeOf(dir.File("shared.cfg")), 0600u);

  ASSERT_EQ(chmod(dir.File("shared.cfg").c_str(), 0444), 0);
  ASSERT_TRUE(platform.MakeWritable((dir.Path() + "shared.cfg").c_str()));
  EXPECT_EQ(ModeOf(dir.File("shared.cfg")), 0644u) << "adds the owner's write bit only";

  ASSERT_TRUE(platform.MakeDirectory((dir.Path() + "d").c_str()));
  // Only the owner's bits are compared, because the umask may decide what group and others get.
  EXPECT_EQ(ModeOf(dir.File("d")) & 0700u, 0700u);
}

int gForeignSignals = 0;
void ForeignHandler(int) { ++gForeignSignals; }
// Writes to an address in the normally unmapped first page to raise SIGSEGV. The volatile address
// keeps the compiler from reasoning about the constant and dropping the store.
void Fault(void*) {
  volatile std::uintptr_t address = 0x10;
  *reinterpret_cast<volatile int*>(address) = 1;
}

TEST(PosixPlatformTest, GuardGivesBackTheHandlersItFound) {
  struct sigaction mine = {};
  mine.sa_handler = ForeignHandler;
  sigemptyset(&mine.sa_mask);
  stack_t altStackBefore = {};
  ASSERT_EQ(sigaltstack(nullptr, &altStackBefore), 0);
  struct sigaction saved[4];
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(sigaction(signals[i], &mine, &saved[i]), 0);

  EXPECT_FALSE(SystemPlatform().RunGuarded(Fault, nullptr));

  for (int i = 0; i < 4; ++i) {
    struct sigaction now = {};
    // One call does both jobs: it puts the saved handler back and reports in now the one that was
    // installed until this moment.
    sigaction(signals[i], &saved[i], &now);
    EXPECT_EQ(now.sa_handler, &ForeignHandler) << "signal " << signals[i];
  }
  EXPECT_EQ(gForeignSignals, 0) << "the guard's own fault never reached the old handler";

  // A null first argument only queries. An alternate stack left behind by the guard would show up
  // as a changed pointer or flag.
  stack_t altStackAfter = {};
  ASSERT_EQ(sigaltstack(nullptr, &altStackAfter), 0);
  EXPECT_EQ(altStackAfter.ss_flags, altStackBefore.ss_flags);
  EXPECT_EQ(altStackAfter.ss_sp, altStackBefore.ss_sp);
}

sigjmp_buf gGameJump;
std::atomic<int> gGameFaults{0};  // lock-free, so fine in a handler

// The game's own handler, which recovers by itself.
void GameFaultHandler(int, siginfo_t*, void*) {
  ++gGameFaults;
  siglongjmp(gGameJump, 1);
}

// Handshake with the test thread: state[0] says the guard is active, and state[1] lets the
// function return.
void HoldGuardOpen(void* arg) {
  auto* state = static_cast<std::atomic<int>*>(arg);
  state[0] = 1;
  while (state[1] == 0) std::this_thread::yield();
}

TEST(PosixPlatformTest, FaultOnAnUnguardedThreadGoesToThePreviousHandler) {
  struct sigaction game = {};
  game.sa_sigaction = GameFaultHandler;
  game.sa_flags = SA_SIGINFO;
  sigemptyset(&game.sa_mask);
  struct sigaction saved;
  ASSERT_EQ(sigaction(SIGSEGV, &game, &saved), 0);

  std::atomic<int> state[2] = {0, 0};
  bool guardedResult = false;
  std::thread guarded([&] { guardedResult = SystemPlatform().RunGuarded(HoldGuardOpen, state); });
  while (state[0] == 0) std::this_thread::yield();
  if (sigsetjmp(gGameJump, 1) == 0) {
    Fault(nullptr);
    ADD_FAILURE() << "the fault did not happen";
  }
  state[1] = 1;
  guarded.join();
  sigaction(SIGSEGV, &saved, nullptr);
  EXPECT_EQ(gGameFaults, 1);
  EXPECT_TRUE(guardedResult);
}

// Volatile, so the compiler can't prove that the recursion has no end; depth counts up from 0 and
// the stack runs out long before it could equal -1.
volatile int gNeverEqual = -1;

int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth == gNeverEqual) return 0;
  // Adding pad[0] after the call keeps this from being a tail call, which could become a loop that
  // uses no stack. With at least 512 bytes a frame, 256 KiB lasts for fewer than 512 calls.
  return Recurse(depth + 1) + pad[0];
}

void RunOutOfStack(void* arg) { *static_cast<int*>(arg) = Recurse(0); }

// The guard is entered on the small thread itself, because an alternate signal stack belongs to
// one thread and a handler can't run on a stack that is already used up.
void* GuardRunOutOfStack(void* result) {
  int sink = 0;
  *static_cast<bool*>(result) = SystemPlatform().RunGuarded(RunOutOfStack, &sink);
  return nullptr;
}

TEST(PosixPlatformTest, GuardCatchesStackOverflow) {
  // A small stack so the overflow comes quickly.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  // Starts as true so that the final check passes only if RunGuarded really returned false.
  bool result = true;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, GuardRunOutOfStack, &result), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace qv
