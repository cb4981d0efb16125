#include "modules/module_check.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "support/safe_file.h"

namespace qv {

namespace {

// The size of a file, or -1 when it cannot be opened.
long FileSize(Platform& platform, const char* path) {
  std::FILE* f = platform.OpenFile(path, "rb");
  if (f == nullptr) return -1;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  return size;
}

}  // namespace

bool FileMatchesModule(Platform& platform, const char* path, const ModuleDigests& module,
                       const SignedFile* signedFile) {
  // The size first: a file of another size is never read.
  if (module.size == 0 || FileSize(platform, path) != static_cast<long>(module.size)) return false;
  FileContents contents(platform);
  if (contents.Read(path) != FileContents::kRead || contents.Size() != module.size) return false;
  const auto* data = reinterpret_cast<const std::uint8_t*>(contents.Data());
  if (!SameDigests(DigestsOf(data, module.size), module)) return false;
  if (signedFile == nullptr || !signedFile->key.required) return true;
  return signedFile->present && ModuleSignatureValid(signedFile->key, signedFile->kind, signedFile->version,
                                                     signedFile->signature, data, module.size);
}

void ModuleFileCheck::Start(const char* path, const ModuleDigests& module, const SignedFile* signedFile) {
  Abandon();
  module_ = module;
  signatureRequired_ = signedFile != nullptr && signedFile->key.required;
  if (signatureRequired_) signed_ = *signedFile;
  exists_ = false;
  matches_ = false;
  file_ = platform_.OpenFile(path, "rb");
  if (file_ == nullptr) return;
  exists_ = true;
  // The size first: a file of another size is never read.
  long size = -1;
  if (std::fseek(file_, 0, SEEK_END) == 0) size = std::ftell(file_);
  if (module.size == 0 || size != static_cast<long>(module.size) || std::fseek(file_, 0, SEEK_SET) != 0) {
    Finish(false);
    return;
  }
  data_ = static_cast<std::uint8_t*>(platform_.Allocate(module.size));
  if (data_ == nullptr) {
    Finish(false);
    return;
  }
  read_ = 0;
  stage_ = kRead;
}

ModuleFileCheck::Progress ModuleFileCheck::Step() {
  const std::uint32_t n = module_.size;
  switch (stage_) {
    case kIdle:
      return kDone;
    case kRead: {
      const std::uint32_t part = n - read_ < kReadStepBytes ? n - read_ : kReadStepBytes;
      const std::size_t got = std::fread(data_ + read_, 1, part, file_);
      if (got != part) return Finish(false);
      read_ += part;
      if (read_ < n) return kMore;
      // Exactly the size: a file that grew since it was measured is not the module.
      if (std::fgetc(file_) != EOF) return Finish(false);
      std::fclose(file_);
      file_ = nullptr;
      hash_.Start(0);
      stage_ = kDigestA;
      return kMore;
    }
    case kDigestA:
      if (!hash_.Step(data_, n, kDigestStepBytes)) return kMore;
      digestA_ = hash_.Finish(data_, n);
      hash_.Start(0);
      stage_ = kDigestB;
      return kMore;
    case kDigestB: {
      if (!hash_.Step(data_ + 1, n - 1, kDigestStepBytes)) return kMore;
      const Md5Digest digestB = hash_.Finish(data_ + 1, n - 1);
      const bool same = std::memcmp(digestA_.bytes, module_.digestA.bytes, 16) == 0 &&
                        std::memcmp(digestB.bytes, module_.digestB.bytes, 16) == 0;
      if (!same || !signatureRequired_) return Finish(same);
      if (!signed_.present) return Finish(false);  // no signature kept beside the module
      signatureCheck_.Start(signed_.key, signed_.kind, signed_.version, signed_.signature, data_, n);
      stage_ = kSignature;
      return kMore;
    }
    case kSignature:
      if (signatureCheck_.Step() == SignatureCheck::kMore) return kMore;
      return Finish(signatureCheck_.Valid());
  }
  return kDone;
}

ModuleFileCheck::Progress ModuleFileCheck::Finish(bool matches) {
  matches_ = matches;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!matches && data_ != nullptr) {
    platform_.Free(data_);
    data_ = nullptr;
  }
  stage_ = kIdle;
  return kDone;
}

std::uint8_t* ModuleFileCheck::Take() {
  std::uint8_t* data = data_;
  data_ = nullptr;
  return data;
}

void ModuleFileCheck::Abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (data_ != nullptr) platform_.Free(data_);
  data_ = nullptr;
  stage_ = kIdle;
  matches_ = false;
}

}  // namespace qv
