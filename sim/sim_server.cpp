#include "sim/sim_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/module_pack.h"
#include "sim/sim_game.h"
#include "support/seeded_md5.h"

namespace qv::sim {

namespace {

constexpr std::uint32_t kCheckSeed = 0x7A3C91E5u;
constexpr std::uint32_t kCheckAddend = 0x29u;
constexpr std::uint32_t kCheckMultiplier = 0x0001003Fu;
constexpr char kTokenBase[] = "Tz4Qm8Vb2Lx7Rc1Nw9Hs5Jd3Fk6Pg0Ay";

// Adds one plain byte to the running check, modulo 2^32. The byte counts as signed, so 0xFF adds
// -1 and not 255. For 'A' at position 0 the step is (0x41 + 0x29) * 0x1003F = 0x6A1A16, which
// takes the seed to 0x7AA6ABFB.
std::uint32_t CheckStep(std::uint32_t running, unsigned char plain, std::uint32_t i) {
  const std::int32_t s = static_cast<signed char>(plain);
  return running + (static_cast<std::uint32_t>(s) + kCheckAddend) * kCheckMultiplier + i;
}

void PacketObserver(void* user, const std::uint8_t* bytes, std::size_t length) {
  static_cast<SimServer*>(user)->Receive(bytes, length);
}

}  // namespace

// The game keeps a bare pointer to this server, so the server has to outlive the game's use of it.
// The observer field is shared with onPrint, and PacketObserver casts it back to SimServer, so it
// must not be set to anything else while attached.
void SimServer::Attach(SimGame& game) {
  game.onPacket = &PacketObserver;
  game.observer = this;
}

std::string SimServer::DeriveToken(std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint32_t x4) {
  std::string token;
  for (std::uint32_t i = 0; kTokenBase[i] != '\0'; ++i) {
    const std::uint32_t c = static_cast<unsigned char>(kTokenBase[i]);
    const std::uint32_t v =
        c * 0x1Du + i * 0x47u + c * i * 0x05u + x1 * 0x0Bu + x2 * 0x13u + x3 * 0x25u + x4 * 0x35u + 0x6Bu;
    const auto b = static_cast<unsigned char>(v & 0xFF);
    token += static_cast<char>(b == 0 ? i + 1 : b);
  }
  return token;
}

void SimServer::Receive(const std::uint8_t* frame, std::size_t length) {
  if (length < 8 || frame[0] != 'Q' || frame[1] != 'V' || frame[2] != '_') return;
  ReceivedMessage m{static_cast<char>(frame[3]), true, {}};
  if (m.kind == 'P') {
    const std::uint32_t key =
        frame[4] | (frame[5] << 8) | (frame[6] << 16) | (static_cast<std::uint32_t>(frame[7]) << 24);
    if (!keyKnown_) SetPacketKey(key);
    m.message.assign(reinterpret_cast<const char*>(frame) + 8, length - 8);
  } else if (m.kind == 'E' && length >= 10) {
    const std::size_t n = (frame[8] << 8) | frame[9];
    const std::uint32_t check =
        (static_cast<std::uint32_t>(frame[4]) << 24) | (frame[5] << 16) | (frame[6] << 8) | frame[7];
    const std::string& token = authToken_.empty() ? pendingToken_ : authToken_;
    std::uint32_t running = kCheckSeed;
    for (std::size_t i = 0; i < n && 10 + i < length; ++i) {
      unsigned char b = frame[10 + i];
      if (!token.empty()) b = static_cast<unsigned char>(b ^ static_cast<unsigned char>(token[i % token.size()]));
      running = CheckStep(running, b, static_cast<std::uint32_t>(i));
      m.message += static_cast<char>(b);
    }
    m.checkOk = running == check && n + 10 == length;
  } else {
    return;
  }
  Learn(m);
  received.push_back(m);
}

void SimServer::Learn(const ReceivedMessage& m) {
  // The key reply: 'J', the key little-endian, the player's guid, NUL.
  if (m.kind == 'P' && m.message.size() >= 5 && m.message[0] == 'J') {
    const auto* p = reinterpret_cast<const unsigned char*>(m.message.data());
    SetPacketKey(p[1] | (p[2] << 8) | (p[3] << 16) | (static_cast<std::uint32_t>(p[4]) << 24));
  }
  // The acknowledgement of a matching hello comes authorized with the token of that hello.
  if (m.kind == 'E' && m.checkOk && m.message.rfind("Dw AUTH", 0) == 0 && !pendingToken_.empty()) {
    authToken_ = pendingToken_;
    authorized_ = true;
    helloUnanswered_ = false;
  }
  if (!m.checkOk || m.message.empty()) return;
  if (m.message[0] == 'G' && assembleUploads) Announced(m.message);
  if (m.message[0] == 'H' && assembleUploads) ChunkArrived(m.message);
  if (m.message.rfind("OUPD", 0) == 0) ResendRequested(m.message);
  if ((m.message[0] == 'E' || m.message[0] == 'F') && m.message.size() > 2 && m.message[1] == 'w') {
    ContainerRequested(m.message);
  }
}

namespace {

// Used for chunks in both directions, so a change affects what is accepted from the client as well
// as what is sent.
constexpr std::uint32_t kUploadChunk = 1024;

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::ptrdiff_t SimServer::NewestUpload(char tag) const {
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(uploads.size()) - 1; i >= 0; --i) {
    if (uploads[static_cast<std::size_t>(i)].tag == tag) return i;
  }
  return -1;
}

// Looking at the newest upload is enough: Announced adds another for a tag only once the newest is
// complete, so an older one cannot still be open.
ReceivedUpload* SimServer::OpenUpload(char tag) {
  const std::ptrdiff_t i = NewestUpload(tag);
  if (i < 0 || uploads[static_cast<std::size_t>(i)].complete) return nullptr;
  return &uploads[static_cast<std::size_t>(i)];
}

const ReceivedUpload* SimServer::Upload(char tag) const {
  const std::ptrdiff_t i = NewestUpload(tag);
  return i < 0 ? nullptr : &uploads[static_cast<std::size_t>(i)];
}

// "G<size> <32 hex> <tag><name>" and its NUL. A second announcement of an open upload, or of the
// same file after it completed, starts it over; any other announcement opens a new upload.
void SimServer::Announced(const std::string& message) {
  const std::string problem = "bad announcement: " + message.substr(0, message.find('\0'));
  if (message.size() < 2 || message.back() != '\0') return uploadProblems.push_back(problem);
  const std::string text = message.substr(1, message.size() - 2);
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // The offsets count from the end of the digits. For a size of 2500, i is 4: the digest fills 5
  // to 36, a space is at 37, the tag at 38 and the name starts at 39. Ten digits at most also keep
  // strtoull from overflowing.
  if (i == 0 || i > 10 || i + 36 > text.size() || text[i] != ' ' || text[i + 33] != ' ') {
    return uploadProblems.push_back(problem);
  }
  const unsigned long long size = std::strtoull(text.substr(0, i).c_str(), nullptr, 10);
  const std::string digest = text.substr(i + 1, 32);
  for (char c : digest) {
    if (!IsUpperHexDigit(c)) return uploadProblems.push_back(problem);
  }
  const char tag = text[i + 34];
  const std::string name = text.substr(i + 35);
  if (tag < 'A' || tag > 'Z' || name.empty() || name.find('\0') != std::string::npos || size > 0xFFFFFFFFull) {
    return uploadProblems.push_back(problem);
  }
  // An open upload with the same tag is left out because this announcement replaces it, and
  // completed ones do not count. The test has to come before the buffer of the announced size is
  // allocated below.
  std::uint64_t held = size;
  for (const ReceivedUpload& open : uploads)
    if (!open.complete && open.tag != tag) held += open.size;
  if (held > uploadLimit) return uploadProblems.push_back(problem + " (beyond the upload limit)");
  ReceivedUpload* upload = OpenUpload(tag);
  if (upload == nullptr) {
    // The same file announced again after it completed: the server asked for it once more.
    const std::ptrdiff_t newest = NewestUpload(tag);
    ReceivedUpload* last = newest < 0 ? nullptr : &uploads[static_cast<std::size_t>(newest)];
    if (last != nullptr && last->name == name && last->digest == digest && last->size == size) upload = last;
  }
  if (upload == nullptr) {
    uploads.emplace_back();
    upload = &uploads.back();
  }
  // The count of announcements is the one thing that survives starting over; data, arrival marks
  // and chunk history are cleared.
  const int announcements = upload->announcements;
  *upload = ReceivedUpload{};
  upload->tag = tag;
  upload->name = name;
  upload->size = static_cast<std::uint32_t>(size);
  upload->digest = digest;
  upload->data.assign(upload->size, 0);
  // Rounds up, so 2500 bytes need (2500 + 1023) / 1024 = 3 chunks.
  upload->arrived.assign((upload->size + kUploadChunk - 1) / kUploadChunk, false);
  upload->announcements = announcements + 1;
  // An empty file has no chunk that could complete it, so it is finished here.
  if (upload->size == 0) {
    upload->complete = true;
    upload->digestMatches = qv::HexDigest(nullptr, 0, 0) == upload->digest;
  }
}

// 'H', chunk number high and low byte, tag, data.
void SimServer::ChunkArrived(const std::string& message) {
  if (message.size() < 4) return uploadProblems.push_back("short chunk");
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  const std::uint32_t number = (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
  const char tag = message[3];
  const std::size_t n = message.size() - 4;
  ReceivedUpload* upload = OpenUpload(tag);
  if (upload == nullptr) {
    // A chunk resent for a completed upload is fine when it matches what arrived.
    const ReceivedUpload* done = Upload(tag);
    if (done != nullptr && static_cast<std::uint64_t>(number) * kUploadChunk + n <= done->size &&
        message.compare(4, n, reinterpret_cast<const char*>(done->data.data()) + number * kUploadChunk, n) == 0) {
      return;
    }
    return uploadProblems.push_back(std::string("chunk of no open upload, tag ") + tag);
  }
  const std::uint64_t offset = static_cast<std::uint64_t>(number) * kUploadChunk;
  const std::uint64_t expected =
      offset < upload->size ? std::min<std::uint64_t>(kUploadChunk, upload->size - offset) : 0;
  if (offset >= upload->size || n != expected) {
    return uploadProblems.push_back("chunk " + std::to_string(number) + " of " + std::to_string(n) +
                                    " bytes does not fit " + upload->name);
  }
  std::copy(message.begin() + 4, message.end(), upload->data.begin() + static_cast<std::ptrdiff_t>(offset));
  upload->arrived[number] = true;
  upload->chunks.push_back(number);
  for (bool a : upload->arrived) {
    if (!a) return;
  }
  upload->complete = true;
  upload->digestMatches = qv::HexDigest(upload->data.data(), upload->size, 0) == upload->digest;
}

// A negative chunk becomes a dash: tag B gives OPNGB- for -1 and OPNGB3 for 3.
std::string SimServer::RestartMessage(char tag, std::int64_t chunk) {
  return std::string("OPNG") + tag + (chunk < 0 ? std::string("-") : std::to_string(chunk));
}

// Hands out each message once by moving taken_ forward, while received keeps them all. Shortening
// received without resetting taken_ would make later messages be skipped.
std::vector<std::string> SimServer::TakeMessages() {
  std::vector<std::string> out;
  for (; taken_ < received.size(); ++taken_) out.push_back(received[taken_].message);
  return out;
}

std::string SimServer::Plain(const std::string& message) const {
  std::string frame = "QV_P";
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((packetKey_ >> (8 * i)) & 0xFF);
  return frame + message;
}

// Before a token is in force the payload goes out unscrambled, but still in an 'E' frame with its
// check.
std::string SimServer::Authorized(const std::string& message) const { return AuthorizedFrame(message, authToken_); }

std::string SimServer::AuthorizedFrame(const std::string& message, const std::string& token) {
  std::uint32_t running = kCheckSeed;
  // Cut to the most that the two-byte length field can express.
  std::string payload = message.substr(0, 65535);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The check takes the plain byte, so this must come before the XOR; Receive likewise
    // unscrambles first.
    running = CheckStep(running, static_cast<unsigned char>(payload[i]), static_cast<std::uint32_t>(i));
    if (!token.empty()) payload[i] = static_cast<char>(payload[i] ^ token[i % token.size()]);
  }
  std::string frame = "QV_E";
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((running >> shift) & 0xFF);
  frame += static_cast<char>((payload.size() >> 8) & 0xFF);
  frame += static_cast<char>(payload.size() & 0xFF);
  return frame + payload;
}

std::string SimServer::HelloMessage(const Hello& hello) {
  // A hello from another server (authorization number 0) voids the token in force.
  if (authorized_ &&
      DeriveToken(hello.numbers[0], hello.numbers[1], hello.numbers[2], hello.numbers[3]) != authToken_) {
    authToken_.clear();
    authorized_ = false;
  }
  // A client that did not acknowledge the last hello takes the next one as a new server's and
  // voids its token: from this hello on the server speaks plain (which the client always accepts)
  // until an acknowledgement comes.
  if (helloUnanswered_) {
    authToken_.clear();
    authorized_ = false;
  }
  helloUnanswered_ = true;
  pendingToken_ = DeriveToken(hello.numbers[0], hello.numbers[1], hello.numbers[2], hello.numbers[3]);
  std::string text = "C";
  text += hello.kind;
  text += " " + std::to_string(hello.build) + " " + std::to_string(hello.requiredClient) + " " +
          std::to_string(hello.requiredAgent);
  for (std::uint32_t n : hello.numbers) text += " " + std::to_string(n);
  if (!hello.guid.empty()) text += " " + hello.guid;
  return text;
}

// ---- files to the client ----

std::string SimServer::AnnounceMessage(const std::string& name, const std::string& bytes) {
  // Unlike the client's announcements, this one has no tag before the name and adds no NUL.
  std::string m = "G";
  m.append(std::to_string(bytes.size())).append(" ");
  m.append(qv::HexDigest(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0)).append(" ").append(name);
  return m;
}

std::string SimServer::ChunkMessage(std::uint32_t number, const std::string& bytes) {
  std::string m = "H";
  m += static_cast<char>((number >> 8) & 0xFF);
  m += static_cast<char>(number & 0xFF);
  const std::size_t offset = static_cast<std::size_t>(number) * kUploadChunk;
  // A number past the end gives a chunk with its three header bytes and no data.
  if (offset < bytes.size()) m += bytes.substr(offset, kUploadChunk);
  return m;
}

void SimServer::SendFile(const std::string& name, const std::string& bytes) {
  // Only the latest file is remembered, and resend requests are answered from it. A full resend
  // passes these same members in, which is harmless because assigning a string to itself keeps it.
  fileName_ = name;
  fileBytes_ = bytes;
  outbox.push_back(AnnounceMessage(name, bytes));
  QueueChunks(0);
}

void SimServer::QueueChunks(std::size_t first) {
  const std::size_t chunks = (fileBytes_.size() + kUploadChunk - 1) / kUploadChunk;
  for (std::size_t n = first; n < chunks; ++n)
    outbox.push_back(ChunkMessage(static_cast<std::uint32_t>(n), fileBytes_));
}

void SimServer::PublishContainer(char kind, std::int32_t version, const std::string& container) {
  published_[{kind, version}] = container;
}

std::vector<std::string> SimServer::TakeOutbox() {
  std::vector<std::string> out;
  out.swap(outbox);
  return out;
}

// "OUPD", the kind letter of the client's last transfer, then "-1" or the first missing chunk.
void SimServer::ResendRequested(const std::string& message) {
  const std::string text = message.substr(0, message.find('\0'));
  resendRequests.push_back(text);
  if (fileBytes_.empty()) return;
  const std::string number = text.size() > 5 ? text.substr(5) : "";
  if (number.empty() || number == "-1") {
    SendFile(fileName_, fileBytes_);
    return;
  }
  char* end = nullptr;
  const long n = std::strtol(number.c_str(), &end, 10);
  // Sends the named chunk and all after it, without a new announcement. A number followed by other
  // characters is recorded above but queues nothing.
  if (end != nullptr && *end == '\0' && n >= 0) QueueChunks(static_cast<std::size_t>(n));
}

// "Ew <required agent> <agent held>" or "Fw <required client> <client version>".
void SimServer::ContainerRequested(const std::string& message) {
  const std::string text = message.substr(0, message.find('\0'));
  // strtol skips the space and stops after the first number, so "Ew 12 11" asks for version 12.
  // The text holds at least its two letters here, and without a number the version is 0.
  const std::int32_t version = static_cast<std::int32_t>(std::strtol(text.c_str() + 2, nullptr, 10));
  containerRequests.emplace_back(text[0], version);
  const char kind = text[0] == 'E' ? 'A' : 'C';
  const auto it = published_.find({kind, version});
  // Only an exact match of kind and version is sent; a request for anything else stays in
  // containerRequests without an answer.
  if (it == published_.end()) return;
  SendFile(ContainerName(kind, version), it->second);
}

}  // namespace qv::sim
