// The player's registered names: match texts with a password each, Full or Partial, kept in a
// table, stored in the qv_RegNameFn file (scrambled with qv_RegNamePw when one is set; the
// format is names_file.h's) and reported to the server as names, kinds and keyed digests of the
// passwords.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"
#include "support/record_array.h"

namespace qv {

struct Client;

struct RegisteredName {
  char match[33];  // empty in a deleted slot
  char password[33];
  char digest[33];    // SeededMD5 of the password with the registered-name seed, upper-case hex
  std::uint8_t kind;  // 1 Full, 2 Partial, 0 deleted
};

struct RegNameState {
  explicit RegNameState(Allocator& allocator) : list(allocator) {}
  TypedRecordArray<RegisteredName> list;
  // Whether the list has been read from its file in this process; a save before that would
  // write an empty or partial list over the player's file, and a slot shown before that would
  // not be the file's.
  bool loaded = false;
};

void AddRegName(Client& client, GameContext* context, const char* match, const char* password, const char* kindWord,
                bool save);
void DeleteRegName(Client& client, GameContext* context, std::int32_t slot);
void ListRegNames(Client& client, GameContext* context);
void SaveRegNames(Client& client, GameContext* context, const char* path);
void LoadRegNames(Client& client, GameContext* context, const char* path, bool replace);
void ReportRegNames(Client& client, GameContext* context);

// Server change: reload from the qv_RegNameFn file, then take over a legacy "regname1.dat".
void ReloadRegNamesForServer(Client& client, GameContext* context);
// After a qv_RegNameFn line (shown or changed): reload from the file it names.
void RegNameFileSettingTaken(Client& client, GameContext* context);
// After a qv_RegNamePw line: rewrite the file with the new key. previousKey is the key that was
// in force before the line, for reading the file first if it has not been read yet.
void RegNameKeySettingTaken(Client& client, GameContext* context, const char* previousKey);

}  // namespace qv
