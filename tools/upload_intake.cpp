#include "upload_intake.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/seeded_md5.h"
#include "upload_journal.h"

namespace qv::tools {

namespace {

constexpr std::uint32_t kChunk = 1024;

bool UpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

// The journal's files stay: a program that stops with uploads open finds them when it starts again.
UploadIntake::~UploadIntake() {
  for (auto& entry : open_) Release(entry.second);
}

std::string UploadIntake::JournalFileOf(char tag) const {
  return journal_.empty() ? std::string() : JournalFile(journal_, tag);
}

void UploadIntake::Abandon() {
  for (auto& entry : open_) {
    Release(entry.second);
    if (!journal_.empty()) JournalRemove(JournalFileOf(entry.first));
  }
  open_.clear();
}

long UploadIntake::HighestJournalRequest() const {
  long highest = 0;
  if (journal_.empty()) return highest;
  for (char tag = 'A'; tag <= 'Z'; ++tag) {
    JournalUpload kept;
    std::string why;
    if (JournalRead(JournalFileOf(tag), kept, why, true)) highest = std::max(highest, kept.request);
  }
  return highest;
}

std::uint32_t UploadIntake::FirstMissing(const Pending& upload) {
  std::uint32_t next = 0;
  for (const auto& entry : upload.chunks) {
    if (entry.first != next) break;
    ++next;
  }
  return next;
}

// An upload the journal kept for this session's tag, taken up when its chunks come again: within
// the same bounds as one announced now.
bool UploadIntake::ResumeFromJournal(char tag, std::int64_t nowMs) {
  if (journal_.empty()) return false;
  JournalUpload kept;
  std::string why;
  if (!JournalRead(JournalFileOf(tag), kept, why)) return false;
  std::uint64_t announced = kept.size, bytes = 0;
  for (const auto& entry : open_) announced += entry.second.size;
  for (const auto& entry : kept.chunks) bytes += entry.second.size();
  if (announced > kLargestUpload || pool_.held + bytes > pool_.limit) return false;
  for (const auto& entry : open_)
    if (entry.second.name == kept.name) return false;
  Pending& upload = open_[tag];
  upload.name = kept.name;
  upload.request = kept.request;
  upload.size = kept.size;
  upload.digest = kept.digest;
  if (owner_.empty()) owner_ = kept.guid;
  upload.chunks = std::move(kept.chunks);
  upload.held = bytes;
  upload.lastHeard = nowMs;
  held_ += bytes;
  pool_.held += bytes;
  if (std::find(unanswered_.begin(), unanswered_.end(), kept.request) == unanswered_.end()) Requested(kept.request);
  return true;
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

  const auto request =
      std::find_if(unanswered_.begin(), unanswered_.end(), [&](long n) { return RequestName(n) == name; });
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
      if (!journal_.empty()) JournalRemove(JournalFileOf(it->first));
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
  if (!journal_.empty()) {
    JournalUpload kept;
    kept.tag = tag;
    kept.size = upload.size;
    kept.digest = digest;
    kept.request = upload.request;
    kept.name = name;
    kept.guid = owner_;
    JournalBegin(JournalFileOf(tag), kept);
  }
  return true;
}

std::vector<OpenUpload> UploadIntake::Open() const {
  std::vector<OpenUpload> out;
  for (const auto& entry : open_)
    out.push_back(OpenUpload{std::string(1, entry.first) + "-" + entry.second.name, entry.second.held,
                             entry.second.size, FirstMissing(entry.second)});
  return out;
}

// 'H', the chunk number's high and low byte, the tag, the data.
bool UploadIntake::Chunk(const std::string& message, std::int64_t nowMs, FinishedUpload& finished, bool& done,
                         std::string& why, ChunkNeeds* needs) {
  done = false;
  ChunkNeeds ignored;
  ChunkNeeds& need = needs != nullptr ? *needs : ignored;
  need = ChunkNeeds{};
  if (message.size() < 4) {
    why = "short chunk";
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  const std::uint32_t number = (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
  const char tag = message[3];
  const std::size_t n = message.size() - 4;
  auto found = open_.find(tag);
  if (found == open_.end() && tag >= 'A' && tag <= 'Z' && ResumeFromJournal(tag, nowMs)) {
    found = open_.find(tag);
    need.resumed = true;
    need.held = found->second.held;
    need.guid = owner_;
  }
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
  need.tag = tag;
  need.label = std::string(1, tag) + "-" + upload.name;
  need.size = upload.size;
  need.request = upload.request;
  if (upload.chunks.size() * std::uint64_t{kChunk} < upload.size) {
    if (!journal_.empty()) JournalChunk(JournalFileOf(tag), number, message.substr(4));
    // The client sends its chunks in order: one past a missing chunk shows a gap.
    const std::uint32_t missing = FirstMissing(upload);
    const bool waiting = upload.restartFrom == missing && nowMs - upload.restartAskedMs < kRestartWaitMs;
    if (missing < number && !waiting) {
      need.from = missing;
      need.after = number;
      if (upload.restartsAsked < kMostRestarts) {
        need.ask = true;
        need.asked = ++upload.restartsAsked;
        upload.restartFrom = missing;
        upload.restartAskedMs = nowMs;
      } else if (!upload.gaveUp) {
        need.gaveUp = upload.gaveUp = true;
        need.asked = upload.restartsAsked;
      }
    }
    return true;
  }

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
  if (!journal_.empty()) JournalRemove(JournalFileOf(tag));
  done = true;
  return true;
}

std::vector<OpenUpload> UploadIntake::DropQuiet(std::int64_t nowMs, std::int64_t quietMs) {
  std::vector<OpenUpload> dropped;
  for (auto it = open_.begin(); it != open_.end();) {
    if (nowMs - it->second.lastHeard < quietMs) {
      ++it;
      continue;
    }
    dropped.push_back(OpenUpload{std::string(1, it->first) + "-" + it->second.name, it->second.held, it->second.size,
                                 FirstMissing(it->second)});
    Release(it->second);
    if (!journal_.empty()) JournalRemove(JournalFileOf(it->first));
    it = open_.erase(it);
  }
  return dropped;
}

}  // namespace qv::tools
