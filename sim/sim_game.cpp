#include "sim/sim_game.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace qv::sim {

namespace {

SimGame* g_current = nullptr;

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool Contains(const std::string& text, const std::string& part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (SameName(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

void WriteAnswer(char* buffer, const std::string& text) {
  const std::size_t n = text.size() < 255 ? text.size() : 255;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void QV_CDECL ExecTrampoline(const char* name, const char* arguments) { g_current->ExecCommand(name, arguments); }
std::intptr_t QV_CDECL QueryTrampoline(std::int32_t code, char* buffer) { return g_current->QueryValue(code, buffer); }
void QV_CDECL PrintTrampoline(const char* text, std::int32_t flags) { g_current->ConsolePrint(text, flags); }
void QV_CDECL SendPacketTrampoline(std::int32_t length, const void* bytes) { g_current->SendPacket(length, bytes); }
void QV_CDECL SendToTrampoline(const char* address, std::int32_t port, std::int32_t length, const void* bytes) {
  g_current->SendTo(address, port, length, bytes);
}
std::intptr_t QV_CDECL HostQueryTrampoline(std::int32_t code, std::intptr_t argument) {
  return g_current->HostQuery(code, argument);
}
void QV_CDECL ExtTrampoline(const char* text, const char* arguments) { g_current->ExtCommand(text, arguments); }

}  // namespace

SimGame* SimGame::Current() { return g_current; }

SimGame::SimGame() {
  previous_ = g_current;
  g_current = this;
  context_.magic = QV_GAME_MAGIC;
  context_.ExecCommand = &ExecTrampoline;
  context_.QueryValue = &QueryTrampoline;
  context_.ConsolePrint = &PrintTrampoline;
  context_.SendPacket = &SendPacketTrampoline;
  context_.SendTo = &SendToTrampoline;
  context_.HostQuery = &HostQueryTrampoline;
  SetExtensionPresent(true);
  SetPlayerIdentity("SimPlayer-0001");
  DefineCvar("cl_quorvex", "1", "0");
  DefineCvar("fs_homepath", "", "");
  DefineCvar("version", "SimGame 1.00 linux-x86", "");
  DefineCvar("name", "Player", "Player");
}

SimGame::~SimGame() {
  if (g_current == this) g_current = previous_;
}

void SimGame::SetPlayerIdentity(const std::string& identity) {
  std::memset(context_.playerIdentity, 0, sizeof context_.playerIdentity);
  std::memcpy(context_.playerIdentity, identity.data(), identity.size() < 32 ? identity.size() : 32);
}

void SimGame::SetExtensionPresent(bool present) {
  context_.extension.signature = present ? QV_EXTENSION_SIGNATURE : 0;
  context_.extension.ExtCommand = present ? &ExtTrampoline : nullptr;
}

Cvar* SimGame::Find(const std::string& name) {
  for (Cvar& c : cvars_) {
    if (SameName(c.name, name)) return &c;
  }
  return nullptr;
}

const Cvar* SimGame::FindCvar(const std::string& name) const { return const_cast<SimGame*>(this)->Find(name); }

void SimGame::DefineCvar(const std::string& name, const std::string& value, const std::string& defaultValue,
                         std::uint32_t flags) {
  const bool userCreated = (flags & kCvarUserCreated) != 0;
  if (Cvar* c = Find(name)) {
    c->value = value;
    c->defaultValue = defaultValue;
    c->userCreated = userCreated;
    c->flags = flags;
    return;
  }
  cvars_.push_back(Cvar{name, value, defaultValue, userCreated, flags});
}

void SimGame::SetCvar(const std::string& name, const std::string& value) {
  if (Cvar* c = Find(name)) {
    c->value = value;
    return;
  }
  cvars_.push_back(Cvar{name, value, value, true, kCvarUserCreated});
}

void SimGame::SetBinding(int key, const std::string& name, const std::string& command) {
  bindings_[key] = KeyBinding{name, command};
}

void SimGame::RemoveCvar(const std::string& name) {
  for (auto it = cvars_.begin(); it != cvars_.end(); ++it) {
    if (SameName(it->name, name)) {
      cvars_.erase(it);
      return;
    }
  }
}

std::string SimGame::CvarValue(const std::string& name) const {
  const Cvar* c = FindCvar(name);
  return c == nullptr ? std::string() : c->value;
}

std::string SimGame::Transcript() const {
  std::string all;
  for (const PrintedLine& line : printed) {
    all += line.text;
    all += '\n';
  }
  return all;
}

bool SimGame::Printed(const std::string& text) const { return CountPrinted(text) > 0; }

int SimGame::CountPrinted(const std::string& text) const {
  int n = 0;
  for (const PrintedLine& line : printed) n += line.text == text ? 1 : 0;
  return n;
}

void SimGame::ClearRecords() {
  printed.clear();
  executed.clear();
  extensionCommands.clear();
  packets.clear();
  datagrams.clear();
}

void SimGame::ExecCommand(const char* name, const char* arguments) {
  executed.push_back({name ? name : "", arguments ? arguments : ""});
  if (name != nullptr && std::strcmp(name, "set_cl_quorvex") == 0) SetCvar("cl_quorvex", arguments ? arguments : "");
}

std::intptr_t SimGame::QueryValue(std::int32_t code, char* buffer) {
  switch (code) {
    case 103: {
      const Cvar* c = FindCvar(buffer);
      if (c == nullptr) {
        buffer[0] = '\0';
        return 1;
      }
      WriteAnswer(buffer, c->value);
      return 0;
    }
    case 104: {
      auto it = serverInfo_.find(buffer);
      WriteAnswer(buffer, it == serverInfo_.end() ? std::string() : it->second);
      return 0;
    }
    case 105:
      WriteAnswer(buffer, serverAddress_);
      return 0;
    case 106:
      return FindBinding(buffer);
    case 107:
    case 108: {
      auto it = bindings_.find(std::atoi(buffer));
      if (it == bindings_.end()) {
        buffer[0] = '\0';
        return 1;
      }
      WriteAnswer(buffer, code == 107 ? it->second.command : it->second.name);
      return 0;
    }
    case 109:
      return NextCvarLine(buffer);
    case 110:
      return NextCvarFlags(buffer);
    case 111:
      return NextChangedCvar(buffer);
    default:
      return 1;
  }
}

// "start text": the first bound key from start on whose command holds text (without letter case).
std::intptr_t SimGame::FindBinding(char* buffer) const {
  char* rest = nullptr;
  const long start = std::strtol(buffer, &rest, 10);
  const std::string text = *rest == ' ' ? rest + 1 : rest;
  for (auto it = bindings_.lower_bound(static_cast<int>(start)); it != bindings_.end(); ++it) {
    if (!it->second.command.empty() && Contains(it->second.command, text)) {
      WriteAnswer(buffer, std::to_string(it->first));
      return 0;
    }
  }
  buffer[0] = '\0';
  return 1;
}

// The next cvar whose name holds the text, as the line the game's own listing shows.
std::intptr_t SimGame::NextCvarLine(char* buffer) {
  const std::string text = buffer;
  while (searchPosition_ < cvars_.size()) {
    const Cvar& c = cvars_[searchPosition_++];
    if (Contains(c.name, text)) {
      WriteAnswer(buffer, c.name + " \"" + c.value + "\"");
      return 0;
    }
  }
  searchPosition_ = 0;
  buffer[0] = '\0';
  return 1;
}

std::intptr_t SimGame::NextCvarFlags(char* buffer) {
  if (flagsPosition_ >= cvars_.size()) {
    flagsPosition_ = 0;
    buffer[0] = '\0';
    return 0;
  }
  const Cvar& c = cvars_[flagsPosition_++];
  WriteAnswer(buffer, std::to_string(c.flags));
  return reinterpret_cast<std::intptr_t>(c.name.c_str());
}

std::intptr_t SimGame::NextChangedCvar(char* buffer) {
  if (changedPosition_ >= cvars_.size()) {
    changedPosition_ = 0;
    buffer[0] = '\0';
    return 0;
  }
  const Cvar& c = cvars_[changedPosition_++];
  const bool changed = c.value != c.defaultValue;
  WriteAnswer(buffer, changed ? "\"" + c.value + "\" (default \"" + c.defaultValue + "\")" : std::string());
  return reinterpret_cast<std::intptr_t>(c.name.c_str());
}

void SimGame::ConsolePrint(const char* text, std::int32_t flags) {
  printed.push_back({text ? text : "", flags});
  if (onPrint != nullptr) onPrint(observer, text ? text : "", flags);
}

void SimGame::SendPacket(std::int32_t length, const void* bytes) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const std::size_t n = length < 0 ? 0 : static_cast<std::size_t>(length);
  packets.emplace_back(p, p + n);
  if (onPacket != nullptr) onPacket(observer, p, n);
}

void SimGame::SendTo(const char* address, std::int32_t port, std::int32_t length, const void* bytes) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const std::size_t n = length < 0 ? 0 : static_cast<std::size_t>(length);
  datagrams.push_back({address ? address : "", port & 0xFFFF, std::vector<std::uint8_t>(p, p + n)});
}

std::intptr_t SimGame::HostQuery(std::int32_t, std::intptr_t) { return 0; }

void SimGame::ExtCommand(const char* text, const char* arguments) {
  extensionCommands.push_back({text ? text : "", arguments ? arguments : ""});
}

}  // namespace qv::sim
