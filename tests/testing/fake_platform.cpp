#include "testing/fake_platform.h"

#include <cstring>

namespace qv::testing {

void FakePlatform::AdvanceTick(std::uint32_t milliseconds) {
  if (!tickSet_) SetTick(real_.TickCount());
  tick_ += milliseconds;
}

std::uint32_t FakePlatform::TickCount() { return tickSet_ ? tick_ : real_.TickCount(); }
LocalTime FakePlatform::LocalNow() { return localSet_ ? local_ : real_.LocalNow(); }
std::int64_t FakePlatform::CalendarNow() { return calendarSet_ ? calendar_ : real_.CalendarNow(); }

std::FILE* FakePlatform::OpenFile(const char* path, const char* mode) {
  return real_.OpenFile(path, mode);
}
std::FILE* FakePlatform::CreateOwnerOnlyFile(const char* path) {
  return real_.CreateOwnerOnlyFile(path);
}
bool FakePlatform::RemoveFile(const char* path) { return real_.RemoveFile(path); }
bool FakePlatform::MakeDirectory(const char* path) { return real_.MakeDirectory(path); }
bool FakePlatform::FileExists(const char* path) { return real_.FileExists(path); }
bool FakePlatform::MakeWritable(const char* path) { return real_.MakeWritable(path); }
bool FakePlatform::SetOwnerOnly(const char* path) { return real_.SetOwnerOnly(path); }
bool FakePlatform::ReplaceFile(const char* from, const char* to) {
  return real_.ReplaceFile(from, to);
}
bool FakePlatform::CurrentDirectory(char* buffer, std::size_t size) {
  return real_.CurrentDirectory(buffer, size);
}
void* FakePlatform::LoadLibrary(const char* path) { return real_.LoadLibrary(path); }
void* FakePlatform::LibrarySymbol(void* library, const char* name) {
  return real_.LibrarySymbol(library, name);
}
void FakePlatform::FreeLibrary(void* library) { real_.FreeLibrary(library); }
bool FakePlatform::IsDottedAddress(const char* text) { return real_.IsDottedAddress(text); }

bool FakePlatform::LookupHost(const char* name, char* dotted, std::size_t size) {
  ++lookupCount_;
  lastLookup_ = name != nullptr ? name : "";
  const auto found = hosts_.find(lastLookup_);
  if (found == hosts_.end() || dotted == nullptr || found->second.size() >= size) return false;
  std::memcpy(dotted, found->second.c_str(), found->second.size() + 1);
  return true;
}

bool FakePlatform::RunGuarded(GuardedFunction fn, void* arg) { return real_.RunGuarded(fn, arg); }

void* FakePlatform::Allocate(std::size_t size) {
  ++allocationCount_;
  bool fail = failAll_;
  if (!fail && failAfter_) {
    if (remainingSuccesses_ == 0) {
      fail = true;
      failAfter_ = false;
    } else {
      --remainingSuccesses_;
    }
  }
  if (fail) {
    ++failedAllocations_;
    return nullptr;
  }
  void* block = real_.Allocate(size);
  if (block != nullptr) ++liveBlocks_;
  return block;
}

void FakePlatform::Free(void* block) {
  if (block == nullptr) return;
  --liveBlocks_;
  real_.Free(block);
}

}  // namespace qv::testing
