#include "net/master_list.h"

#include <cstring>

#include "platform/platform.h"
#include "support/arg_vector.h"
#include "support/fixed_text.h"
#include "support/safe_file.h"
#include "support/scrambled_text.h"
#include "support/seeded_md5.h"
#include "support/text_utils.h"

namespace qv {

namespace {

// The master names stay out of the binary's readable texts like the client's other protocol texts.
constexpr auto kBuiltInMasterList = QV_SCRAMBLED(
    "<p> S 2 qvmaster1 24305 0\r\n"
    "<p> S 3 qvmaster2 24305 0\r\n"
    "<p> S 4 qvmaster3 24305 0\r\n"
    "<p> S 5 qvmaster4 24305 0\r\n");

constexpr char kKinds[] = {'C', 'S', 'A'};
constexpr char kPlatforms[] = {'W', 'L', 'M'};

// The file lists tables agent, client, S; each W, L, M.
constexpr int kWriteOrder[kModuleTableCount] = {6, 7, 8, 0, 1, 2, 3, 4, 5};
// Updates are offered agent, client, S; each L, M, W.
constexpr int kMergeOrder[kModuleTableCount] = {7, 8, 6, 1, 2, 0, 4, 5, 3};

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Hexadecimal digits of either case up to the first other character, wrapping at 32 bits.
std::uint32_t HexNumber(const char* text) {
  std::uint32_t value = 0;
  if (text == nullptr) return 0;
  for (int digit = HexDigitValue(*text); digit >= 0; digit = HexDigitValue(*++text)) {
    value = value * 16u + static_cast<std::uint32_t>(digit);
  }
  return value;
}

bool HasDot(const char* text) { return std::strchr(text, '.') != nullptr; }

void SetLoopback(char* address) { CopyText(address, kMasterHostSize, "127.0.0.1"); }

// Three groups of decimal digits, each followed by '.': already a dotted address.
bool StartsDotted(const char* address) {
  const char* p = address;
  for (int group = 0; group < 3; ++group) {
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p != '.') return false;
    ++p;
  }
  return true;
}

MasterEntry* FindSlot(MasterList* list, std::int32_t slot) {
  for (std::int32_t i = 0; i < list->count; ++i)
    if (list->entries[i].main.number == slot) return &list->entries[i];
  return nullptr;
}

bool TableHolds(const ModuleTable& table, std::int32_t version) {
  for (std::int32_t i = 0; i < table.count; ++i)
    if (table.records[i].version == version) return true;
  return false;
}

// One record of the text (after its "<P>"), already tokenized.
void ParseRecord(const ArgVector& args, MasterList* list, MasterEntry** current) {
  const char* first = args.Arg(0);
  if (first == nullptr) return;
  switch (first[0]) {
    case 'S': {
      const std::int32_t slot = ReadDecimal(args.Arg(1));
      if (MasterEntry* held = FindSlot(list, slot)) {
        *current = held;
        return;
      }
      if (list->count >= kMaxMasters) {
        *current = nullptr;
        return;
      }
      MasterEntry& entry = list->entries[list->count];
      std::memset(&entry, 0, sizeof entry);
      entry.main.number = slot;
      if (slot != 0) {
        CopyText(entry.main.host, kMasterHostSize, args.Arg(2));
        if (!HasDot(entry.main.host)) SetLoopback(entry.main.address);
        entry.main.port = ReadDecimal(args.Arg(3));
        entry.main.requestCount = ReadDecimal(args.Arg(4));
      }
      ++list->count;
      *current = &entry;
      return;
    }
    case 'M': {
      MasterEntry* entry = *current;
      if (entry == nullptr || entry->mirrorCount >= kMaxMirrors) return;
      AddressBlock& mirror = entry->mirrors[entry->mirrorCount];
      std::memset(&mirror, 0, sizeof mirror);
      CopyText(mirror.host, kMasterHostSize, args.Arg(1));
      // Mirrors are kept and written back, never contacted: their hosts are not looked up.
      if (HasDot(mirror.host)) {
        CopyText(mirror.address, kMasterHostSize, mirror.host);
      } else {
        SetLoopback(mirror.address);
      }
      mirror.number = ReadDecimal(args.Arg(2));
      ++entry->mirrorCount;
      return;
    }
    case 'F': {
      MasterEntry* entry = *current;
      if (entry == nullptr || args.Arg(1) == nullptr || args.Arg(2) == nullptr) return;
      const int index = ModuleTableIndex(args.Arg(1)[0], args.Arg(2)[0]);
      if (index < 0) return;
      ModuleTable& table = entry->tables[index];
      const std::int32_t version = ReadDecimal(args.Arg(3));
      if (table.count >= kMaxModuleRecords || TableHolds(table, version)) return;
      ModuleRecord& record = table.records[table.count];
      std::memset(&record, 0, sizeof record);
      record.version = version;
      record.size = HexNumber(args.Arg(4));
      CopyText(record.digestA, kDigestTextSize, args.Arg(5));
      CopyText(record.digestB, kDigestTextSize, args.Arg(6));
      if (DigestIsValid(record.digestA) && DigestIsValid(record.digestB)) ++table.count;
      return;
    }
    default:
      return;
  }
}

}  // namespace

int ModuleTableIndex(char kind, char platform) {
  int k = -1;
  int p = -1;
  for (int i = 0; i < 3; ++i) {
    if (kKinds[i] == kind) k = i;
    if (kPlatforms[i] == platform) p = i;
  }
  return (k < 0 || p < 0) ? -1 : k * 3 + p;
}

bool DigestIsValid(const char* digest) {
  if (digest == nullptr) return false;
  for (int i = 0; i < 32; ++i)
    if (HexDigitValue(digest[i]) < 0) return false;
  return digest[32] == '\0';
}

const ModuleRecord* FindModuleRecord(const MasterList& list, char kind, char platform, std::int32_t version) {
  const int index = ModuleTableIndex(kind, platform);
  if (index < 0) return nullptr;
  for (std::int32_t e = 0; e < list.count && e < kMaxMasters; ++e) {
    const ModuleTable& table = list.entries[e].tables[index];
    for (std::int32_t i = 0; i < table.count && i < kMaxModuleRecords; ++i)
      if (table.records[i].version == version) return &table.records[i];
  }
  return nullptr;
}

const char* ParseMasterList(char* text, std::size_t size, MasterList* list) {
  if (text == nullptr || size == 0 || std::strlen(text) != size - 1) return "ERROR: Corrupted Data Buffer";
  for (char* p = text; *p != '\0'; ++p) *p = UpperAscii(*p);
  list->count = 0;
  for (MasterEntry& entry : list->entries) entry.mirrorCount = 0;
  MasterEntry* current = nullptr;

  char* marker = std::strstr(text, "<P>");
  while (marker != nullptr) {
    char* record = marker + 3;
    char* next = std::strstr(record, "<P>");
    if (next != nullptr) {
      // The record ends where the next marker begins; its line end goes with it.
      *next = '\0';
      char* end = next;
      while (end > record && (end[-1] == '\r' || end[-1] == '\n')) *--end = '\0';
    }
    while (*record == ' ' || *record == '\t') ++record;
    {
      ArgVector args(record, true);
      ParseRecord(args, list, &current);
    }
    if (next == nullptr) break;
    *next = '<';  // the text stays whole for the search of the next marker
    marker = next;
  }
  return nullptr;
}

void WriteMasterList(Platform& platform, const char* path, const MasterList& list) {
  SafeFile file(platform);
  if (!file.Create(path, false)) return;
  file.Printf("\r\nTHIS IS A GENERATED FILE - ** DO NOT EDIT **\r\n\r\n");
  for (std::int32_t e = 0; e < list.count && e < kMaxMasters; ++e) {
    const MasterEntry& entry = list.entries[e];
    file.Printf("<p> S %d %s %d %d\r\n", entry.main.number, entry.main.host, entry.main.port, entry.main.requestCount);
    for (std::int32_t m = 0; m < entry.mirrorCount && m < kMaxMirrors; ++m)
      file.Printf("<p> M %s %u\r\n", entry.mirrors[m].host, static_cast<unsigned>(entry.mirrors[m].number));
    for (const int index : kWriteOrder) {
      const ModuleTable& table = entry.tables[index];
      for (std::int32_t i = 0; i < table.count && i < kMaxModuleRecords; ++i) {
        const ModuleRecord& record = table.records[i];
        if (!DigestIsValid(record.digestA) || !DigestIsValid(record.digestB)) continue;
        file.Printf("<p> F %c %c %d %X %s %s\r\n", kKinds[index / 3], kPlatforms[index % 3], record.version,
                    static_cast<unsigned>(record.size), record.digestA, record.digestB);
      }
    }
  }
  file.Commit();
}

const char* LoadMasterList(Platform& platform, const char* path, MasterList* list) {
  FileContents contents(platform);
  switch (contents.Read(path)) {
    case FileContents::kNotFound:
      return "File Not Found";
    case FileContents::kNoMemory:
      return "Memory Allocation Error";
    case FileContents::kRead:
      break;
  }
  const char* error = ParseMasterList(contents.Data(), contents.Size() + 1, list);
  contents.Release();
  return error;
}

void InitMasterList(Platform& platform, const char* path, MasterList* list) {
  list->count = 0;
  PlainText builtIn(kBuiltInMasterList);
  char text[kBuiltInMasterList.kSize];
  std::memcpy(text, builtIn.c_str(), sizeof text);
  ParseMasterList(text, sizeof text, list);
  if (LoadMasterList(platform, path, list) != nullptr) WriteMasterList(platform, path, *list);
}

void VersionsInUse::Add(char kind, char platform, std::int32_t version) {
  const int table = ModuleTableIndex(kind, platform);
  if (table < 0 || version <= 0 || count >= kMax || Holds(table, version)) return;
  uses[count++] = Use{table, version};
}

bool VersionsInUse::Holds(int table, std::int32_t version) const {
  for (int i = 0; i < count; ++i)
    if (uses[i].table == table && uses[i].version == version) return true;
  return false;
}

bool MasterAddressKnown(const AddressBlock& block) { return StartsDotted(block.address); }

int MergeRecord(const ModuleRecord& record, ModuleTable* table, bool apply, int tableIndex,
                const VersionsInUse& inUse) {
  // The record to give up when the table is full: its lowest version that is not in use.
  std::int32_t lowest = -1;
  for (std::int32_t i = 0; i < table->count && i < kMaxModuleRecords; ++i) {
    const ModuleRecord& held = table->records[i];
    if (held.version == record.version) {
      if (held.size != record.size || !EqualNoCase(held.digestA, record.digestA) ||
          !EqualNoCase(held.digestB, record.digestB))
        return -1;
      return 0;
    }
    if (inUse.Holds(tableIndex, held.version)) continue;
    if (lowest < 0 || held.version < table->records[lowest].version) lowest = i;
  }
  if (table->count >= kMaxModuleRecords && lowest < 0) return kMergeNoRoom;
  if (!apply) return 1;
  if (table->count < kMaxModuleRecords) {
    table->records[table->count++] = record;
  } else {
    table->records[lowest] = record;
  }
  return 1;
}

int MergeMirror(const AddressBlock& mirror, MasterEntry* entry, bool apply) {
  if (entry->mirrorCount >= 2) return 0;
  for (std::int32_t i = 0; i < entry->mirrorCount; ++i)
    if (std::strcmp(entry->mirrors[i].address, mirror.address) == 0) return 0;
  if (apply) entry->mirrors[entry->mirrorCount++] = mirror;
  return 1;
}

int MergeEntry(const MasterEntry& update, MasterList* list, bool apply, const VersionsInUse& inUse) {
  bool found = false;
  bool changed = false;
  bool discrepancy = false;
  for (std::int32_t e = 0; e < list->count && e < kMaxMasters && !discrepancy; ++e) {
    MasterEntry& held = list->entries[e];
    const bool matching = held.main.number == update.main.number;
    if (matching) {
      found = true;
    } else if (apply) {
      continue;
    }
    // Every entry is checked for contradictions, but only the matching one can change: the
    // applying pass touches no other, so their differences are no change.
    if (held.main.requestCount > 0 && matching) {
      if (apply) held.main.requestCount = 0;  // the check pass only notes it
      changed = true;
    }
    for (const int index : kMergeOrder) {
      const ModuleTable& offered = update.tables[index];
      for (std::int32_t i = 0; i < offered.count && i < kMaxModuleRecords; ++i) {
        const int r = MergeRecord(offered.records[i], &held.tables[index], apply, index, inUse);
        if (r == 0) continue;
        if (r > 0 && matching) changed = true;
        // A table of another entry that has no room is no concern: only the matching one grows.
        if (r == -1 || (r == kMergeNoRoom && matching)) discrepancy = true;
        break;
      }
      if (discrepancy) break;
    }
    if (discrepancy) break;
    if (matching)
      for (std::int32_t m = 0; m < update.mirrorCount && m < kMaxMirrors; ++m)
        MergeMirror(update.mirrors[m], &held, apply);
  }
  if (discrepancy) return -1;
  if (found || list->count >= kMaxMasters) return changed ? 1 : 0;
  if (apply) list->entries[list->count++] = update;
  return 1;
}

namespace {

// The highest version of the table that the client knows: held by any entry, or in use. False
// when it knows none.
bool HighestKnownVersion(const MasterList& list, const VersionsInUse& inUse, int table, std::int32_t* highest) {
  bool known = false;
  for (std::int32_t e = 0; e < list.count && e < kMaxMasters; ++e) {
    const ModuleTable& held = list.entries[e].tables[table];
    for (std::int32_t i = 0; i < held.count && i < kMaxModuleRecords; ++i) {
      if (!known || held.records[i].version > *highest) *highest = held.records[i].version;
      known = true;
    }
  }
  for (int i = 0; i < inUse.count; ++i) {
    if (inUse.uses[i].table != table) continue;
    if (!known || inUse.uses[i].version > *highest) *highest = inUse.uses[i].version;
    known = true;
  }
  return known;
}

// True when every version the update publishes lies within the lead of what the list knows.
bool WithinVersionLead(const MasterList& update, const MasterList& list, const VersionsInUse& inUse) {
  for (int table = 0; table < kModuleTableCount; ++table) {
    std::int32_t highest = 0;
    if (!HighestKnownVersion(list, inUse, table, &highest)) continue;
    const std::int64_t bound = std::int64_t{highest} + kMaxVersionLead;
    for (std::int32_t e = 0; e < update.count && e < kMaxMasters; ++e) {
      const ModuleTable& offered = update.entries[e].tables[table];
      for (std::int32_t i = 0; i < offered.count && i < kMaxModuleRecords; ++i)
        if (offered.records[i].version > bound) return false;
    }
  }
  return true;
}

}  // namespace

int MergeMasterLists(const MasterList& update, MasterList* list, const VersionsInUse& inUse) {
  if (!WithinVersionLead(update, *list, inUse)) return -1;
  // Worked on a copy: an entry applied before a later one turns out to contradict a held record
  // must not stay, since a discrepancy refuses the whole update.
  MasterList work = *list;
  int changed = 0;
  for (std::int32_t e = 0; e < update.count && e < kMaxMasters; ++e) {
    const int r = MergeEntry(update.entries[e], &work, false, inUse);
    if (r < 0) return -1;
    if (r > 0) {
      changed = 1;
      MergeEntry(update.entries[e], &work, true, inUse);
    }
  }
  *list = work;
  return changed;
}

}  // namespace qv
