// SimServer: the anti-cheat server's side of the protocol, written from the frame layouts and
// constants alone (it shares only the MD5 digest with the client): it reads the client's "QV_P"
// and "QV_E" frames, learns the PacketKey from the key reply, derives the AuthToken from the
// numbers its hello sent, reassembles screenshot uploads and checks their digests, and builds the
// packets a server sends: plain or authorized, hellos, rule sets, queries, screenshot requests
// and upload restarts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv::sim {

class SimGame;

struct ReceivedMessage {
  char kind;            // 'P' or 'E'
  bool checkOk;         // 'E': the check value matched after descrambling
  std::string message;  // the client's message, unframed (descrambled)
};

// One screenshot upload as the server assembles it: the announcement "G<size> <digest> <tag><name>"
// opens it, the 'H' chunks (number big-endian, tag, up to 1024 bytes) fill it.
struct ReceivedUpload {
  char tag = 0;
  std::string name;
  std::uint32_t size = 0;
  std::string digest;                 // 32 upper-case hexadecimal digits, as announced
  std::vector<std::uint8_t> data;     // size bytes
  std::vector<bool> arrived;          // one per chunk
  std::vector<std::uint32_t> chunks;  // chunk numbers in the order they came
  int announcements = 0;
  bool complete = false;       // every chunk has arrived
  bool digestMatches = false;  // complete, and the data's MD5 is the announced digest
};

class SimServer {
 public:
  // The numbers of the hello that the server sends, and what it requires.
  struct Hello {
    char kind = 'S';
    std::int32_t build = 2051;
    std::int32_t requiredClient = 1034;
    std::int32_t requiredAgent = 7;
    std::uint32_t numbers[4] = {1001, 2002, 3003, 4004};
    std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  };

  // Every frame the game sends reaches Receive (SimGame's packet observer).
  void Attach(SimGame& game);
  void Receive(const std::uint8_t* frame, std::size_t length);

  std::vector<ReceivedMessage> received;
  // Messages received since the last call, as texts (including any NUL they carry).
  std::vector<std::string> TakeMessages();

  bool KeyKnown() const { return keyKnown_; }
  std::uint32_t PacketKey() const { return packetKey_; }
  void SetPacketKey(std::uint32_t key) {
    packetKey_ = key;
    keyKnown_ = true;
  }
  // The token both sides derive from the hello's numbers; empty until an acknowledgement.
  const std::string& AuthToken() const { return authToken_; }
  bool Authorized() const { return authorized_; }

  // Frames to the client. Plain uses the learned key; Authorized the derived token.
  std::string Plain(const std::string& message) const;
  std::string Authorized(const std::string& message) const;
  // An authorized frame under any token (empty: unscrambled), the message cut to 65535 bytes.
  static std::string AuthorizedFrame(const std::string& message, const std::string& token);
  // Authorized once the client acknowledged a hello, plain before.
  std::string Frame(const std::string& message) const { return authorized_ ? Authorized(message) : Plain(message); }

  // Uploads in the order of their first announcement; a tag is reused once its upload completed.
  // The same file announced again (a restart from the start) starts its upload over.
  std::vector<ReceivedUpload> uploads;
  // What did not fit the upload layout: malformed announcements, chunks of unknown tags, chunks
  // outside the file or of the wrong length.
  std::vector<std::string> uploadProblems;
  // Whether uploads are assembled here (into uploads and uploadProblems). A long-running server
  // that keeps its own bounded intake turns it off; announcements and chunks then only pass.
  bool assembleUploads = true;
  // The most bytes the open uploads may hold together; an announcement beyond it is a problem and
  // opens nothing. A long-running server sets it, so a peer cannot make it reserve gigabytes.
  std::uint64_t uploadLimit = ~std::uint64_t{0};
  // The newest upload with this tag, or null.
  const ReceivedUpload* Upload(char tag) const;
  // 'O' restart text: the upload tagged tag is sent again from chunk (-1: announcement first).
  static std::string RestartMessage(char tag, std::int64_t chunk);

  // 'C' message text of a hello; also makes the token that an acknowledgement will confirm.
  std::string HelloMessage(const Hello& hello);
  static std::string DeriveToken(std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint32_t x4);

  // ---- files to the client: 'G' "<size> <digest> <name>" opens one, 'H' chunks carry it ----
  // Queues the announcement and every chunk of bytes in outbox, and makes it the file that resend
  // requests refer to.
  void SendFile(const std::string& name, const std::string& bytes);
  // Containers the server hands out: the client's request for an agent ('E') or client ('F')
  // version queues the container published for it, if any.
  void PublishContainer(char kind, std::int32_t version, const std::string& container);
  // Messages for the client in order (opcode byte first); the caller frames and delivers them.
  std::vector<std::string> outbox;
  std::vector<std::string> TakeOutbox();
  // The client's resend requests ("OUPD<kind><chunk>", NUL removed), in order. "-1" (or nothing
  // after the kind) queues the whole file again, a chunk number the chunks from there on.
  std::vector<std::string> resendRequests;
  // The client's container requests: {'E' or 'F', version}.
  std::vector<std::pair<char, std::int32_t>> containerRequests;
  static std::string AnnounceMessage(const std::string& name, const std::string& bytes);
  static std::string ChunkMessage(std::uint32_t number, const std::string& bytes);

 private:
  void QueueChunks(std::size_t first);
  void ResendRequested(const std::string& message);
  void ContainerRequested(const std::string& message);
  void Learn(const ReceivedMessage& message);
  void Announced(const std::string& message);
  void ChunkArrived(const std::string& message);
  // The newest upload with the tag, if it is still open.
  ReceivedUpload* OpenUpload(char tag);
  std::ptrdiff_t NewestUpload(char tag) const;  // index, or -1

  std::uint32_t packetKey_ = 0;
  bool keyKnown_ = false;
  std::string pendingToken_;
  std::string authToken_;
  bool authorized_ = false;
  bool helloUnanswered_ = false;  // the last hello has not been acknowledged
  std::size_t taken_ = 0;
  std::string fileName_;
  std::string fileBytes_;
  std::map<std::pair<char, std::int32_t>, std::string> published_;
};

}  // namespace qv::sim
