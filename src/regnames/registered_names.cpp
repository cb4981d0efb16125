#include "regnames/registered_names.h"

#include <cstring>

#include "regnames/names_file.h"

#include "console/console.h"
#include "host/client.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "support/fixed_text.h"
#include "support/safe_file.h"
#include "support/seeded_md5.h"
#include "support/text_utils.h"

namespace qv {

namespace {

constexpr std::size_t kFieldMax = sizeof(RegisteredName::match) - 1;  // 32
constexpr std::size_t kReportMax = 1024;
constexpr char kLegacyFile[] = "regname1.dat";

using Path = FixedText<SafeFile::kPathMax + 1>;

enum class LoadResult { kNoFile, kRead, kWrongKey, kNoHeader, kNoMemory };

// A text with the blanks and tabs at both ends left out, without touching the caller's text.
struct Trimmed {
  explicit Trimmed(const char* text) {
    start = text != nullptr ? text : "";
    while (*start == ' ' || *start == '\t') ++start;
    length = std::strlen(start);
    while (length > 0 && (start[length - 1] == ' ' || start[length - 1] == '\t')) --length;
  }
  int Width() const {
    return length > ConsoleState::kMessageMax ? static_cast<int>(ConsoleState::kMessageMax) : static_cast<int>(length);
  }
  const char* start;
  std::size_t length;
};

const char* KindWord(std::uint8_t kind) { return kind == 1 ? "Full" : "Partial"; }

void CopyCut(char* field, const Trimmed& text) {
  const std::size_t n = text.length < kFieldMax ? text.length : kFieldMax;
  std::memcpy(field, text.start, n);
  field[n] = '\0';
}

// The password is shown as one asterisk per character, here and in the client log.
void PrintInvalid(Client& client, GameContext* context, const Trimmed& match, const Trimmed& password) {
  FixedText<ConsoleState::kMessageMax + 1> stars;
  for (std::size_t i = 0; i < password.length && i < stars.kMaxLength; ++i) stars.AppendChar('*');
  ConsoleMessage(client, context, 0, "Invalid / Blank Match Text (%.*s) and/or Password (%s)", match.Width(),
                 match.start, stars.c_str());
}

// An entry of the file, handed to AddRegName without saving. A match and a password without
// their kind word are still the player's entry (a Partial one); a match alone is refused with the
// invalid message.
struct EntryTarget {
  Client& client;
  GameContext* context;
};
void AddFileEntry(void* target, const char* match, const char* password, const char* kindWord) {
  auto* t = static_cast<EntryTarget*>(target);
  AddRegName(t->client, t->context, match, password, kindWord, false);
}

// Reads the file at path with key. Only a replacing load that leaves the list as the file has
// it (read, or there was nothing to read) marks the list loaded; after any other replacing load
// the list is empty and a later save first tries to read the file again.
LoadResult LoadWithKey(Client& client, GameContext* context, const char* path, bool replace, const char* key,
                       bool quiet) {
  RegNameState& state = client.regnames;
  const Path target(path);
  if (replace) {
    state.list.Clear();
    state.loaded = false;
  }
  FileContents file(client.platform);
  const FileContents::Result read = file.Read(target.c_str());
  if (read == FileContents::kNoMemory) return LoadResult::kNoMemory;
  if (read == FileContents::kNotFound || file.Size() < 1) {
    if (replace) state.loaded = true;
    return LoadResult::kNoFile;
  }
  char* entries = nullptr;
  switch (OpenNamesFile(file.Data(), file.Size(), key, &entries)) {
    case NamesFileCheck::kWrongKey:
      if (!quiet) ConsoleMessage(client, context, 0, "Cannot load %s - Invalid RegNamePw", target.c_str());
      return LoadResult::kWrongKey;
    case NamesFileCheck::kNoHeader:
      if (!quiet) ConsoleMessage(client, context, 0, "Cannot load %s - Header Missing", target.c_str());
      return LoadResult::kNoHeader;
    case NamesFileCheck::kEntries:
      break;
  }
  EntryTarget adder{client, context};
  ForEachNamesFileEntry(entries, AddFileEntry, &adder);
  if (replace) state.loaded = true;
  return LoadResult::kRead;
}

// Writes the list to path with the current key; true when the file now holds it.
bool WriteRegNames(Client& client, GameContext* context, const char* path) {
  const Path target(path);
  SafeFile file(client.platform);
  const bool open = file.Create(target.c_str(), true);
  NamesFileWriter writer(file, client.settings.regNamePw.c_str());
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < client.regnames.list.Count(); ++i) {
    const RegisteredName* entry = client.regnames.list.At(i);
    if (entry->match[0] == '\0') continue;
    writer.WriteEntry(entry->match, entry->password, entry->kind);
    ++count;
  }
  const bool written = open && file.Commit();
  ConsoleMessage(client, context, 0, "%d Registered Name Record%s written to %s", static_cast<int>(count),
                 count == 1 ? "" : "s", target.c_str());
  ReportRegNames(client, context);
  return written;
}

// Before the list is first shown or saved: read the file it is saved to, so that the slots shown,
// added to and deleted are the file's, and a change made before the list was loaded does not
// write an empty or partial list over it. False when the file is there but cannot be read with
// key (its message has been shown): nothing may be saved over it.
bool ReadIfNotYet(Client& client, GameContext* context, const char* key) {
  if (client.regnames.loaded) return true;
  LoadWithKey(client, context, Path(HomeFile(client, client.settings.regNameFn.c_str())).c_str(), true, key, false);
  return client.regnames.loaded;
}

void SaveToSettingFile(Client& client, GameContext* context) {
  SaveRegNames(client, context, HomeFile(client, client.settings.regNameFn.c_str()));
}

}  // namespace

void AddRegName(Client& client, GameContext* context, const char* match, const char* password, const char* kindWord,
                bool save) {
  const Trimmed m(match);
  const Trimmed p(password);
  if (m.length == 0 || p.length == 0) {
    PrintInvalid(client, context, m, p);
    return;
  }
  if (save && !ReadIfNotYet(client, context, client.settings.regNamePw.c_str())) return;
  RegisteredName entry;
  std::memset(&entry, 0, sizeof entry);
  CopyCut(entry.match, m);
  CopyCut(entry.password, p);
  CopyText(entry.digest, sizeof entry.digest,
           HexDigest(entry.password, static_cast<std::uint32_t>(std::strlen(entry.password)), kRegisteredNameSeed));
  entry.kind = EqualNoCase(kindWord, "Full") ? 1 : 2;
  if (client.regnames.list.Append(entry) == 0) {
    ConsoleMessage(client, context, 0, "Error: could not add Registered Name Record");
    return;
  }
  if (save) {
    SaveToSettingFile(client, context);
  } else {
    ConsoleMessage(client, context, 0, "Added Registered Name Record: %.*s", m.Width(), m.start);
  }
}

void DeleteRegName(Client& client, GameContext* context, std::int32_t slot) {
  if (!ReadIfNotYet(client, context, client.settings.regNamePw.c_str())) return;
  // The range first: any 32-bit number may come from the console.
  const bool inRange = slot >= 1 && slot <= client.regnames.list.Count();
  RegisteredName* entry = inRange ? client.regnames.list.At(slot - 1) : nullptr;
  if (entry == nullptr) {
    ConsoleMessage(client, context, 0, "Invalid Slot # Specified");
    return;
  }
  ConsoleMessage(client, context, 0, "Deleting Registered Name \"%s\"", entry->match);
  std::memset(entry, 0, sizeof *entry);
  SaveToSettingFile(client, context);
}

void ListRegNames(Client& client, GameContext* context) {
  ReadIfNotYet(client, context, client.settings.regNamePw.c_str());
  const std::int32_t count = client.regnames.list.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    const RegisteredName* entry = client.regnames.list.At(i);
    if (entry->match[0] != '\0') {
      ConsoleMessage(client, context, 0, "%-3d: \"%s\" %s", static_cast<int>(i + 1), entry->match,
                     KindWord(entry->kind));
    } else {
      ConsoleMessage(client, context, 0, "%-3d: Deleted", static_cast<int>(i + 1));
    }
  }
  ConsoleMessage(client, context, 0, "End of Registered Name List (%d Record%s)", static_cast<int>(count),
                 count == 1 ? "" : "s");
}

void SaveRegNames(Client& client, GameContext* context, const char* path) { WriteRegNames(client, context, path); }

void LoadRegNames(Client& client, GameContext* context, const char* path, bool replace) {
  LoadWithKey(client, context, path, replace, client.settings.regNamePw.c_str(), false);
}

void ReportRegNames(Client& client, GameContext* context) {
  FixedText<kReportMax> report("R");
  int entries = 0;
  for (std::int32_t i = 0; i < client.regnames.list.Count(); ++i) {
    const RegisteredName* entry = client.regnames.list.At(i);
    if (entry->match[0] == '\0') continue;
    FixedText<128> part;
    part.Format("\"%s\" \"%s\" %d ", entry->match, entry->digest, static_cast<int>(entry->kind));
    if (report.Length() + part.Length() >= kReportMax) continue;
    report.Append(part.c_str());
    ++entries;
  }
  if (entries > 0) SendTextToServer(client, context, report.c_str());
}

void ReloadRegNamesForServer(Client& client, GameContext* context) {
  const Path current(HomeFile(client, client.settings.regNameFn.c_str()));
  LoadRegNames(client, context, current.c_str(), true);

  const Path legacy(HomeFile(client, kLegacyFile));
  std::FILE* probe = client.platform.OpenFile(legacy.c_str(), "rb");
  if (probe == nullptr) return;
  std::fclose(probe);
  // The legacy file is only taken over (and removed) once both lists are safely in one file.
  if (!client.regnames.loaded) return;
  const LoadResult result =
      LoadWithKey(client, context, legacy.c_str(), false, client.settings.regNamePw.c_str(), false);
  if (result != LoadResult::kRead && result != LoadResult::kNoFile) return;
  if (WriteRegNames(client, context, current.c_str())) client.platform.RemoveFile(legacy.c_str());
}

void RegNameFileSettingTaken(Client& client, GameContext* context) {
  LoadRegNames(client, context, HomeFile(client, client.settings.regNameFn.c_str()), true);
}

void RegNameKeySettingTaken(Client& client, GameContext* context, const char* previousKey) {
  if (!client.regnames.loaded) {
    // The file was written with the key in force before this line, or (when the player sets the
    // same key in every session) already with the new one.
    const char* key = client.settings.regNamePw.c_str();
    const Path path(HomeFile(client, client.settings.regNameFn.c_str()));
    const bool another = previousKey != nullptr && std::strcmp(previousKey, key) != 0;
    if (another) LoadWithKey(client, context, path.c_str(), true, previousKey, true);
    if (!client.regnames.loaded) LoadWithKey(client, context, path.c_str(), true, key, false);
    if (!client.regnames.loaded) return;
  }
  SaveToSettingFile(client, context);
}

}  // namespace qv
