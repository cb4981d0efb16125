#include "upload_journal.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "upload_intake.h"

namespace qv::tools {

namespace {

constexpr std::uint32_t kChunk = 1024;
constexpr const char* kMagic = "qvserver upload";
constexpr const char* kExtension = ".upload";

bool UpperHexText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

std::string JournalPrefix(const std::string& folder, const std::string& session) {
  std::string out;
  for (const char c : session.substr(0, 120)) out += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
  return folder + "/" + out;
}

std::string JournalFile(const std::string& prefix, char tag) { return prefix + "-" + tag + kExtension; }

bool JournalBegin(const std::string& file, const JournalUpload& upload) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written =
      std::fprintf(out, "%s %c %u %s %ld %s %s\n", kMagic, upload.tag, upload.size, upload.digest.c_str(),
                   upload.request, upload.name.c_str(), upload.guid.empty() ? "-" : upload.guid.c_str()) > 0;
  return std::fclose(out) == 0 && written;
}

bool JournalChunk(const std::string& file, std::uint32_t number, const std::string& data) {
  std::FILE* out = std::fopen(file.c_str(), "ab");
  if (out == nullptr) return false;
  std::string record;
  record += static_cast<char>((number >> 8) & 0xFF);
  record += static_cast<char>(number & 0xFF);
  record += static_cast<char>((data.size() >> 8) & 0xFF);
  record += static_cast<char>(data.size() & 0xFF);
  record += data;
  // One write: a kill leaves the record whole or cut short, which the reader leaves out.
  const bool written = std::fwrite(record.data(), 1, record.size(), out) == record.size();
  return std::fclose(out) == 0 && written;
}

bool JournalRead(const std::string& file, JournalUpload& out, std::string& why, bool headerOnly) {
  out = JournalUpload{};
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) {
    why = "cannot be opened";
    return false;
  }
  char line[256] = {};
  const bool gotLine = std::fgets(line, sizeof line, in) != nullptr;
  std::istringstream header(gotLine ? line : "");
  std::string magic1, magic2, tag, size, digest, request, name, guid;
  header >> magic1 >> magic2 >> tag >> size >> digest >> request >> name >> guid;
  const long number = std::strtol(request.c_str(), nullptr, 10);
  const unsigned long bytes = std::strtoul(size.c_str(), nullptr, 10);
  if (magic1 + " " + magic2 != kMagic || tag.size() != 1 || tag[0] < 'A' || tag[0] > 'Z' || bytes == 0 ||
      bytes > UploadIntake::kLargestUpload || digest.size() != 32 || !UpperHexText(digest) || number <= 0 ||
      name != UploadIntake::RequestName(number)) {
    std::fclose(in);
    why = "its header is not one of an upload";
    return false;
  }
  out.tag = tag[0];
  out.size = static_cast<std::uint32_t>(bytes);
  out.digest = digest;
  out.request = number;
  out.name = name;
  if (guid.size() <= 64 &&
      std::all_of(guid.begin(), guid.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    out.guid = guid;
  if (headerOnly) {
    std::fclose(in);
    return true;
  }
  unsigned char head[4];
  std::string data;
  while (std::fread(head, 1, 4, in) == 4) {
    const std::uint32_t chunk = (std::uint32_t{head[0]} << 8) | head[1];
    const std::size_t length = (std::size_t{head[2]} << 8) | head[3];
    data.resize(length);
    if (length > kChunk || std::fread(data.data(), 1, length, in) != length) break;
    const std::uint64_t offset = std::uint64_t{chunk} * kChunk;
    if (offset >= out.size || length != std::min<std::uint64_t>(kChunk, out.size - offset)) continue;
    out.chunks[chunk] = data;
  }
  std::fclose(in);
  return true;
}

void JournalRemove(const std::string& file) { std::remove(file.c_str()); }

std::vector<std::string> JournalFiles(const std::string& folder) {
  std::vector<std::string> files;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return files;
  const std::string extension = kExtension;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > extension.size() &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
      files.push_back(folder + "/" + name);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qv::tools
