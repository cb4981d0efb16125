#include "upload_intake.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/seeded_md5.h"

namespace qv::tools {

namespace {

constexpr std::uint32_t kChunk = 1024;

bool UpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

UploadIntake::~UploadIntake() {
  for (auto& entry : open_) Release(entry.second);
}

std::string UploadIntake::RequestName(long number) {
  char name[32];
  std::snprintf(name, sizeof name, "qv%06ld.png", number);
  return name;
}

void UploadIntake::Release(Pending& upload) {
  pool_.held -= std::min(pool_.held, upload.held);
  held_ -= std::min(held_, upload.held);
  upload.held = 0;
  upload.chunks.clear();
}

void UploadIntake::Requested(long number) {
  unanswered_.push_back(number);
  while (unanswered_.size() > kUnansweredRequests) unanswered_.pop_front();
}

void UploadIntake::Answered(long number) {
  unanswered_.erase(std::remove(unanswered_.begin(), unanswered_.end(), number), unanswered_.end());
}

// "G<size> <32 upper-case hex> <tag><name>" and its NUL.
bool UploadIntake::Announce(const std::string& message, std::int64_t nowMs, std::string& why, UploadStart* start) {
  why = "bad announcement";
  if (message.size() < 2 || message.back() != '\0') return false;
  const std::string text = message.substr(1, message.size() - 2);
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == 0 || i > 10 || i + 36 > text.size() || text[i] != ' ' || text[i + 33] != ' ') return false;
  const unsigned long long size = std::strtoull(text.substr(0, i).c_str(), nullptr, 10);
  const std::string digest = text.substr(i + 1, 32);
  if (!std::all_of(digest.begin(), digest.end(), UpperHex)) return false;
  const char tag = text[i + 34];
  const std::string name = text.substr(i + 35);
  if (tag < 'A' || tag > 'Z' || name.find('\0') != std::string::npos) return false;

  const auto request = std::find_if(unanswered_.begin(), unanswered_.end(),
                                    [&](long n) { return RequestName(n) == name; });
  if (request == unanswered_.end()) {
    why = "announcement of " + name.substr(0, 40) + ": it answers no screenshot request of this session";
    return false;
  }
  if (size == 0 || size > kLargestUpload) {
    why = "announcement of " + name + ": " + std::to_string(size) + " bytes is not a size the client sends";
    return false;
  }
  // A new announcement of the same tag or the same file starts that upload over.
  bool restarted = false;
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->first == tag || it->second.name == name) {
      restarted = true;
      Release(it->second);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  std::uint64_t announced = size;
  for (const auto& entry : open_) announced += entry.second.size;
  if (announced > kLargestUpload) {
    why = "announcement of " + name + ": the session's open uploads would pass " + std::to_string(kLargestUpload) +
          " bytes";
    return false;
  }
  Pending& upload = open_[tag];
  upload.name = name;
  upload.request = *request;
  upload.size = static_cast<std::uint32_t>(size);
  upload.digest = digest;
  upload.lastHeard = nowMs;
  if (start != nullptr) *start = UploadStart{tag, name, upload.size, digest, restarted};
  return true;
}

std::vector<OpenUpload> UploadIntake::Open() const {
  std::vector<OpenUpload> out;
  for (const auto& entry : open_)
    out.push_back(OpenUpload{std::string(1, entry.first) + "-" + entry.second.name, entry.second.held, entry.second.size});
  return out;
}

// 'H', the chunk number's high and low byte, the tag, the data.
bool UploadIntake::Chunk(const std::string& message, std::int64_t nowMs, FinishedUpload& finished, bool& done,
                         std::string& why) {
  done = false;
  if (message.size() < 4) {
    why = "short chunk";
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  const std::uint32_t number = (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
  const char tag = message[3];
  const std::size_t n = message.size() - 4;
  const auto found = open_.find(tag);
  if (found == open_.end()) {
    why = std::string("chunk of no open upload, tag ") + (tag >= 'A' && tag <= 'Z' ? std::string(1, tag) : "?");
    return false;
  }
  Pending& upload = found->second;
  const std::uint64_t offset = std::uint64_t{number} * kChunk;
  const std::uint64_t expected = offset < upload.size ? std::min<std::uint64_t>(kChunk, upload.size - offset) : 0;
  if (offset >= upload.size || n != expected) {
    why = "chunk " + std::to_string(number) + " of " + std::to_string(n) + " bytes does not fit " + upload.name;
    return false;
  }
  upload.lastHeard = nowMs;
  auto chunk = upload.chunks.find(number);
  if (chunk != upload.chunks.end()) {
    chunk->second.assign(message, 4, n);  // sent again: the newest bytes count
  } else {
    if (pool_.held + n > pool_.limit) {
      why = "chunk " + std::to_string(number) + " of " + upload.name + ": the server's uploads hold " +
            std::to_string(pool_.held) + " bytes, its limit";
      return false;
    }
    upload.chunks.emplace(number, message.substr(4));
    upload.held += n;
    held_ += n;
    pool_.held += n;
  }
  if (upload.chunks.size() * std::uint64_t{kChunk} < upload.size) return true;

  finished = FinishedUpload{};
  finished.tag = tag;
  finished.name = upload.name;
  finished.request = upload.request;
  finished.digest = upload.digest;
  finished.data.reserve(upload.size);
  for (const auto& entry : upload.chunks) finished.data += entry.second;
  finished.digestMatches =
      qv::HexDigest(finished.data.data(), static_cast<std::uint32_t>(finished.data.size()), 0) == upload.digest;
  Release(upload);
  open_.erase(found);
  done = true;
  return true;
}

std::vector<std::string> UploadIntake::DropQuiet(std::int64_t nowMs, std::int64_t quietMs) {
  std::vector<std::string> dropped;
  for (auto it = open_.begin(); it != open_.end();) {
    if (nowMs - it->second.lastHeard < quietMs) {
      ++it;
      continue;
    }
    dropped.push_back(std::string(1, it->first) + "-" + it->second.name);
    Release(it->second);
    it = open_.erase(it);
  }
  return dropped;
}

}  // namespace qv::tools
