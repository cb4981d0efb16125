// Fuzz target: the text of a master list as any peer or file may hold it — "qvcl.db" on the
// player's disk, a '1' packet or a master transfer from a master, the update file. The input is
// the text (any bytes, embedded NULs included) and is parsed with size = its length + 1, as the
// parser's callers pass it; a parsed list is then written, loaded back and merged into the
// built-in list and into itself. Checks the list's invariants after each step: at most 4
// entries, 3 mirrors and 8 counted records per table, every counted record with two valid
// digests, every text terminated, no name ever looked up; merging keeps the versions in use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/master_list.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Terminated(const char* text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

void CheckBlock(const qv::AddressBlock& block) {
  Check(Terminated(block.host, sizeof block.host));
  Check(Terminated(block.address, sizeof block.address));
}

void CheckList(const qv::MasterList& list) {
  Check(list.count >= 0 && list.count <= qv::kMaxMasters);
  for (std::int32_t e = 0; e < list.count; ++e) {
    const qv::MasterEntry& entry = list.entries[e];
    CheckBlock(entry.main);
    Check(entry.mirrorCount >= 0 && entry.mirrorCount <= qv::kMaxMirrors);
    for (std::int32_t m = 0; m < entry.mirrorCount; ++m) CheckBlock(entry.mirrors[m]);
    for (const qv::ModuleTable& table : entry.tables) {
      Check(table.count >= 0 && table.count <= qv::kMaxModuleRecords);
      for (std::int32_t i = 0; i < table.count; ++i) {
        Check(qv::DigestIsValid(table.records[i].digestA) && qv::DigestIsValid(table.records[i].digestB));
        for (std::int32_t j = 0; j < i; ++j) Check(table.records[j].version != table.records[i].version);
      }
    }
  }
}

qv::testing::TempDir& Dir() {
  static auto* dir = new qv::testing::TempDir();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::testing::FakePlatform platform;
  static qv::MasterList list;
  // The built-in list, made (and written) once: each input merges into a fresh copy of it.
  static const qv::MasterList* builtIn = [] {
    auto* list = new qv::MasterList();
    qv::InitMasterList(platform, (Dir().Path() + "builtin.db").c_str(), list);
    return list;
  }();
  static qv::MasterList built;
  const std::string path = Dir().Path() + "qvcl.db";

  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::memset(&list, 0xA5, sizeof list);  // whatever a reused list held before
  const char* error = qv::ParseMasterList(text.data(), text.size(), &list);
  const bool embeddedNul = std::memchr(data, 0, size) != nullptr;
  Check((error != nullptr) == embeddedNul);
  if (error != nullptr) return 0;
  CheckList(list);

  qv::WriteMasterList(platform, path.c_str(), list);
  qv::MasterList loaded;
  Check(qv::LoadMasterList(platform, path.c_str(), &loaded) == nullptr);
  CheckList(loaded);
  Check(loaded.count == list.count);

  built = *builtIn;
  const qv::MasterList before = built;
  const int r = qv::MergeMasterLists(list, &built);
  Check(r >= -1 && r <= 1);
  CheckList(built);
  if (r < 0) Check(std::memcmp(&before, &built, sizeof built) == 0);
  // Into itself, with versions in use that a full table must keep.
  qv::VersionsInUse inUse;
  inUse.Add('A', 'W', 1);
  inUse.Add('C', 'W', 1034);
  const qv::MasterList self = list;
  qv::MergeMasterLists(loaded, &list, inUse);
  CheckList(list);
  for (const qv::VersionsInUse::Use& use : inUse.uses) {
    for (std::int32_t e = 0; e < self.count && use.version > 0; ++e) {
      const qv::ModuleTable& held = self.entries[e].tables[use.table];
      for (std::int32_t i = 0; i < held.count; ++i)
        if (held.records[i].version == use.version)
          Check(qv::FindModuleRecord(list, use.table == 0 ? 'C' : 'A', 'W', use.version) != nullptr);
    }
  }
  Check(platform.LookupCount() == 0 && platform.StartedLookups() == 0);
  return 0;
}
