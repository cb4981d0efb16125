// Installation of new agent and client versions. A version is installed from its module file in
// "dll" (made from its container in "htm" when needed) and only when the master list publishes it:
// no file is loaded as code unless its size and both digests match the master list's record of
// that kind and version. An agent goes to qvag.dll and is loaded; a client goes to qvclnew.dll and
// the game is told (newClientPending) to swap it in. Started for the versions a hello requires.
#pragma once

#include <cstdint>
#include <cstdio>

#include "modules/module_check.h"
#include "modules/module_container.h"
#include "quorvex/game_context.h"
#include "support/fixed_text.h"
#include "support/safe_file.h"

namespace qv {

struct Client;
class Platform;

using ModulePath = FixedText<512>;

// Client files of a kind and version, relative to the client directory: "htm\wa000123.htm",
// "dll\wa000123.dll", "htm\wc001035.htm", "dll\wc001035.dll".
ModulePath ContainerFileName(char kind, std::int32_t version);
ModulePath ModuleFileName(char kind, std::int32_t version);

// The size and digests the master list publishes for a kind and version: the first master entry,
// in list order, whose Windows table of that kind lists it. False when none does.
bool PublishedModule(Client& client, char kind, std::int32_t version, ModuleDigests* published);

// The signature file beside a module file: "dll\wa000123.sig", "dll\wc001035.sig".
ModulePath SignatureFileName(char kind, std::int32_t version);

// One installation of an agent or client version, after its quick checks (InstallAgent's and
// InstallClient's first steps): the module file in dll checked, its version asked, the copy to
// qvag.dll or qvclnew.dll written and checked, the container unpacked when needed and the module
// checked again — each a small step, so that a frame can take steps while its budget lasts. The
// result is the installer's: 1, 0 or -1. A job that is abandoned (or destroyed) frees what it holds
// and leaves no half file: every file it makes is put in place whole or not at all.
class InstallJob {
 public:
  enum Progress { kMore, kDone };
  explicit InstallJob(Platform& platform) : platform_(platform), check_(platform), unpack_(platform), copy_(platform) {}
  ~InstallJob() { Abandon(); }
  InstallJob(const InstallJob&) = delete;
  InstallJob& operator=(const InstallJob&) = delete;

  // REQUIRES: the master list publishes `published` for this kind and version; for an agent, the
  // version is not the loaded one and the agent has been unloaded.
  void Begin(Client& client, char kind, std::int32_t version, bool retry, const ModuleDigests& published);
  Progress Step(Client& client, GameContext* context);
  bool Active() const { return stage_ != kIdle; }
  char Kind() const { return kind_; }
  std::int32_t Version() const { return version_; }
  int Result() const { return result_; }
  void Abandon();

 private:
  enum Stage { kIdle, kCheckModule, kAskVersion, kWriteCopy, kCommitCopy, kCheckCopy, kLoadAgent, kUnpack };
  static constexpr std::uint32_t kWriteStepBytes = 65536;
  static constexpr std::uint32_t kFlushBytes = 4 * kWriteStepBytes;
  Progress Finish(int result);
  Progress AfterModule(Client& client);  // the module file could not be installed
  Progress StartCopy(Client& client, GameContext* context);
  Progress CopyFailed(Client& client, GameContext* context);
  Progress StartUnpack(Client& client);
  // One step of each stage.
  Progress CheckModule(Client& client, GameContext* context);
  Progress AskVersion(Client& client, GameContext* context);
  Progress WriteCopy();
  Progress CommitCopy(Client& client, GameContext* context);
  Progress CheckCopy(Client& client, GameContext* context);
  Progress LoadInstalledAgent(Client& client, GameContext* context);
  Progress Unpack(Client& client);
  // Checks the file at path against the published module and, with a key built in, against the
  // signature beside the module file (read afresh when fromFile is set).
  void StartCheck(Client& client, const char* path, bool fromFile);

  Platform& platform_;
  Stage stage_ = kIdle;
  char kind_ = 0;
  std::int32_t version_ = 0;
  bool retry_ = false;
  bool unpacked_ = false;
  int result_ = 0;
  ModuleDigests published_;
  ModulePath modulePath_;
  ModulePath targetPath_;     // qvag.dll or qvclnew.dll
  ModulePath signaturePath_;  // beside the module file
  SignedFile signed_;
  ModuleFileCheck check_;
  UnpackJob unpack_;
  SafeFile copy_;
  std::uint8_t* source_ = nullptr;  // the checked module, copied from memory
  std::uint32_t written_ = 0;
};

// InstallAgent's and InstallClient's quick first steps: 1 or -1 when they decide, or
// kInstallStarted with the job begun.
inline constexpr int kInstallStarted = 2;
int BeginInstallAgent(Client& client, GameContext* context, InstallJob& job, std::int32_t version, bool retry);
int BeginInstallClient(Client& client, InstallJob& job, std::int32_t version, bool retry);

// The whole-in-one-call form of the sliced installation that the game runs (BeginInstallAgent or
// BeginInstallClient, then InstallJob::Step once a frame through Client::install, driven by the
// hello): used by tests and benchmarks only, with the same results. 1: the version is in place;
// 0: ask the server for its container; -1: it cannot be installed. Called with retry 0; after
// unpacking the container they check the module once more (retry 1).
int InstallAgent(Client& client, GameContext* context, std::int32_t version, bool retry);
int InstallClient(Client& client, GameContext* context, std::int32_t version, bool retry);

// The version a library reports: the agent's `a` (QV_AGENT_VERSION), a client's `cb`
// (QV_CB_VERSION); 0 when it cannot be loaded or lacks the export. REQUIRES: the file has been
// checked against the master list.
std::int32_t ModuleVersion(Client& client, GameContext* context, const char* path);
std::int32_t ClientFileVersion(Client& client, GameContext* context);

}  // namespace qv
