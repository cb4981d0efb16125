#include "master_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "support/seeded_md5.h"

namespace qv::tools {

namespace {

// What one answer may carry: the list within one datagram, a file within reason.
constexpr std::size_t kLongestList = 60000;
constexpr std::size_t kLargestFile = 16u << 20;
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kBlock = 1024;
constexpr const char* kListName = "qvmaster.lst";
// Bytes of a packet around its contents: "QV_" and the kind; a header's id, tag, sizes, digest
// and NUL; a block's id, tag and number.
constexpr std::uint64_t kPrefix = 4;
constexpr std::uint64_t kHeaderFields = 4 + 4 + 4 + 4 + 16 + 1;
constexpr std::uint64_t kBlockFields = 4 + 4 + 4;

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A name the client may be handed: letters, digits, '.', '_' and '-', not starting with a dot.
bool PlainName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (const char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

std::int64_t ChangedNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::uint64_t TransferBytes(const PublishedFile& f) {
  const std::uint64_t blocks = (f.stored.size() + kBlock - 1) / kBlock;
  return kPrefix + kHeaderFields + f.name.size() + blocks * (kPrefix + kBlockFields) + f.stored.size();
}

}  // namespace

// The regular files of the folder and of its direct subfolders, by published name.
void MasterFolder::Scan(const std::string& dir, const std::string& prefix, int depth,
                        std::map<std::string, Seen>& out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    if (!PlainName(name)) continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth == 0) Scan(path, prefix + name + "\\", depth + 1, out);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    out[prefix + name] = Seen{st.st_size, ChangedNs(st)};
  }
}

bool MasterFolder::Pack(const std::string& path, const std::string& name, const Seen& seen, PublishedFile& out) {
  std::string content;
  if (!ReadFile(path, content) || content.size() > kLargestFile) return false;
  ++reads_;
  out = PublishedFile{};
  out.name = name;
  out.size = seen.size;
  out.changedNs = seen.changedNs;
  out.unpacked = static_cast<std::uint32_t>(content.size());
  uLongf capacity = compressBound(static_cast<uLong>(content.size()));
  std::string packed(capacity, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &capacity, reinterpret_cast<const Bytef*>(content.data()),
               static_cast<uLong>(content.size())) == Z_OK &&
      capacity < content.size()) {
    packed.resize(capacity);
    out.stored = std::move(packed);
    out.compressed = true;
  } else {
    out.stored = std::move(content);
  }
  const Md5Digest digest = SeededMD5(out.stored.data(), static_cast<std::uint32_t>(out.stored.size()), 0);
  std::copy(digest.bytes, digest.bytes + 16, out.digest);
  return true;
}

void MasterFolder::Refresh(std::int64_t nowMs, std::int64_t rescanMs) {
  if (scanned_ && nowMs - lastScan_ < rescanMs) return;
  scanned_ = true;
  lastScan_ = nowMs;
  std::map<std::string, Seen> seen;
  Scan(folder_, "", 0, seen);

  const auto list = seen.find(kListName);
  if (list == seen.end()) {
    hasList_ = false;
    list_.clear();
    listSeen_ = Seen{-1, -1};
  } else {
    if (list->second.size != listSeen_.size || list->second.changedNs != listSeen_.changedNs) {
      listSeen_ = list->second;
      ++reads_;
      std::string text;
      hasList_ = ReadFile(folder_ + "/" + kListName, text) && text.size() <= kLongestList;
      list_ = hasList_ ? text : std::string();
      if (!hasList_)
        log_("master list of " + std::to_string(text.size()) + " bytes is too large for one packet; not sent");
    }
    seen.erase(list);
  }

  std::vector<PublishedFile> files;
  std::map<std::string, Seen> skipped;
  for (const auto& entry : seen) {
    const std::string& name = entry.first;
    const Seen& now = entry.second;
    const auto kept =
        std::find_if(files_.begin(), files_.end(), [&](const PublishedFile& f) { return f.name == name; });
    if (kept != files_.end() && kept->size == now.size && kept->changedNs == now.changedNs) {
      files.push_back(std::move(*kept));
      continue;
    }
    if (name.size() > kLongestName || static_cast<std::uint64_t>(now.size) > kLargestFile) {
      const auto told = skipped_.find(name);
      if (told == skipped_.end() || told->second.size != now.size || told->second.changedNs != now.changedNs)
        log_("skipped " + name + ": name or size too large to publish");
      skipped.emplace(name, now);
      continue;
    }
    std::string path = folder_ + "/" + name;
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(folder_.size()), path.end(), '\\', '/');
    PublishedFile file;
    if (Pack(path, name, now, file)) {
      log_("packed " + name + ", " + std::to_string(file.unpacked) + " bytes" +
           (file.compressed ? ", compressed to " + std::to_string(file.stored.size()) : ", stored"));
      files.push_back(std::move(file));
    }
  }
  files_ = std::move(files);
  skipped_ = std::move(skipped);
  answerBytes_ = hasList_ ? kPrefix + list_.size() : 0;
  for (const PublishedFile& f : files_) answerBytes_ += TransferBytes(f);
}

}  // namespace qv::tools
