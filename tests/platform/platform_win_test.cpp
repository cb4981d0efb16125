// What only the Windows platform shows: the DACL of owner-only files, and a fault guard that
// lets every exception other than its own hardware faults go on to the game's handlers.
#include <windows.h>
#include <aclapi.h>

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

namespace qv {
namespace {

// The SID of the user this process runs as.
std::string CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &needed);
  CloseHandle(token);
  if (!ok) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

// Expects a protected DACL with exactly one entry: full access for the current user.
void ExpectOwnerOnly(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS))
      << path;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << path << ": inherits from its directory";
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1) << path;
  void* entry = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &entry));
  auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  PSID sid = &ace->SidStart;
  EXPECT_EQ(std::string(static_cast<const char*>(sid), GetLengthSid(sid)), CurrentUserSid());
  LocalFree(descriptor);
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Win32PlatformTest, OwnerOnlyFilesCarryAProtectedSingleUserDacl) {
  if (RunningUnderWine()) {
    // wine derives a file's DACL from its Unix mode bits instead of keeping the one it was given.
    GTEST_SKIP() << "wine does not keep file security descriptors";
  }
  Platform& platform = SystemPlatform();
  qv::testing::TempDir dir;
  ASSERT_FALSE(CurrentUserSid().empty());

  std::FILE* file = platform.CreateOwnerOnlyFile(dir.File("new.bin").c_str());
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  ExpectOwnerOnly(dir.File("new.bin"));

  dir.Write("old.bin", "was there before");
  file = platform.CreateOwnerOnlyFile(dir.File("old.bin").c_str());
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  ExpectOwnerOnly(dir.File("old.bin"));

  dir.Write("shared.cfg", "x");
  ASSERT_TRUE(platform.SetOwnerOnly(dir.File("shared.cfg").c_str()));
  ExpectOwnerOnly(dir.File("shared.cfg"));
}

// ---- the fault guard and other exceptions ----

constexpr DWORD kGameException = 0xE0474D31;  // a software exception the game might raise
LONG gGameExceptionsSeen = 0;
LONG gGameFaultsSeen = 0;
constexpr DWORD kFaultLength = 10;  // movl $1, 0x10: C7 05 imm32 imm32

// The game's own handler: counts its exception and steps over the one known faulting move.
LONG CALLBACK GameHandler(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (code == kGameException) {
    InterlockedIncrement(&gGameExceptionsSeen);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (code == EXCEPTION_ACCESS_VIOLATION && exception->ExceptionRecord->ExceptionInformation[1] == 0x10) {
    InterlockedIncrement(&gGameFaultsSeen);
    exception->ContextRecord->Eip += kFaultLength;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void RaiseGameException(void* arg) {
  RaiseException(kGameException, 0, 0, nullptr);
  *static_cast<int*>(arg) = 1;  // reached when the game's handler continued
}

__attribute__((noinline)) void FaultOfKnownLength() { __asm__ volatile("movl $1, 0x10" ::: "memory"); }

void HoldGuardOpen(void* arg) {
  auto* state = static_cast<volatile LONG*>(arg);
  InterlockedExchange(&state[0], 1);
  while (InterlockedCompareExchange(&state[1], 0, 0) == 0) Sleep(1);
}

TEST(Win32FaultGuardTest, OtherExceptionsReachTheGamesHandlers) {
  Platform& platform = SystemPlatform();
  void* handler = AddVectoredExceptionHandler(0, GameHandler);
  ASSERT_NE(handler, nullptr);

  int reached = 0;
  EXPECT_TRUE(platform.RunGuarded(RaiseGameException, &reached)) << "not a hardware fault";
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(gGameExceptionsSeen, 1);

  // A fault on a thread without a guard is the game's, even while another thread is guarded.
  volatile LONG state[2] = {0, 0};
  std::thread guarded([&] { EXPECT_TRUE(platform.RunGuarded(HoldGuardOpen, (void*)state)); });
  while (InterlockedCompareExchange(&state[0], 0, 0) == 0) Sleep(1);
  FaultOfKnownLength();
  InterlockedExchange(&state[1], 1);
  guarded.join();
  EXPECT_EQ(gGameFaultsSeen, 1);

  RemoveVectoredExceptionHandler(handler);
}

struct SehRecord {
  SehRecord* next;
  void* handler;
};

// The thread's information block, through its self pointer at fs:[0x18]. Read here rather than
// through NtCurrentTeb, whose inlined fs read GCC 12 takes for an access at address 0x18 and
// warns about (-Warray-bounds).
NT_TIB* ThreadInformation() {
  NT_TIB* block;
  __asm__("movl %%fs:0x18, %0" : "=r"(block));
  return block;
}

// Registers an SEH record in its own frame, as code compiled with structured exception handling
// does, then faults: the record must not stay on the chain once its frame is gone.
void FaultWithSehRecord(void*) {
  SehRecord record;
  record.next = reinterpret_cast<SehRecord*>(ThreadInformation()->ExceptionList);
  record.handler = reinterpret_cast<void*>(&GameHandler);
  ThreadInformation()->ExceptionList = reinterpret_cast<_EXCEPTION_REGISTRATION_RECORD*>(&record);
  volatile std::uintptr_t address = 0x10;
  *reinterpret_cast<volatile int*>(address) = 1;
}

TEST(Win32FaultGuardTest, FaultDropsTheSehRecordsOfAbandonedFrames) {
  void* const before = ThreadInformation()->ExceptionList;
  EXPECT_FALSE(SystemPlatform().RunGuarded(FaultWithSehRecord, nullptr));
  EXPECT_EQ(ThreadInformation()->ExceptionList, before);
}

}  // namespace
}  // namespace qv
