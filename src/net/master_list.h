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
  char host[kMasterHostSize];     // as read from the list, upper-cased
  char address[kMasterHostSize];  // dotted IPv4, "127.0.0.1", or the host when resolution failed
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
// list is untouched. Mirror hosts with a dot are resolved at once. Null on success.
const char* ParseMasterList(Platform& platform, char* text, std::size_t size, MasterList* list);

// Writes the "qvcl.db" layout through a safe save (temporary file, then rename): a failed write
// leaves the old file as it was. Does nothing when the file cannot be created.
void WriteMasterList(Platform& platform, const char* path, const MasterList& list);

// Reads and parses the file, then resolves the main addresses. Null on success, else
// "File Not Found", "Memory Allocation Error" or the parser's error text.
const char* LoadMasterList(Platform& platform, const char* path, MasterList* list);

// The built-in list (slots 2 to 5: qvmaster1 to qvmaster4, port 24305, no requests; hosts
// without a dot, so 127.0.0.1 without a lookup), then the file at path: a file that loads replaces the built-in list and is
// not rewritten; otherwise the list in memory is written to path.
void InitMasterList(Platform& platform, const char* path, MasterList* list);

// Resolves the main address of every entry that does not hold a dotted address yet. Hosts
// without a dot were given 127.0.0.1 when parsed, so only hosts with a dot reach the resolver.
void ResolveMasterAddresses(Platform& platform, MasterList* list);

// Merging never alters a held record: 1 when the list changed, 0 when not, -1 when the update
// contradicts a held record (a security discrepancy): the whole update is then refused and the
// list stays exactly as it was, even when entries before the contradicting one would have applied.
int MergeMasterLists(Platform& platform, const MasterList& update, MasterList* list);
int MergeEntry(Platform& platform, const MasterEntry& update, MasterList* list, bool apply);
// 1 new (added when applying; a full table gives up its lowest version), 0 held unchanged, -1
// held with another size or digest.
int MergeRecord(const ModuleRecord& record, ModuleTable* table, bool apply);
// 1 when the mirror is new to an entry with fewer than 2 mirrors (added when applying), else 0.
int MergeMirror(const AddressBlock& mirror, MasterEntry* entry, bool apply);

}  // namespace qv
