#include "testing/fake_platform.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace qv::testing {

void FakePlatform::AdvanceTick(std::uint32_t milliseconds) {
  if (!tickSet_) SetTick(real_.TickCount());
  tick_ += milliseconds;
}

std::uint32_t FakePlatform::TickCount() { return tickSet_ ? tick_ : real_.TickCount(); }

std::uint64_t FakePlatform::Microseconds() {
  ++microReads_;
  switch (microMode_) {
    case MicroMode::kStep:
      // Adding before returning makes the first read equal one step, not zero.
      micro_ += microStep_;
      return micro_;
    case MicroMode::kFollowTick:
      // Widened before multiplying, since tick 5000000 gives 5000000000, which does not fit in 32
      // bits.
      if (tickSet_) return std::uint64_t{tick_} * 1000u;
      break;
    case MicroMode::kReal:
      break;
  }
  return real_.Microseconds();
}
LocalTime FakePlatform::LocalNow() { return localSet_ ? local_ : real_.LocalNow(); }
std::int64_t FakePlatform::CalendarNow() { return calendarSet_ ? calendar_ : real_.CalendarNow(); }

LocalTime FakePlatform::LocalTimeOf(std::int64_t seconds) {
  if (!calendarSet_) return real_.LocalTimeOf(seconds);
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  // days was rounded down, so this stays within 0 to 86399 before 1970 too: second -1 gives day -1
  // and 86399, that is 23:59:59.
  const std::int64_t secondsOfDay = seconds - days * 86400;
  // Counts from 0000-03-01, so that the leap day ends a year and March is mp 0. Second 0 gives day
  // 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and mp 10, which come out as 1
  // January 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  LocalTime t;
  t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the year that began the March before, hence the added 1.
  t.year = static_cast<int>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(secondsOfDay / 3600);
  t.minute = static_cast<int>(secondsOfDay / 60 % 60);
  t.second = static_cast<int>(secondsOfDay % 60);
  return t;
}

std::FILE* FakePlatform::OpenFile(const char* path, const char* mode) { return real_.OpenFile(path, mode); }
std::FILE* FakePlatform::CreateOwnerOnlyFile(const char* path) { return real_.CreateOwnerOnlyFile(path); }
bool FakePlatform::RemoveFile(const char* path) { return real_.RemoveFile(path); }
bool FakePlatform::MakeDirectory(const char* path) { return real_.MakeDirectory(path); }
bool FakePlatform::FileExists(const char* path) { return real_.FileExists(path); }
bool FakePlatform::MakeWritable(const char* path) { return real_.MakeWritable(path); }
bool FakePlatform::SetOwnerOnly(const char* path) { return real_.SetOwnerOnly(path); }
bool FakePlatform::CopyPermissions(const char* from, const char* to) { return real_.CopyPermissions(from, to); }
bool FakePlatform::FlushToDisk(std::FILE* file) {
  ++diskFlushes_;
  const bool flushed = real_.FlushToDisk(file);
  return flushed && !failDiskFlushes_;
}
bool FakePlatform::ReplaceFile(const char* from, const char* to) { return real_.ReplaceFile(from, to); }
bool FakePlatform::CurrentDirectory(char* buffer, std::size_t size) { return real_.CurrentDirectory(buffer, size); }
void* FakePlatform::LoadLibrary(const char* path) { return real_.LoadLibrary(path); }
void* FakePlatform::LibrarySymbol(void* library, const char* name) { return real_.LibrarySymbol(library, name); }
void FakePlatform::FreeLibrary(void* library) { real_.FreeLibrary(library); }
bool FakePlatform::IsDottedAddress(const char* text) { return real_.IsDottedAddress(text); }

bool FakePlatform::LookupHost(const char* name, char* dotted, std::size_t size) {
  ++lookupCount_;
  if (lookupSleep_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lookupSleep_));
  lastLookup_ = name != nullptr ? name : "";
  const auto found = hosts_.find(lastLookup_);
  if (found == hosts_.end() || dotted == nullptr || found->second.size() >= size) return false;
  std::memcpy(dotted, found->second.c_str(), found->second.size() + 1);
  return true;
}

bool FakePlatform::SecureRandom(void* buffer, std::size_t size) {
  ++secureCalls_;
  if (failSecure_) return false;
  if (!secureScripted_) return real_.SecureRandom(buffer, size);
  if (buffer == nullptr || size > secureScript_.size()) return false;
  std::memcpy(buffer, secureScript_.data(), size);
  secureScript_.erase(0, size);
  return true;
}

// A look-up of the fake resolver that ends lookupDelay_ ms of the tick count after it started.
class FakeLookup final : public HostLookup {
 public:
  FakeLookup(FakePlatform& platform, const char* name)
      : platform_(platform), name_(name), start_(platform.TickCount()) {}
  bool Done() override { return platform_.TickCount() - start_ >= platform_.lookupDelay_; }
  bool Found(char* dotted, std::size_t size) override {
    if (!Done()) return false;
    const auto found = platform_.hosts_.find(name_);
    if (found == platform_.hosts_.end() || dotted == nullptr || found->second.size() >= size) return false;
    std::memcpy(dotted, found->second.c_str(), found->second.size() + 1);
    return true;
  }
  void Release() override {
    --platform_.liveLookups_;
    delete this;
  }

 private:
  FakePlatform& platform_;
  std::string name_;
  std::uint32_t start_;
};

HostLookup* FakePlatform::StartLookup(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  ++startedLookups_;
  ++liveLookups_;
  lastLookup_ = name;
  return new FakeLookup(*this, name);
}

bool FakePlatform::RunGuarded(GuardedFunction fn, void* arg) {
  if (faultsThrough_) {
    if (fn != nullptr) fn(arg);
    return true;
  }
  const bool returned = real_.RunGuarded(fn, arg);
  if (!returned) ++caughtFaults_;
  return returned;
}

void* FakePlatform::StartThread(GuardedFunction fn, void* arg) {
  if (!threadsAllowed_) return nullptr;
  void* thread = real_.StartThread(fn, arg);
  if (thread != nullptr) ++threadsStarted_;
  return thread;
}

void* FakePlatform::Allocate(std::size_t size) {
  if (observer_ != nullptr) observer_(observerUser_, allocationCount_, size);
  ++allocationCount_;
  bool fail = failAll_;
  // Once failAll_ is set the countdown stands still. After FailAllocationAfter(2), two calls lower
  // the count to 0, and the third fails and disarms it; failRest_ then decides whether later calls
  // fail too.
  if (!fail && failAfter_) {
    if (remainingSuccesses_ == 0) {
      fail = true;
      failAfter_ = false;
      failAll_ = failRest_;
    } else {
      --remainingSuccesses_;
    }
  }
  if (fail) {
    ++failedAllocations_;
    return nullptr;
  }
  void* block = real_.Allocate(size);
  if (block != nullptr) {
    ++liveBlocks_;
    blockSizes_[block] = size;
    liveBytes_ += size;
    if (liveBytes_ > peakBytes_) peakBytes_ = liveBytes_;
  }
  return block;
}

void FakePlatform::Free(void* block) {
  if (block == nullptr) return;
  --liveBlocks_;
  const auto found = blockSizes_.find(block);
  if (found != blockSizes_.end()) {
    liveBytes_ -= found->second;
    blockSizes_.erase(found);
  }
  real_.Free(block);
}

}  // namespace qv::testing
