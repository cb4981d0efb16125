// UploadIntake: one session's screenshot uploads as qvserver takes them in. An upload is taken
// only when it answers a screenshot request the session was sent: its name is the client's
// "qv<request number>.png" of a request still unanswered. Its memory grows with the chunks that
// arrive, never with what an announcement claims: each upload is bounded by the largest file the
// client can send, the open uploads of a session together by the same, and those of all sessions
// by the shared UploadPool. An upload silent for a while is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace qv::tools {

// The bytes the open uploads of every session hold together, and the most they may hold.
struct UploadPool {
  std::uint64_t held = 0;
  std::uint64_t limit = 0;
};

// A finished upload: every chunk arrived.
struct FinishedUpload {
  char tag = 0;
  std::string name;
  long request = 0;
  std::string digest;  // as announced
  bool digestMatches = false;
  std::string data;
};

// An announcement taken: the upload it begins, and whether it started over one already open (the
// client announces again when it restarts an upload).
struct UploadStart {
  char tag = 0;
  std::string name;
  std::uint32_t size = 0;
  std::string digest;
  bool restarted = false;
};

// An upload still open: how much of it arrived.
struct OpenUpload {
  std::string label;  // "A-qv000001.png"
  std::uint64_t arrived = 0;
  std::uint32_t size = 0;
};

class UploadIntake {
 public:
  // The client's screenshots of a server's request hold at most 82000 sampled pixels; with the
  // stamp's frame and text band, even a full-width strip of a 16384-pixel screen makes a PNG well
  // below this.
  static constexpr std::uint32_t kLargestUpload = 8u << 20;
  // Screenshot requests a session remembers as unanswered; older ones are forgotten.
  static constexpr std::size_t kUnansweredRequests = 64;

  explicit UploadIntake(UploadPool& pool) : pool_(pool) {}
  ~UploadIntake();
  UploadIntake(const UploadIntake&) = delete;
  UploadIntake& operator=(const UploadIntake&) = delete;

  // The session was sent screenshot request number.
  void Requested(long number);
  // The request is answered (its upload was dealt with): another upload of its name is refused.
  void Answered(long number);
  // A 'G' announcement. False (why filled) when it is refused; nothing is then held for it.
  bool Announce(const std::string& message, std::int64_t nowMs, std::string& why, UploadStart* start = nullptr);
  // An 'H' chunk. False (why filled) when refused; true and done set when it finished an upload.
  bool Chunk(const std::string& message, std::int64_t nowMs, FinishedUpload& finished, bool& done, std::string& why);
  // Drops uploads that had no chunk for quietMs; their names, for the log.
  std::vector<std::string> DropQuiet(std::int64_t nowMs, std::int64_t quietMs);

  // The uploads still open, for the log when a session ends before they finished.
  std::vector<OpenUpload> Open() const;

  std::uint64_t Held() const { return held_; }
  std::size_t OpenUploads() const { return open_.size(); }
  static std::string RequestName(long number);

 private:
  struct Pending {
    std::string name;
    long request = 0;
    std::uint32_t size = 0;
    std::string digest;
    std::map<std::uint32_t, std::string> chunks;
    std::uint64_t held = 0;
    std::int64_t lastHeard = 0;
  };
  void Release(Pending& upload);

  UploadPool& pool_;
  std::deque<long> unanswered_;
  std::map<char, Pending> open_;  // by tag
  std::uint64_t held_ = 0;
};

}  // namespace qv::tools
