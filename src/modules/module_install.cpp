#include "modules/module_install.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "host/client.h"
#include "modules/agent_module.h"
#include "net/master_list.h"
#include "net/protocol.h"
#include "platform/platform.h"
#include "support/safe_file.h"
#include "support/seeded_md5.h"

namespace qv {

namespace {

constexpr char kAgentFile[] = "qvag.dll";
constexpr char kNewClientFile[] = "qvclnew.dll";
constexpr char kLibraryExtension[] = ".dll";
constexpr char kWindowsTable = 'W';

char KindLetter(char kind) { return kind == kAgentKind ? 'a' : 'c'; }

std::int32_t LibraryVersion(Client& client, GameContext* context, const char* path, bool clientModule) {
  Platform& platform = client.platform;
  void* library = platform.LoadLibrary(path);
  if (library == nullptr) return 0;
  std::int32_t version = 0;
  if (clientModule) {
    if (auto cb = reinterpret_cast<QvEventEntryFn>(platform.LibrarySymbol(library, "cb"))) {
      version = static_cast<std::int32_t>(cb(context, QV_CB_VERSION, 0, nullptr, 0));
    }
  } else if (auto a = reinterpret_cast<QvAgentEntryFn>(platform.LibrarySymbol(library, "a"))) {
    version = static_cast<std::int32_t>(a(context, QV_AGENT_VERSION, 0, nullptr));
  }
  platform.FreeLibrary(library);
  return version;
}

}  // namespace

ModulePath ContainerFileName(char kind, std::int32_t version) {
  ModulePath name;
  // The version is padded to at least six digits: 123 becomes "000123", while 1234567 keeps all
  // seven.
  name.Format("htm\\%c%c%06u.htm", kPlatformLetter, KindLetter(kind), static_cast<unsigned>(version));
  return name;
}

ModulePath ModuleFileName(char kind, std::int32_t version) {
  ModulePath name;
  name.Format("dll\\%c%c%06u%s", kPlatformLetter, KindLetter(kind), static_cast<unsigned>(version), kLibraryExtension);
  return name;
}

bool PublishedModule(Client& client, char kind, std::int32_t version, ModuleDigests* published) {
  const ModuleRecord* record = FindModuleRecord(client.masters.list, kind, kWindowsTable, version);
  if (record == nullptr) return false;
  published->size = record->size;
  return DigestFromHex(record->digestA, &published->digestA) && DigestFromHex(record->digestB, &published->digestB);
}

ModulePath SignatureFileName(char kind, std::int32_t version) {
  ModulePath name;
  name.Format("dll\\%c%c%06u.sig", kPlatformLetter, KindLetter(kind), static_cast<unsigned>(version));
  return name;
}

std::int32_t ModuleVersion(Client& client, GameContext* context, const char* path) {
  return LibraryVersion(client, context, path, false);
}

std::int32_t ClientFileVersion(Client& client, GameContext* context) {
  const ModulePath path(HomeFile(client, kNewClientFile));
  return LibraryVersion(client, context, path.c_str(), true);
}

void InstallJob::Begin(Client& client, char kind, std::int32_t version, bool retry, const ModuleDigests& published) {
  Abandon();
  kind_ = kind;
  version_ = version;
  retry_ = retry;
  unpacked_ = false;
  result_ = 0;
  published_ = published;
  modulePath_.Set(HomeFile(client, ModuleFileName(kind, version).c_str()));
  targetPath_.Set(HomeFile(client, kind == kAgentKind ? kAgentFile : kNewClientFile));
  signaturePath_.Set(HomeFile(client, SignatureFileName(kind, version).c_str()));
  StartCheck(client, modulePath_.c_str(), true);
  stage_ = kCheckModule;
}

void InstallJob::StartCheck(Client& client, const char* path, bool fromFile) {
  signed_.key = client.modules.publisherKey;
  signed_.kind = kind_;
  signed_.version = version_;
  if (fromFile) {
    signed_.present = signed_.key.required && ReadSignatureFile(platform_, signaturePath_.c_str(), &signed_.signature);
  }
  check_.Start(path, published_, &signed_);
}

void InstallJob::Abandon() {
  check_.Abandon();
  unpack_.Abandon();
  copy_.Abandon();
  if (source_ != nullptr) platform_.Free(source_);
  source_ = nullptr;
  stage_ = kIdle;
}

InstallJob::Progress InstallJob::Finish(int result) {
  Abandon();
  result_ = result;
  return kDone;
}

// The module file in dll was missing, not the published one, or not installable.
InstallJob::Progress InstallJob::AfterModule(Client& client) {
  if (kind_ == kClientKind) platform_.RemoveFile(modulePath_.c_str());
  // A second pass never unpacks again, which keeps a bad container from looping forever. An agent
  // then ends with -1 and a client with 0.
  if (retry_) return Finish(kind_ == kAgentKind ? -1 : 0);
  return StartUnpack(client);
}

InstallJob::Progress InstallJob::StartUnpack(Client& client) {
  const ModulePath containerPath(HomeFile(client, ContainerFileName(kind_, version_).c_str()));
  SignatureRequirement signature;
  signature.key = client.modules.publisherKey;
  signature.kind = kind_;
  signature.version = version_;
  signature.signaturePath = signaturePath_.c_str();
  if (!unpack_.Start(containerPath.c_str(), modulePath_.c_str(), &published_, &signature)) return Finish(0);
  stage_ = kUnpack;
  return kMore;
}

// The copy to qvag.dll or qvclnew.dll could not be made, or is not the module. For an agent the
// console says so; either way the installation goes on as after a module it could not install.
InstallJob::Progress InstallJob::CopyFailed(Client& client, GameContext* context) {
  if (kind_ == kAgentKind) {
    ConsoleMessage(client, context, 0, "ERROR Copying %s to qvag%s", modulePath_.c_str(), kLibraryExtension);
  }
  return AfterModule(client);
}

InstallJob::Progress InstallJob::StartCopy(Client& client, GameContext* context) {
  source_ = check_.Take();
  written_ = 0;
  if (!copy_.Create(targetPath_.c_str(), false)) {
    platform_.Free(source_);
    source_ = nullptr;
    return CopyFailed(client, context);
  }
  stage_ = kWriteCopy;
  return kMore;
}

InstallJob::Progress InstallJob::Step(Client& client, GameContext* context) {
  switch (stage_) {
    case kIdle:
      return kDone;
    case kCheckModule:
      return CheckModule(client, context);
    case kAskVersion:
      return AskVersion(client, context);
    case kWriteCopy:
      return WriteCopy();
    case kCommitCopy:
      return CommitCopy(client, context);
    case kCheckCopy:
      return CheckCopy(client, context);
    case kLoadAgent:
      return LoadInstalledAgent(client, context);
    case kUnpack:
      return Unpack(client);
  }
  return kDone;
}

InstallJob::Progress InstallJob::CheckModule(Client& client, GameContext* context) {
  if (check_.Step() == ModuleFileCheck::kMore) return kMore;
  if (kind_ == kAgentKind && check_.Exists() && !check_.Matches()) {
    // An agent file that is not the published module is removed and made again from the container.
    platform_.RemoveFile(modulePath_.c_str());
    if (retry_) return Finish(0);
    return StartUnpack(client);
  }
  if (!check_.Matches()) return AfterModule(client);
  if (kind_ == kAgentKind) {
    stage_ = kAskVersion;
    return kMore;
  }
  return StartCopy(client, context);
}

InstallJob::Progress InstallJob::AskVersion(Client& client, GameContext* context) {
  // One library load: it cannot be cut.
  if (ModuleVersion(client, context, modulePath_.c_str()) != version_) {
    check_.Abandon();
    return AfterModule(client);
  }
  return StartCopy(client, context);
}

InstallJob::Progress InstallJob::WriteCopy() {
  const std::uint32_t n = published_.size;
  const std::uint32_t part = n - written_ < kWriteStepBytes ? n - written_ : kWriteStepBytes;
  copy_.Write(source_ + written_, part);
  written_ += part;
  if (written_ % kFlushBytes == 0) copy_.Flush();  // forced to disk as it goes
  if (written_ == n) stage_ = kCommitCopy;
  return kMore;
}

InstallJob::Progress InstallJob::CommitCopy(Client& client, GameContext* context) {
  platform_.Free(source_);
  source_ = nullptr;
  if (!copy_.Commit()) return CopyFailed(client, context);
  StartCheck(client, targetPath_.c_str(), false);  // the copy carries the module's signature
  stage_ = kCheckCopy;
  return kMore;
}

InstallJob::Progress InstallJob::CheckCopy(Client& client, GameContext* context) {
  if (check_.Step() == ModuleFileCheck::kMore) return kMore;
  if (kind_ == kAgentKind) {
    if (!check_.Matches()) return CopyFailed(client, context);
    check_.Abandon();
    stage_ = kLoadAgent;
    return kMore;
  }
  if (check_.Matches() && ClientFileVersion(client, context) == version_) {
    context->newClientPending = 1;
    if (context->agentModule != nullptr) UnloadAgent(client, context);
    return Finish(unpacked_ ? 0 : 1);
  }
  platform_.RemoveFile(targetPath_.c_str());
  return AfterModule(client);
}

InstallJob::Progress InstallJob::LoadInstalledAgent(Client& client, GameContext* context) {
  // qvag.dll has just been checked: loaded without reading it once more.
  ModuleState& m = client.modules;
  m.agentVersion = 0;
  m.installedAgent = published_;
  m.installedAgentVersion = version_;
  m.installedSignature = signed_.signature;
  m.agentInstalled = true;
  LoadAgent(client, context, true);
  AgentRefresh(client, context, false);
  if (m.agentVersion == version_) return Finish(1);
  UnloadAgent(client, context);
  return AfterModule(client);
}

InstallJob::Progress InstallJob::Unpack(Client& client) {
  const UnpackJob::Progress p = unpack_.Step();
  if (p == UnpackJob::kMore) return kMore;
  if (p == UnpackJob::kFailed) return Finish(0);
  retry_ = true;
  unpacked_ = true;
  StartCheck(client, modulePath_.c_str(), true);
  stage_ = kCheckModule;
  return kMore;
}

int BeginInstallAgent(Client& client, GameContext* context, InstallJob& job, std::int32_t version, bool retry) {
  ModuleState& m = client.modules;
  if (version < 1) {
    ConsoleMessage(client, context, 0, "Invalid Agent Version Requested: %d", version);
    return -1;
  }
  if (version == m.agentVersion) return 1;
  // The agent is unloaded before the master list is consulted, so it is gone even when the result
  // is -1. A loaded qvag.dll could not be replaced on Windows.
  UnloadAgent(client, context);
  // Nothing is loaded that the master list does not vouch for: without its record, no version.
  ModuleDigests published;
  if (!PublishedModule(client, kAgentKind, version, &published)) return -1;
  job.Begin(client, kAgentKind, version, retry, published);
  return kInstallStarted;
}

int BeginInstallClient(Client& client, InstallJob& job, std::int32_t version, bool retry) {
  // The running client already has this version, so no job is begun and no file is touched.
  if (version == kClientVersion) return 1;
  ModuleDigests published;
  if (!PublishedModule(client, kClientKind, version, &published)) return -1;
  job.Begin(client, kClientKind, version, retry, published);
  return kInstallStarted;
}

namespace {

int RunWhole(Client& client, GameContext* context, InstallJob& job) {
  // The loop ends because a job unpacks at most once and every other stage moves forward.
  while (job.Step(client, context) == InstallJob::kMore) {
  }
  return job.Result();
}

}  // namespace

int InstallAgent(Client& client, GameContext* context, std::int32_t version, bool retry) {
  InstallJob job(client.platform);
  const int r = BeginInstallAgent(client, context, job, version, retry);
  // A result of 1 or -1 is passed on as it is; only a job that was begun is run, and its
  // destructor releases what is left.
  return r == kInstallStarted ? RunWhole(client, context, job) : r;
}

int InstallClient(Client& client, GameContext* context, std::int32_t version, bool retry) {
  InstallJob job(client.platform);
  const int r = BeginInstallClient(client, job, version, retry);
  return r == kInstallStarted ? RunWhole(client, context, job) : r;
}

}  // namespace qv
