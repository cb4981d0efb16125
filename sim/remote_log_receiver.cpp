#include "sim/remote_log_receiver.h"

#include <cstdlib>
#include <cstring>

#include "support/seeded_md5.h"

namespace qv::sim {

namespace {

// True for an empty string; the caller passes exactly 32 characters. Lower-case digits are
// refused.
bool IsHex(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool IsDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The description after "QVSIG", read from both ends: the player's name is quoted but may hold
// anything, so the fixed parts around it anchor the reading.
bool ParseDescription(const std::string& t, RemoteLogEntry& e) {
  if (t.size() < 10 || t.compare(0, 5, "QVSIG") != 0 || t[7] != ':' || t[10] != ' ') return false;
  e.time = t.substr(5, 5);
  if (!IsDigits(t.substr(5, 2)) || !IsDigits(t.substr(8, 2))) return false;
  if (t.size() < 12 || t[11] != '"') return false;
  const std::size_t nameStart = 12;

  if (t.size() < nameStart + 33) return false;
  e.digest = t.substr(t.size() - 32);
  if (!IsHex(e.digest) || t[t.size() - 33] != ' ') return false;
  std::string rest = t.substr(0, t.size() - 33);
  const std::string bytesEnd = " bytes)";
  if (rest.size() < bytesEnd.size() || rest.compare(rest.size() - bytesEnd.size(), bytesEnd.size(), bytesEnd) != 0) {
    return false;
  }
  rest.resize(rest.size() - bytesEnd.size());
  const std::size_t open = rest.rfind(" (");
  if (open == std::string::npos || !IsDigits(rest.substr(open + 2))) return false;
  e.size = static_cast<std::uint32_t>(std::strtoul(rest.c_str() + open + 2, nullptr, 10));
  rest.resize(open);
  if (rest.size() < 4 || rest.compare(rest.size() - 4, 4, ".png") != 0) return false;
  rest.resize(rest.size() - 4);
  const std::size_t numberStart = rest.rfind(' ');
  if (numberStart == std::string::npos) return false;
  e.requestNumber = rest.substr(numberStart + 1);
  rest.resize(numberStart);

  // "<name>" (<4 characters>) Server=<address> <hostname>
  const std::string serverMark = ") Server=";
  std::size_t close = nameStart;
  for (;; ++close) {
    close = rest.find("\" (", close);
    if (close == std::string::npos) return false;
    if (close + 7 + serverMark.size() <= rest.size() && rest.compare(close + 7, serverMark.size(), serverMark) == 0)
      break;
  }
  e.playerName = rest.substr(nameStart, close - nameStart);
  e.identity = rest.substr(close + 3, 4);
  const std::string servers = rest.substr(close + 7 + serverMark.size());
  const std::size_t blank = servers.find(' ');
  if (blank == std::string::npos) return false;
  e.server = servers.substr(0, blank);
  e.hostname = servers.substr(blank + 1);
  return true;
}

}  // namespace

void RemoteLogReceiver::AddUser(const std::string& user, const std::string& password) {
  const Md5Digest digest = SeededMD5(password.data(), static_cast<std::uint32_t>(password.size()), kKeySeed);
  Key key{};
  std::memcpy(key.bytes, digest.bytes, sizeof key.bytes);
  // Kept because it sets how soon the key repeats in Decode. Adding a user again replaces the key.
  key.passwordLength = password.size();
  users_[user] = key;
}

bool RemoteLogReceiver::Decode(const std::uint8_t* bytes, std::size_t length, RemoteLogEntry* entry) const {
  if (bytes == nullptr || length == 0) return false;
  const void* nul = std::memchr(bytes, 0, length);
  if (nul == nullptr) return false;
  const std::size_t userLength = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes);
  const std::string user(reinterpret_cast<const char*>(bytes), userLength);
  // The least length is the name twice plus 6: a NUL and the 4-byte mark, then the NUL after the
  // second name. A name of 3 needs 12 bytes.
  if (userLength == 0 || length < 2 * userLength + 6 || std::memcmp(bytes + userLength + 1, "KRLC", 4) != 0) {
    return false;
  }
  const auto found = users_.find(user);
  // A zero password length would make the modulo below divide by zero.
  if (found == users_.end() || found->second.passwordLength == 0) return false;
  const Key& key = found->second;

  std::string plain(length - (userLength + 5), '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // A password of 5 characters repeats digest bytes 0 to 4; one of 20 uses 0 to 15, then 0 to 3,
    // and starts over.
    plain[i] = static_cast<char>(bytes[userLength + 5 + i] ^ key.bytes[(i % key.passwordLength) % 16]);
  }
  // The user again, a NUL, the description and its NUL.
  if (plain.compare(0, userLength, user) != 0 || plain[userLength] != '\0' || plain.back() != '\0') return false;
  const std::string text = plain.substr(userLength + 1, plain.size() - userLength - 2);
  if (text.find('\0') != std::string::npos) return false;
  // ParseDescription fills fields as it goes, so it works on a local copy that reaches the caller
  // only on success.
  RemoteLogEntry e;
  e.user = user;
  e.text = text;
  if (!ParseDescription(text, e)) return false;
  *entry = e;
  return true;
}

bool RemoteLogReceiver::Receive(const std::uint8_t* bytes, std::size_t length) {
  RemoteLogEntry e;
  if (!Decode(bytes, length, &e)) return false;
  entries.push_back(e);
  return true;
}

}  // namespace qv::sim
