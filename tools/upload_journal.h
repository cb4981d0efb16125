// UploadJournal: the files in which qvserver keeps the screenshot uploads still arriving, so that a
// qvserver started again after it was killed can take them up where they were. One file per
// upload, named for its session and tag, in the journal folder (the uploads folder's "open"): a
// header line "qvserver upload <tag> <size> <digest> <request> <name> <guid or ->", then one record per chunk
// as it came: its number and its length (two bytes each, big-endian) and its bytes. A chunk sent
// again is appended again and the later record counts; a record cut short (the program killed
// while writing it) and one that does not fit the header are left out when it is read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::tools {

struct JournalUpload {
  char tag = 0;
  std::uint32_t size = 0;
  std::string digest;
  long request = 0;
  std::string name;
  std::string guid;  // the player's, as its session knew it (letters and digits); empty: unknown
  std::map<std::uint32_t, std::string> chunks;
};

// The file of a session's upload: prefix (JournalPrefix) and tag.
std::string JournalFile(const std::string& prefix, char tag);
// The prefix of a session's files in folder: its key and label in plain characters.
std::string JournalPrefix(const std::string& folder, const std::string& session);

// A new file for the upload (replacing one of the same name); false when it cannot be written.
bool JournalBegin(const std::string& file, const JournalUpload& upload);
// One chunk appended; false when it cannot be written.
bool JournalChunk(const std::string& file, std::uint32_t number, const std::string& data);
// The upload a file holds, its chunks too unless headerOnly; false (why filled) when the file is
// missing or its header is not one this program writes.
bool JournalRead(const std::string& file, JournalUpload& out, std::string& why, bool headerOnly = false);
void JournalRemove(const std::string& file);
// The journal's files in folder, sorted.
std::vector<std::string> JournalFiles(const std::string& folder);

}  // namespace qv::tools
