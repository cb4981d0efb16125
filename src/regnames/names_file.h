// The registered-names file format: a header, then one line per entry,
// "\"match\" \"password\" Full|Partial\r\n". Without a key the header is the 14 bytes of
// kNamesFileHeader; with a key it is the key's MD5 digest in 32 upper-case hexadecimal digits,
// and every byte of the file, header included, is XOR-ed with the key's characters in turn from
// the file's first byte. The list (registered_names.h) decides what is written and read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/safe_file.h"

namespace qv {

// The header of a file written without a key.
inline constexpr char kNamesFileHeader[] = "QV_REGNAMES\r\n\x1A";
inline constexpr std::size_t kNamesFileHeaderSize = sizeof kNamesFileHeader - 1;  // 14
inline constexpr std::size_t kKeyedNamesFileHeaderSize = 32;

// XOR with the key's characters in turn; the position runs on across every call. An empty key
// leaves the bytes as they are.
class NamesFileScrambler {
 public:
  explicit NamesFileScrambler(const char* key);
  void Apply(char* bytes, std::size_t size);

 private:
  const char* key_;
  std::size_t length_;
  std::size_t position_ = 0;
};

// Writes one names file into a SafeFile: the header first, then the entries in order.
// REQUIRES: key outlives the writer.
class NamesFileWriter {
 public:
  NamesFileWriter(SafeFile& file, const char* key);
  // kind 1 is written as Full, any other as Partial.
  void WriteEntry(const char* match, const char* password, std::uint8_t kind);

 private:
  SafeFile& file_;
  NamesFileScrambler scrambler_;
};

enum class NamesFileCheck { kEntries, kWrongKey, kNoHeader };

// Descrambles text (size bytes, NUL after them) in place with key and checks its header. With
// kEntries, *entries points at the entry lines after the header.
NamesFileCheck OpenNamesFile(char* text, std::size_t size, const char* key, char** entries);

// Calls add with each entry of the entry lines, in order: the words taken three at a time
// (match, password, kind word), however many there are. An incomplete last entry is handed over
// with the missing words empty. Words are split as Tokenize does, in place (text is changed).
using NamesFileEntry = void (*)(void* context, const char* match, const char* password, const char* kindWord);
void ForEachNamesFileEntry(char* entries, NamesFileEntry add, void* context);

}  // namespace qv
