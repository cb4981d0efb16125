/*
 * Turns name entries into the bytes of a names file and back. The writer's constructor sends the
 * header, and WriteEntry then sends each line through the same scrambler, whose running position
 * picks the key character, so bytes must pass once and in file order. For reading, OpenNamesFile
 * descrambles the whole buffer from position zero and checks the header; on success its entries
 * pointer goes to ForEachNamesFileEntry, which cuts words in place for a callback.
 */
#include "regnames/names_file.h"

#include <cstring>

#include "support/arg_vector.h"
#include "support/fixed_text.h"
#include "support/seeded_md5.h"

namespace qv {

namespace {

const char* KeyDigest(const char* key) { return HexDigest(key, static_cast<std::uint32_t>(std::strlen(key)), 0); }

}  // namespace

NamesFileScrambler::NamesFileScrambler(const char* key) : key_(key), length_(std::strlen(key)) {}

void NamesFileScrambler::Apply(char* bytes, std::size_t size) {
  if (length_ == 0) return;
  // With a 3-character key, the 32 header bytes leave position_ at 32, so the first entry byte
  // takes key character 32 % 3 = 2.
  for (std::size_t i = 0; i < size; ++i, ++position_) {
    bytes[i] = static_cast<char>(bytes[i] ^ key_[position_ % length_]);
  }
}

NamesFileWriter::NamesFileWriter(SafeFile& file, const char* key) : file_(file), scrambler_(key) {
  char header[kKeyedNamesFileHeaderSize + 1];
  std::size_t size = kNamesFileHeaderSize;
  if (key[0] != '\0') {
    CopyText(header, sizeof header, KeyDigest(key));
    size = kKeyedNamesFileHeaderSize;
  } else {
    std::memcpy(header, kNamesFileHeader, kNamesFileHeaderSize);
  }
  scrambler_.Apply(header, size);
  file_.Write(header, size);
}

void NamesFileWriter::WriteEntry(const char* match, const char* password, std::uint8_t kind) {
  FixedText<128> line;
  line.Format("\"%s\" \"%s\" %s\r\n", match, password, kind == 1 ? "Full" : "Partial");
  scrambler_.Apply(line.data(), line.Length());
  file_.Write(line.c_str(), line.Length());
}

NamesFileCheck OpenNamesFile(char* text, std::size_t size, const char* key, char** entries) {
  if (key[0] != '\0') {
    NamesFileScrambler(key).Apply(text, size);
    // The size test comes first so that memcmp stays inside the text; a shorter file counts as a
    // wrong key.
    if (size < kKeyedNamesFileHeaderSize || std::memcmp(text, KeyDigest(key), kKeyedNamesFileHeaderSize) != 0)
      return NamesFileCheck::kWrongKey;
    *entries = text + kKeyedNamesFileHeaderSize;
    return NamesFileCheck::kEntries;
  }
  if (size < kNamesFileHeaderSize || std::memcmp(text, kNamesFileHeader, kNamesFileHeaderSize) != 0)
    return NamesFileCheck::kNoHeader;
  *entries = text + kNamesFileHeaderSize;
  return NamesFileCheck::kEntries;
}

// Tokenizing stops at 100 words, so the text is tokenized again from where the last whole
// entry ended until it is used up.
void ForEachNamesFileEntry(char* entries, NamesFileEntry add, void* context) {
  char* text = entries;
  while (text != nullptr && *text != '\0') {
    ArgVector args(text, true);
    const int count = args.Count();
    // A full batch of 100 words gives 99 here; word 100 is read again as the next batch's first.
    const int whole = count - count % 3;
    for (int i = 0; i < whole; i += 3) add(context, args.Arg(i), args.Arg(i + 1), args.Arg(i + 2));
    if (count < ArgVector::kMaxArgs) {
      // Four words in the last batch leave one over: a match with empty password and kind.
      if (whole < count) add(context, args.Arg(whole), whole + 1 < count ? args.Arg(whole + 1) : "", "");
      return;
    }
    // Past the last word taken and the character after it (a closing quote or separator).
    char* next = const_cast<char*>(args.Arg(whole - 1)) + args.Length(whole - 1);
    args.Restore();
    if (*next != '\0') ++next;
    text = next;
  }
}

}  // namespace qv
