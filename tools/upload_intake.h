// UploadIntake: one session's screenshot uploads as qvserver takes them in. An upload is taken
// only when it answers a screenshot request the session was sent: its name is the client's
// "qv<request number>.png" of a request still unanswered. Its memory grows with the chunks that
// arrive, never with what an announcement claims: each upload is bounded by the largest file the
// client can send, the open uploads of a session together by the same, and those of all sessions
// by the shared UploadPool. An upload silent for a while is dropped.
//
// A chunk that comes while an earlier one is still missing shows a gap (a chunk lost on the way,
// or sent while qvserver was down): the intake asks the client to send the upload again from the
// first missing chunk (the restart packet 'O'), at most kMostRestarts times per upload, as the
// client honours no more, and not again while the last one may still be answered.
//
// With a journal folder, every open upload is also kept there as it arrives, one file per upload
// (its announcement, then its chunks), and removed once the upload is finished, dropped or
// abandoned; a qvserver started again after it was killed finds it there and takes the upload up
// again when the same player's client sends its next chunk (UploadJournal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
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
  std::uint32_t firstMissing = 0;  // the first chunk that has not arrived
};

// What a chunk asks of the server beyond taking it: that the client be asked to send the upload
// again from a chunk (ask), or that it has been asked as often as the client honours (gaveUp);
// and whether the chunk took up an upload kept in the journal by an earlier run (resumed).
struct ChunkNeeds {
  bool ask = false;
  bool gaveUp = false;
  bool resumed = false;
  char tag = 0;
  std::string label;        // "A-qv000001.png"
  std::uint32_t from = 0;   // the chunk to send again from
  std::uint32_t after = 0;  // the chunk that showed the gap
  int asked = 0;            // restarts asked for this upload, this one included
  std::uint64_t held = 0;   // bytes held (when resumed: what the journal kept)
  std::uint32_t size = 0;
  long request = 0;
  std::string guid;  // when resumed: the player's guid as the journal kept it
};

class UploadIntake {
 public:
  // The client's screenshots of a server's request hold at most 82000 sampled pixels; with the
  // stamp's frame and text band, even a full-width strip of a 16384-pixel screen makes a PNG well
  // below this.
  static constexpr std::uint32_t kLargestUpload = 8u << 20;
  // Screenshot requests a session remembers as unanswered; older ones are forgotten.
  static constexpr std::size_t kUnansweredRequests = 64;
  // The client honours a tag's first 19 restart packets.
  static constexpr int kMostRestarts = 19;
  // A restart asked is given this long to bring its chunk before it is asked again.
  static constexpr std::int64_t kRestartWaitMs = 3000;

  // journal: the prefix of this session's files in the journal folder (empty: none kept).
  explicit UploadIntake(UploadPool& pool, std::string journal = std::string())
      : pool_(pool), journal_(std::move(journal)) {}
  ~UploadIntake();
  UploadIntake(const UploadIntake&) = delete;
  UploadIntake& operator=(const UploadIntake&) = delete;

  // The session was sent screenshot request number.
  void Requested(long number);
  // The request is answered (its upload was dealt with): another upload of its name is refused.
  void Answered(long number);
  // A 'G' announcement. False (why filled) when it is refused; nothing is then held for it.
  bool Announce(const std::string& message, std::int64_t nowMs, std::string& why, UploadStart* start = nullptr);
  // An 'H' chunk. False (why filled) when refused; true and done set when it finished an upload;
  // needs (when given) says what else the server should do.
  bool Chunk(const std::string& message, std::int64_t nowMs, FinishedUpload& finished, bool& done, std::string& why,
             ChunkNeeds* needs = nullptr);
  // Drops uploads that had no chunk for quietMs (and their journal files); what they held.
  std::vector<OpenUpload> DropQuiet(std::int64_t nowMs, std::int64_t quietMs);
  // The session ended: its open uploads leave the journal too.
  void Abandon();
  // The player's guid, kept with the uploads it announces from now on.
  void SetOwner(const std::string& guid) { owner_ = guid; }
  // The request numbers the journal holds for this session (a session started again continues
  // its numbers past them).
  long HighestJournalRequest() const;
  // The journal file of this session's upload with the tag (empty without a journal).
  std::string JournalFileOf(char tag) const;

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
    int restartsAsked = 0;
    std::int64_t restartFrom = -1;  // the chunk the last restart asked from
    std::int64_t restartAskedMs = 0;
    bool gaveUp = false;
  };
  void Release(Pending& upload);
  bool ResumeFromJournal(char tag, std::int64_t nowMs);
  static std::uint32_t FirstMissing(const Pending& upload);

  UploadPool& pool_;
  std::deque<long> unanswered_;
  std::map<char, Pending> open_;  // by tag
  std::uint64_t held_ = 0;
  std::string journal_;
  std::string owner_;
};

}  // namespace qv::tools
