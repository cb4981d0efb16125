// FakePlatform: the real platform of this build (files, libraries, the fault guard all real)
// with these things a test can take over:
//   - the clock: SetTick / AdvanceTick fix TickCount; SetLocalNow / SetCalendarNow fix the
//     calendar. Until set, each reads the real clock. The fine clock (Microseconds) follows a
//     set tick (so it stands still within a call, as a fake clock does), or moves a fixed step
//     on every read (SetMicrosecondsStep), or reads the real clock (UseRealMicroseconds, and
//     while no tick is set).
//   - the resolver: AddHost("qvmaster1", "10.0.0.5") makes LookupHost of that name succeed;
//     every other name fails. No test ever reaches a real resolver. IsDottedAddress stays real.
//     LookupHost blocks for SetLookupSleep's real milliseconds (a slow resolver on the caller's
//     thread); a StartLookup look-up answers the same way once SetLookupDelay's milliseconds of
//     the tick count have passed since it started (0: at its first poll), with no thread.
//   - the allocation hook: FailAllocationAfter(n) lets n more allocations succeed and fails the
//     one after (once); FailAllocationsFrom(n) every one after them; FailAllAllocations fails
//     every one until AllowAllocations; ObserveAllocations sees every call. It keeps the books
//     of what is live: blocks, bytes and the peak of bytes.
//   - the display: `display` is a FakeDisplay (at first with nothing of ours in front).
//   - forcing to disk: FlushToDisk is counted and can be made to fail.
//   - the secure random source: real until ScriptSecureRandom hands it the bytes to give (a
//     test that needs a known key or nonce), or FailSecureRandom makes it fail.
// RunGuarded stays real and counts the faults it caught; LetFaultsThrough makes it call the
// function bare, so that a fault reaches the sanitizer (the fuzz targets, where a caught fault is
// a finding and the guard's signal calls would cost every frame).
// Every other call goes to SystemPlatform(). Not thread-safe: one test thread drives it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/platform.h"
#include "testing/fake_display.h"

namespace qv::testing {

class FakePlatform : public Platform {
 public:
  FakePlatform() = default;

  // ---- clock ----
  void SetTick(std::uint32_t tick) {
    tickSet_ = true;
    tick_ = tick;
  }
  // Moves a set tick on (wrapping like the real one); sets it from the real clock first if unset.
  void AdvanceTick(std::uint32_t milliseconds);
  void UseRealTick() { tickSet_ = false; }
  // Every read of Microseconds from now on is step microseconds after the one before.
  void SetMicrosecondsStep(std::uint64_t step) {
    microMode_ = MicroMode::kStep;
    microStep_ = step;
  }
  void UseRealMicroseconds() { microMode_ = MicroMode::kReal; }
  void MicrosecondsFollowTick() { microMode_ = MicroMode::kFollowTick; }
  // Reads of Microseconds so far.
  std::uint64_t MicrosecondReads() const { return microReads_; }
  void SetLocalNow(const LocalTime& now) {
    localSet_ = true;
    local_ = now;
  }
  void SetCalendarNow(std::int64_t secondsSince1970) {
    calendarSet_ = true;
    calendar_ = secondsSince1970;
  }

  // ---- resolver ----
  void AddHost(const std::string& name, const std::string& dotted) { hosts_[name] = dotted; }
  void RemoveHost(const std::string& name) { hosts_.erase(name); }
  // LookupHost calls so far, successful or not, and the name of the last one.
  int LookupCount() const { return lookupCount_; }
  const std::string& LastLookup() const { return lastLookup_; }
  void SetLookupSleep(std::uint32_t milliseconds) { lookupSleep_ = milliseconds; }
  void SetLookupDelay(std::uint32_t milliseconds) { lookupDelay_ = milliseconds; }
  // StartLookup calls so far, and their look-ups not yet released.
  int StartedLookups() const { return startedLookups_; }
  int LiveLookups() const { return liveLookups_; }

  // ---- allocation hook ----
  void FailAllocationAfter(std::size_t successes) {
    failAfter_ = true;
    failRest_ = false;
    remainingSuccesses_ = successes;
  }
  // Lets successes more allocations succeed, then fails every one until AllowAllocations.
  void FailAllocationsFrom(std::size_t successes) {
    FailAllocationAfter(successes);
    failRest_ = true;
  }
  void FailAllAllocations() { failAll_ = true; }
  void AllowAllocations() {
    failAll_ = false;
    failAfter_ = false;
    failRest_ = false;
  }
  // Allocate calls (failed ones included), failures handed out, blocks allocated and not yet
  // freed.
  std::size_t AllocationCount() const { return allocationCount_; }
  std::size_t FailedAllocations() const { return failedAllocations_; }
  std::size_t LiveBlocks() const { return liveBlocks_; }
  // Called at every Allocate before its outcome is decided, with the call's number (0 for the
  // first, as AllocationCount counts them) and its size: the allocation sweep notes each call's
  // site there. Null stops it.
  using AllocationObserver = void (*)(void* user, std::size_t index, std::size_t size);
  void ObserveAllocations(AllocationObserver observer, void* user) {
    observer_ = observer;
    observerUser_ = user;
  }
  // Bytes of the blocks not yet freed, and the most there have been at once since the start or
  // since the last ResetPeakBytes (which starts the peak again from the bytes live now).
  std::size_t LiveBytes() const { return liveBytes_; }
  std::size_t PeakBytes() const { return peakBytes_; }
  void ResetPeakBytes() { peakBytes_ = liveBytes_; }

  // ---- forcing files to disk ----
  // FlushToDisk calls so far; FailDiskFlushes makes each fail (after flushing the stream) as a
  // failing disk does, until called with false.
  int DiskFlushes() const { return diskFlushes_; }
  void FailDiskFlushes(bool fail = true) { failDiskFlushes_ = fail; }

  // ---- the secure random source ----
  // The next SecureRandom calls take their bytes from the front of bytes, in order; a call that
  // asks for more than is left fails (and takes nothing). UseRealSecureRandom ends the script.
  void ScriptSecureRandom(const std::string& bytes) {
    secureScripted_ = true;
    secureScript_ = bytes;
  }
  void UseRealSecureRandom() {
    secureScripted_ = false;
    secureScript_.clear();
  }
  void FailSecureRandom(bool fail = true) { failSecure_ = fail; }
  // SecureRandom calls so far, failed ones included.
  int SecureRandomCalls() const { return secureCalls_; }

  // ---- display ----
  FakeDisplay display;

  // ---- fault guard ----
  // Faults that RunGuarded caught so far.
  int CaughtFaults() const { return caughtFaults_; }
  void LetFaultsThrough(bool through = true) { faultsThrough_ = through; }

  // ---- threads ----
  // No thread is made until AllowThreads: the client's work then stays on its own thread in
  // steps, frame for frame the same in every run. With threads allowed they are the system's.
  void AllowThreads(bool allow = true) { threadsAllowed_ = allow; }
  int ThreadsStarted() const { return threadsStarted_; }

  // ---- Platform ----
  std::uint32_t TickCount() override;
  std::uint64_t Microseconds() override;
  LocalTime LocalNow() override;
  std::int64_t CalendarNow() override;
  // Converts as UTC (so tests do not depend on the machine's time zone) once SetCalendarNow has
  // been called; the real conversion before.
  LocalTime LocalTimeOf(std::int64_t secondsSince1970) override;
  std::FILE* OpenFile(const char* path, const char* mode) override;
  std::FILE* CreateOwnerOnlyFile(const char* path) override;
  bool RemoveFile(const char* path) override;
  bool MakeDirectory(const char* path) override;
  bool FileExists(const char* path) override;
  bool MakeWritable(const char* path) override;
  bool SetOwnerOnly(const char* path) override;
  bool CopyPermissions(const char* from, const char* to) override;
  bool FlushToDisk(std::FILE* file) override;
  bool ReplaceFile(const char* from, const char* to) override;
  bool CurrentDirectory(char* buffer, std::size_t size) override;
  void* LoadLibrary(const char* path) override;
  void* LibrarySymbol(void* library, const char* name) override;
  void FreeLibrary(void* library) override;
  bool IsDottedAddress(const char* text) override;
  bool LookupHost(const char* name, char* dotted, std::size_t size) override;
  bool SecureRandom(void* buffer, std::size_t size) override;
  HostLookup* StartLookup(const char* name) override;
  DisplaySurface& Display() override { return display; }
  bool RunGuarded(GuardedFunction fn, void* arg) override;
  void* StartThread(GuardedFunction fn, void* arg) override;
  void JoinThread(void* thread) override { real_.JoinThread(thread); }
  void* Allocate(std::size_t size) override;
  void Free(void* block) override;

 private:
  Platform& real_ = SystemPlatform();

  bool tickSet_ = false;
  std::uint32_t tick_ = 0;
  enum class MicroMode { kFollowTick, kStep, kReal };
  MicroMode microMode_ = MicroMode::kFollowTick;
  std::uint64_t micro_ = 0;
  std::uint64_t microStep_ = 0;
  std::uint64_t microReads_ = 0;
  bool localSet_ = false;
  LocalTime local_;
  bool calendarSet_ = false;
  std::int64_t calendar_ = 0;

  std::map<std::string, std::string> hosts_;
  int lookupCount_ = 0;
  int diskFlushes_ = 0;
  bool failDiskFlushes_ = false;
  std::string lastLookup_;
  std::uint32_t lookupSleep_ = 0;
  std::uint32_t lookupDelay_ = 0;
  int startedLookups_ = 0;
  int liveLookups_ = 0;
  friend class FakeLookup;

  bool failAll_ = false;
  bool failAfter_ = false;
  bool failRest_ = false;  // the failure FailAllocationAfter arms goes on as FailAllAllocations
  std::size_t remainingSuccesses_ = 0;
  std::size_t allocationCount_ = 0;
  std::size_t failedAllocations_ = 0;
  std::size_t liveBlocks_ = 0;
  AllocationObserver observer_ = nullptr;
  void* observerUser_ = nullptr;
  std::size_t liveBytes_ = 0;
  std::size_t peakBytes_ = 0;
  std::unordered_map<void*, std::size_t> blockSizes_;

  bool threadsAllowed_ = false;
  int threadsStarted_ = 0;
  std::atomic<int> caughtFaults_{0};
  bool faultsThrough_ = false;

  bool secureScripted_ = false;
  bool failSecure_ = false;
  std::string secureScript_;
  int secureCalls_ = 0;
};

}  // namespace qv::testing
