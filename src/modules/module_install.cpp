#include "modules/module_install.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "host/client.h"
#include "modules/module_control.h"
#include "net/master_list.h"
#include "net/protocol.h"
#include "platform/platform.h"
#include "support/safe_file.h"

namespace qv {

namespace {

constexpr char kAgentFile[] = "qvag.dll";
constexpr char kNewClientFile[] = "qvclnew.dll";
constexpr char kLibraryExtension[] = ".dll";
constexpr char kWindowsTable = 'W';

char KindLetter(char kind) { return kind == kAgentKind ? 'a' : 'c'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A 32-digit text as 16 bytes, two digits of either case per byte.
bool DigestFromText(const char* text, Md5Digest* digest) {
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = high < 0 ? -1 : HexValue(text[2 * i + 1]);
    if (low < 0) return false;
    digest->bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return true;
}

// The size of a file, or -1 when it cannot be opened.
long FileSize(Platform& platform, const char* path) {
  std::FILE* f = platform.OpenFile(path, "rb");
  if (f == nullptr) return -1;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  return size;
}

std::int32_t LibraryVersion(Client& client, GameContext* context, const char* path, bool clientModule) {
  Platform& platform = client.platform;
  void* library = platform.LoadLibrary(path);
  if (library == nullptr) return 0;
  std::int32_t version = 0;
  if (clientModule) {
    if (auto cb = reinterpret_cast<QvEventEntryFn>(platform.LibrarySymbol(library, "cb"))) {
      version = static_cast<std::int32_t>(cb(context, 17, 0, nullptr, 0));
    }
  } else if (auto a = reinterpret_cast<QvAgentEntryFn>(platform.LibrarySymbol(library, "a"))) {
    version = static_cast<std::int32_t>(a(context, 77, 0, nullptr));
  }
  platform.FreeLibrary(library);
  return version;
}

}  // namespace

ModulePath ContainerFileName(char kind, std::int32_t version) {
  ModulePath name;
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
  return DigestFromText(record->digestA, &published->digestA) && DigestFromText(record->digestB, &published->digestB);
}

bool FileMatchesModule(Platform& platform, const char* path, const ModuleDigests& module) {
  // The size first: a file of another size is never read.
  if (module.size == 0 || FileSize(platform, path) != static_cast<long>(module.size)) return false;
  FileContents contents(platform);
  if (contents.Read(path) != FileContents::kRead || contents.Size() != module.size) return false;
  return SameDigests(DigestsOf(reinterpret_cast<const std::uint8_t*>(contents.Data()), module.size), module);
}

int CopyModuleFile(Platform& platform, const char* source, const char* target) {
  const long size = FileSize(platform, source);
  if (size < 0 || static_cast<unsigned long>(size) > kMaxModuleSize) return 0;
  FileContents contents(platform);
  if (contents.Read(source) != FileContents::kRead || contents.Size() != static_cast<std::size_t>(size)) return 0;
  SafeFile out(platform);
  if (!out.Create(target, false)) return 0;
  out.Write(contents.Data(), contents.Size());
  return out.Commit() ? 1 : 0;
}

std::int32_t ModuleVersion(Client& client, GameContext* context, const char* path) {
  return LibraryVersion(client, context, path, false);
}

std::int32_t ClientFileVersion(Client& client, GameContext* context) {
  const ModulePath path(HomeFile(client, kNewClientFile));
  return LibraryVersion(client, context, path.c_str(), true);
}

int InstallAgent(Client& client, GameContext* context, std::int32_t version, bool retry) {
  ModuleState& m = client.modules;
  Platform& platform = client.platform;
  if (version < 1) {
    ConsoleMessage(client, context, 0, "Invalid Agent Version Requested: %d", version);
    return -1;
  }
  if (version == m.agentVersion) return 1;
  UnloadAgent(client, context);

  // Nothing is loaded that the master list does not vouch for: without its record, no version.
  ModuleDigests published;
  if (!PublishedModule(client, kAgentKind, version, &published)) return -1;

  const ModulePath moduleName = ModuleFileName(kAgentKind, version);
  const ModulePath modulePath(HomeFile(client, moduleName.c_str()));
  if (platform.FileExists(modulePath.c_str())) {
    if (!FileMatchesModule(platform, modulePath.c_str(), published)) {
      // Not the published module: it goes, and is made again from the container.
      platform.RemoveFile(modulePath.c_str());
      if (retry) return 0;
    } else if (ModuleVersion(client, context, modulePath.c_str()) == version) {
      const ModulePath agentPath(HomeFile(client, kAgentFile));
      if (CopyModuleFile(platform, modulePath.c_str(), agentPath.c_str()) == 1 &&
          FileMatchesModule(platform, agentPath.c_str(), published)) {
        m.agentVersion = 0;
        m.installedAgent = published;
        m.agentInstalled = true;
        AgentRefresh(client, context, false);
        if (m.agentVersion == version) return 1;
        UnloadAgent(client, context);
      } else {
        ConsoleMessage(client, context, 0, "ERROR Copying %s to qvag%s", modulePath.c_str(), kLibraryExtension);
      }
    }
  }
  if (retry) return -1;

  const ModulePath containerPath(HomeFile(client, ContainerFileName(kAgentKind, version).c_str()));
  if (UnpackModule(platform, containerPath.c_str(), modulePath.c_str(), &published) != nullptr) return 0;
  return InstallAgent(client, context, version, true);
}

int InstallClient(Client& client, GameContext* context, std::int32_t version, bool retry) {
  Platform& platform = client.platform;
  if (version == kClientVersion) return 1;

  ModuleDigests published;
  if (!PublishedModule(client, kClientKind, version, &published)) return -1;

  const ModulePath modulePath(HomeFile(client, ModuleFileName(kClientKind, version).c_str()));
  const ModulePath newClientPath(HomeFile(client, kNewClientFile));
  if (FileMatchesModule(platform, modulePath.c_str(), published) &&
      CopyModuleFile(platform, modulePath.c_str(), newClientPath.c_str()) == 1) {
    if (FileMatchesModule(platform, newClientPath.c_str(), published) && ClientFileVersion(client, context) == version) {
      context->newClientPending = 1;
      if (context->agentModule != nullptr) UnloadAgent(client, context);
      return 1;
    }
    platform.RemoveFile(newClientPath.c_str());
  }
  platform.RemoveFile(modulePath.c_str());
  if (retry) return 0;

  const ModulePath containerPath(HomeFile(client, ContainerFileName(kClientKind, version).c_str()));
  if (UnpackModule(platform, containerPath.c_str(), modulePath.c_str(), &published) == nullptr) {
    InstallClient(client, context, version, true);
  }
  return 0;
}

}  // namespace qv
