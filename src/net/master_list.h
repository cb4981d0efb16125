// The master list: up to four master servers with their mirrors and, for each, the module
// versions it publishes (size and two MD5 digests per kind, platform and version). It is the root
// of the client's trust in code: module installation looks its records up, and updates may only
// add to it, never alter a record already held. Held in memory by the master link; stored in the
// generated text file "qvcl.db"; parsed from that file, from '1' packets, from master transfers
// and from the update file.
//
// Everything here is fixed-size: a list is 4 entries of 9 tables of 8 records, so parsing any
// text can fill it but never grow it. Texts are cut silently at their stated maxima.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

class Platform;

inline constexpr std::int32_t kMaxMasters = 4;
inline constexpr std::int32_t kMaxMirrors = 3;
inline constexpr std::int32_t kMaxModuleRecords = 8;
inline constexpr std::int32_t kModuleTableCount = 9;
inline constexpr std::size_t kMasterHostSize = 128;  // 127 characters and the NUL
inline constexpr std::size_t kDigestTextSize = 33;   // 32 hexadecimal digits and the NUL
inline constexpr std::int32_t kBuiltInMasterPort = 24305;

// An entry's main block: number = slot, port, requestCount. A mirror block: number = its port,
// port and requestCount 0.
struct AddressBlock {
  std::int32_t number;
  std::int32_t port;
  std::int32_t requestCount;
  char host[kMasterHostSize];  // as read from the list, upper-cased
  // Main block: dotted IPv4 once known ("127.0.0.1" for a host without a dot), empty until the
  // master contact has looked the host up, the host itself when that failed. Mirror block: the
  // host itself, or "127.0.0.1" for a host without a dot (mirrors are never looked up).
  char address[kMasterHostSize];
};

// A record counts only when both digests are exactly 32 hexadecimal digits.
struct ModuleRecord {
  std::int32_t version;
  std::uint32_t size;
  char digestA[kDigestTextSize];  // MD5 of the unpacked module
  char digestB[kDigestTextSize];  // MD5 of the unpacked module without its first byte
};

// Records 0 to count - 1 are the counted ones; one past them may hold a parsed record whose
// digests were invalid (never counted, never written).
struct ModuleTable {
  std::int32_t count;
  ModuleRecord records[kMaxModuleRecords];
};

// tables: client ('C') W, L, M; kind 'S' W, L, M; agent ('A') W, L, M — see ModuleTableIndex.
struct MasterEntry {
  AddressBlock main;
  ModuleTable tables[kModuleTableCount];
  std::int32_t mirrorCount;
  AddressBlock mirrors[kMaxMirrors];
};

// Slot numbers: 0 hands the game a command instead of a contact; 1 is never contacted.
struct MasterList {
  MasterEntry entries[kMaxMasters];
  std::int32_t count;  // 0 to 4, entries in creation order
};

// The table of a kind ('A', 'C', 'S') and platform ('W', 'L', 'M'), upper case; -1 for others.
int ModuleTableIndex(char kind, char platform);
// Exactly 32 hexadecimal digits.
bool DigestIsValid(const char* digest);

// The module record of a version: the first entry in list order whose table of kind and
// platform holds that version (among its counted records). Null when no entry publishes it.
const ModuleRecord* FindModuleRecord(const MasterList& list, char kind, char platform, std::int32_t version);

// Parses the text of a list into list, upper-casing text in place. REQUIRES: size is the text's
// length + 1; otherwise (an embedded NUL) the result is "ERROR: Corrupted Data Buffer" and the
// list is untouched. Never looks a name up: hosts are kept as text. Null on success.
const char* ParseMasterList(char* text, std::size_t size, MasterList* list);

// Writes the "qvcl.db" layout through a safe save (temporary file, then rename): a failed write
// leaves the old file as it was. Does nothing when the file cannot be created.
void WriteMasterList(Platform& platform, const char* path, const MasterList& list);

// Reads and parses the file (no look-ups). Null on success, else "File Not Found", "Memory
// Allocation Error" or the parser's error text.
const char* LoadMasterList(Platform& platform, const char* path, MasterList* list);

// The built-in list (slots 2 to 5: qvmaster1 to qvmaster4, port 24305, no requests; hosts
// without a dot, so 127.0.0.1 without a lookup), then the file at path: a file that loads
// replaces the built-in list and is not rewritten; otherwise the list in memory is written to
// path. No look-ups: the master contact resolves a host when it needs the address.
void InitMasterList(Platform& platform, const char* path, MasterList* list);

// True when the block's address is a dotted address already (three groups of digits, each
// followed by '.'): the master contact needs no look-up for it.
bool MasterAddressKnown(const AddressBlock& block);

// Module versions the client relies on at the moment, by table: the client's own version, the
// agent it runs, the versions the current server's hello requires. A merge never gives up their
// records to make room, and they count as known versions for the bound on new ones.
struct VersionsInUse {
  static constexpr int kMax = 8;
  struct Use {
    int table;
    std::int32_t version;
  };
  Use uses[kMax] = {};
  int count = 0;

  // Versions of 0 or less (none known) and a full set are ignored.
  void Add(char kind, char platform, std::int32_t version);
  bool Holds(int table, std::int32_t version) const;
};

// How far a new record's version may lie above the highest version of its table that the client
// knows (held by any entry, or in use): a published version beyond it is refused as a
// discrepancy, so a forged list cannot claim the versions a master will publish next. A table
// with no known version has no bound.
inline constexpr std::int32_t kMaxVersionLead = 100;

// Merging never alters a held record: 1 when the list changed, 0 when not, -1 when the update
// contradicts a held record, when it publishes a version beyond the bound above, or when a full
// table could make room only by giving up a version in use (a security discrepancy): the whole
// update is then refused and the list stays exactly as it was, even when entries before the
// refused one would have applied. No look-ups: appended entries come with their hosts as text.
int MergeMasterLists(const MasterList& update, MasterList* list, const VersionsInUse& inUse = VersionsInUse{});
int MergeEntry(const MasterEntry& update, MasterList* list, bool apply, const VersionsInUse& inUse = VersionsInUse{});
// 1 new (added when applying; a full table gives up its lowest version that is not in use), 0
// held unchanged, -1 held with another size or digest, kMergeNoRoom when the table is full of
// versions in use. tableIndex is the table's ModuleTableIndex.
inline constexpr int kMergeNoRoom = -2;
int MergeRecord(const ModuleRecord& record, ModuleTable* table, bool apply, int tableIndex = -1,
                const VersionsInUse& inUse = VersionsInUse{});
// 1 when the mirror is new to an entry with fewer than 2 mirrors (added when applying), else 0.
int MergeMirror(const AddressBlock& mirror, MasterEntry* entry, bool apply);

}  // namespace qv
