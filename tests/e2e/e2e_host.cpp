// e2e_host: a Windows game stand-in that loads the built qvcl.dll and drives it through its two
// exports, the way a game does. The GameContext is a raw byte buffer filled by the byte offsets of
// the record, not through the public header, so that a header whose layout drifted would fail
// here. The callbacks are cdecl functions that forward to a SimGame.
//
//   e2e_host.exe [PATH\qvcl.dll]     (default: qvcl.dll next to this program)
//
// Prints one line per check and "N passed, M failed"; exits non-zero when a check fails.
// The client's state is process-wide and its start-up completes once, so the checks run in
// order: what must happen before start-up first, the failed start-up of a wrong magic next.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "screenshot/stamp.h"
#include "sim/sim_game.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"
#include "game_record.h"

namespace {

using namespace qv::e2e;

// Word-sized stretches of the record that belong to the game and are not the client's.
struct Span {
  // Offsets into g_record, half-open: begin is the first byte checked and end is the first byte
  // past the span.
  std::size_t begin, end;
};
// The closing check of Run requires every byte in these spans to still hold kGameFill. The last
// span is the tail of the buffer behind the record, so a write past the end of the record shows up
// as well.
constexpr Span kGameOwned[] = {
    {0x008, 0x00C}, {0x188, 0x190}, {0x198, 0x1A0}, {0x1A4, kExtCommand}, {kRecordEnd, kBufferSize}};

using HexDigestFn = const char*(__cdecl*)(const void* data, std::uint32_t length, std::uint32_t seed);

// Set just before the line that reaches the callback is queued, and cleared by the callback
// itself, so a cleared flag also tells Run that the callback was reached.
bool g_faultArmed = false;
// The pointer itself is volatile, so the compiler has to load it at run time and cannot see a
// store through a constant null, which it would be free to drop.
int* volatile g_nowhere = nullptr;

// The game's ExecCommand, which faults once when armed: a fault inside a callback during a drain.
void __cdecl FaultingExecCommand(const char* name, const char* arguments) {
  // Only this exact command faults, the one qv_cl_disable leads to. Other commands sent while the
  // flag is armed are forwarded as usual.
  if (g_faultArmed && std::strcmp(name, "set_cl_quorvex") == 0 && std::strcmp(arguments, "0") == 0) {
    // This must come before the store, because control does not go on to the next statement after
    // the fault. The forward below is skipped on that call, so cl_quorvex changes only when the
    // event is handled again.
    g_faultArmed = false;  // once: the interrupted event is handled again on the next drain
    *g_nowhere = 1;
  }
  g_game->ExecCommand(name, arguments);
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The text at an address that cb or ca answered ("" for 0).
std::string ResultText(std::int32_t result) {
  // The result is an address carried in 32 bits, so it must be 0 or point to readable text. A
  // plain number such as the 1034 from code 17 must not be passed in. Callers build their messages
  // on a pass too, so this runs for results of 0 as well.
  if (result == 0) return "";
  const char* p = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(result));
  // Stops at 256 bytes, so text without a terminator does not send the read on without end; longer
  // text is cut there.
  return std::string(p, strnlen(p, 256));
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
  // test a missing path would count as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Lower-case digits fail, and a length of 0 passes. The caller must know that n bytes are there.
bool IsUpperHex(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'A' && p[i] <= 'F'))) return false;
  }
  return true;
}

// The names in the export directory of a loaded module.
std::vector<std::string> ExportNames(HMODULE module, DWORD* functionCount) {
  // The handle of a loaded module is its base address, and the offsets in the PE headers are
  // relative to it. That is why each table below is reached by adding to base.
  const auto* base = reinterpret_cast<const std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::vector<std::string> names;
  *functionCount = 0;
  // A module that exports nothing has no directory to read; the caller gets no names and a count
  // of 0.
  if (entry.VirtualAddress == 0) return names;
  const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  *functionCount = directory->NumberOfFunctions;
  const auto* nameTable = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
  for (DWORD i = 0; i < directory->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + nameTable[i]));
  // Sorted so that the caller can compare with a fixed list whatever the order of the table.
  std::sort(names.begin(), names.end());
  return names;
}

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  // A name that is not exported comes back as null; Run tests for that before the first call. The
  // step through void* avoids a direct cast between unlike function types.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Client {
  EventEntry cb;
  FrameEntry ca;

  std::int32_t Event(std::int32_t code, const char* text = nullptr, std::int32_t retries = 0) {
    std::vector<char> copy;
    if (text != nullptr) copy.assign(text, text + std::strlen(text) + 1);
    return cb(g_record, code, text == nullptr ? 0 : static_cast<std::int32_t>(std::strlen(text)),
              text == nullptr ? nullptr : copy.data(), retries);
  }
  // A packet of the server, as the game hands it over (code 13, NUL after the bytes).
  std::int32_t Packet(const std::string& frame) {
    std::vector<char> copy(frame.begin(), frame.end());
    copy.push_back('\0');
    return cb(g_record, 13, static_cast<std::int32_t>(frame.size()), copy.data(), 0);
  }
  // One frame after more than the client's 60 ms interval, so that every one of them works.
  std::int32_t Frame() {
    Sleep(70);
    return ca(g_record, 0);
  }
  // n frames; answers the first non-zero result, 0 when all were 0.
  std::int32_t Frames(int n) {
    std::int32_t first = 0;
    for (int i = 0; i < n; ++i) {
      const std::int32_t r = Frame();
      if (first == 0) first = r;
    }
    return first;
  }
};

// ---- screenshots: the PNG files the client makes, read back ----

// The rows of a PNG of the client's form (signature, IHDR, one IDAT, IEND; truecolour, 8 bits):
// height rows of a filter byte and width RGB triples. False when the file is not of that form.
struct PngRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rows;
  // The extra byte is the row's filter type: a width of 64 gives 64 * 3 + 1 = 193 bytes.
  std::size_t RowBytes() const { return std::size_t{width} * 3 + 1; }
  // There is no range check, so callers must keep x and y inside the picture. With a width of 64,
  // pixel (2, 1) starts at 193 + 1 + 6 = 200. Filters are not undone anywhere, so the bytes are
  // colours only in rows of filter type 0.
  const std::uint8_t* Pixel(std::uint32_t x, std::uint32_t y) const { return rows.data() + y * RowBytes() + 1 + x * 3; }
};

bool ReadPng(const std::string& file, PngRows* png) {
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  const auto* p = reinterpret_cast<const std::uint8_t*>(file.data());
  // 57 is the least such a file can have: signature 8, IHDR chunk 25, and 12 bytes of framing each
  // for IDAT and IEND. Passing this test makes the fixed offsets read below valid.
  if (file.size() < 57 || std::memcmp(p, kSignature, 8) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
  png->width = BigEndian(p + 16);
  png->height = BigEndian(p + 20);
  const std::uint32_t idat = BigEndian(p + 33);
  // Requires the IDAT data to fill the file exactly, which leaves no room for other chunks and
  // keeps uncompress inside the buffer. A length so large that the 32-bit sum wraps gives less
  // than 57 and cannot equal the size. Chunk checksums are not compared.
  if (p[24] != 8 || p[25] != 2 || std::memcmp(p + 37, "IDAT", 4) != 0 || idat + 57 != file.size()) return false;
  // The limits bound the buffer that a damaged header can ask for, to about 50 MB at 4096 x 4096.
  if (png->width == 0 || png->height == 0 || png->width > 4096 || png->height > 4096) return false;
  // The filler is neither 0 nor 255, so bytes that unpacking did not reach pass for neither black
  // nor white. The buffer keeps its full size when unpacking fails, so Pixel still stays in range.
  png->rows.assign(png->RowBytes() * png->height, 0xEE);
  uLongf n = static_cast<uLongf>(png->rows.size());
  // uncompress takes n as the room available and returns the bytes written. A stream that is too
  // short still gives Z_OK, so n has to be compared as well.
  return uncompress(png->rows.data(), &n, p + 41, idat) == Z_OK && n == png->rows.size();
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The stamped picture of a given sampled size (margins of 10, text under it): the picture area
// black, and text line n (1 to 5) showing text. The capture marker is checked against the digit
// font's rows of B and 0 written out here; the rest of the line as the client's stamp draws it.
bool PictureBlack(const PngRows& png, std::uint32_t left, std::uint32_t width, std::uint32_t height) {
  // Starts below the top margin of 10; the margins themselves are not looked at. The caller must
  // have made sure that the picture reaches down to 10 + height.
  for (std::uint32_t y = 10; y < 10 + height; ++y) {
    for (std::uint32_t x = left; x < left + width; ++x) {
      const std::uint8_t* px = png.Pixel(x, y);
      if (px[0] != 0 || px[1] != 0 || px[2] != 0) return false;
    }
  }
  return true;
}

bool MarkerIsB0(const PngRows& png, std::uint32_t lineTop) {
  static const std::uint8_t kRows[11] = {0x3C, 0x24, 0x3C, 0x22, 0x3C, 0, 0x1C, 0x22, 0x2A, 0x22, 0x1C};
  // Text starts at x = 15 and each character takes 8 pixels, so the 21st, at index 20, starts at
  // 15 + 160 = 175.
  const std::uint32_t left = 15 + 20 * 8;  // the 21st character of "Quorvex Screenshot (?)"
  for (std::uint32_t r = 0; r < 11; ++r) {
    for (std::uint32_t col = 0; col < 7; ++col) {
      // Column 0 reads bit 6 and column 6 reads bit 0; bit 7 is not used. Only the first colour
      // byte of the pixel is compared, so a set bit wants 255 and a clear one 0.
      const bool set = (kRows[r] >> (6 - col)) & 1;
      if (png.Pixel(left + col, lineTop + r)[0] != (set ? 255 : 0)) return false;
    }
  }
  return true;
}

bool LineShows(const PngRows& png, std::uint32_t lineTop, const char* text) {
  // Draws the expected text on an empty band of 11 rows and compares whole rows, so stray marks
  // elsewhere on the line fail too. The glyphs come from the client's own DrawText, so this proves
  // which text is shown, not that the font is right; MarkerIsB0 has rows of its own for that.
  std::vector<std::uint8_t> band(png.RowBytes() * 11, 0);
  qv::DrawText(band.data(), png.RowBytes(), 15, text);
  for (std::uint32_t r = 0; r < 11; ++r) {
    // Skips the filter byte and the outermost pixel on each side: 4 bytes in front and 3 behind
    // make the 7. At a width of 200 a row has 601 bytes, of which 594 are compared, pixels 1 to
    // 198.
    if (std::memcmp(band.data() + r * png.RowBytes() + 4, png.rows.data() + (lineTop + r) * png.RowBytes() + 4,
                    png.RowBytes() - 7) != 0) {
      return false;
    }
  }
  return true;
}

// What the steps share: the check tally, the simulated game, the loaded client and its exports.
// The steps run in the order of Run, each on the state the one before left.
struct Session {
  Checks checks;
  qv::sim::SimGame game;
  std::string home;
  const char* identity = "E2EPlayer-0042";
  HMODULE module = nullptr;
  Client client{};
  HexDigestFn digest = nullptr;
};

// The export directory names cb and ca and nothing else.
void CheckExports(Session& s) {
  Checks& checks = s.checks;
  Client& client = s.client;
  const HMODULE module = s.module;
  DWORD functions = 0;
  const std::vector<std::string> names = ExportNames(module, &functions);
  std::string all;
  for (const std::string& n : names) all += (all.empty() ? "" : ",") + n;
  checks.Expect(names == std::vector<std::string>{"ca", "cb"}, "exported names are [" + all + "]");
  checks.Expect(functions == 2, std::to_string(functions) + " exported functions");
  checks.Expect(client.cb != nullptr && client.ca != nullptr, "cb or ca not found by name");
  checks.End("exports: exactly cb and ca, undecorated");
}

// What cb answers before the client has started.
void CheckAnswersBeforeStartUp(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  checks.Expect(client.Event(17) == 1034, "cb 17 gave " + std::to_string(client.Event(17)));
  for (int code : {19, 20, 21}) {
    const std::int32_t r = client.Event(code);
    checks.Expect(r == 90000, "cb " + std::to_string(code) + " gave " + std::to_string(r));
  }
  checks.Expect(client.Event(119) == -2, "cb 119 gave " + std::to_string(client.Event(119)));
  checks.Expect(client.Event(113) == 0, "cb 113 gave " + std::to_string(client.Event(113)) + " while not enabled");
  checks.Expect(client.Event(5000) == 0, "an unknown code gave non-zero");
  checks.Expect(game.printed.empty(), "printed " + Quote(game.Transcript()));
  checks.Expect(Word(kHexDigest) == 0, "HexDigest slot written");
  checks.End("answers before start-up: 17 -> 1034, 19/20/21 -> 90000, 119 -> -2, 113 -> 0");
}

// A record with the wrong magic: the start-up fails once and every call says so.
void CheckWrongMagic(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  const std::int32_t frame = client.ca(g_record, 0);
  checks.Expect(ResultText(frame) == "QV ERROR: Client Failed to Initialize", "ca gave " + Quote(ResultText(frame)));
  checks.Expect(game.CountPrinted("Incompatible Game Interface (BEEF)") == 1,
                "after ca the console shows " + Quote(game.Transcript()));
  const std::int32_t event = client.Event(14, "qv_ver");
  checks.Expect(ResultText(event) == "QV ERROR: Client Failed to Initialize", "cb 14 gave " + Quote(ResultText(event)));
  checks.Expect(game.Printed("(A) Game Interface Failure"), "no (A) failure line");
  checks.Expect(game.CountPrinted("Incompatible Game Interface (BEEF)") == 2, "the magic check did not repeat");
  checks.Expect(Word(kHexDigest) == 0 && Text(kClientDirectory, 260).empty(), "start-up went past the magic check");
  checks.End("wrong magic: Incompatible Game Interface (BEEF), cb and ca answer the failure text");
}

// The right magic: the first ca starts the client.
void CheckStartUp(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  PutWord(kMagic, kGameMagic);
  game.ClearRecords();
  const std::int32_t r = client.ca(g_record, 0);
  checks.Expect(r == 0, "ca gave " + Quote(ResultText(r)));
  const char* banner = "Quorvex Client (v1.034 | A0) Enabled";
  checks.Expect(game.CountPrinted(banner) == 1, "console shows " + Quote(game.Transcript()));
  for (const qv::sim::PrintedLine& line : game.printed) {
    checks.Expect(line.flags == 5, Quote(line.text) + " printed with flags " + std::to_string(line.flags));
  }
  checks.Expect(Text(kMessagePrefix, 32) == "^5Quorvex Client", "messagePrefix is " + Quote(Text(kMessagePrefix, 32)));
  checks.Expect(game.Transcript().find("Extension") == std::string::npos, "the extension at 0x1A0 was not found");
  checks.Expect(client.Event(119) == 0, "cb 119 still says not enabled");
  checks.Expect(client.Event(113) == 1, "cb 113 gave " + std::to_string(client.Event(113)));
  checks.End("start-up on the first ca: banner, message prefix, enabled");
}

// The client's folders under the game's home path.
void CheckClientDirectory(Session& s) {
  Checks& checks = s.checks;
  const std::string& home = s.home;
  const std::string expected = home + "\\qv\\";
  checks.Expect(Text(kClientDirectory, kAuthNumbers - kClientDirectory) == expected,
                "clientDirectory is " + Quote(Text(kClientDirectory, kAuthNumbers - kClientDirectory)) + ", expected " +
                    Quote(expected));
  for (const char* sub : {"", "scrnshot", "dll", "htm"}) {
    checks.Expect(IsDirectory(expected + sub), "no folder " + expected + sub);
  }
  checks.End("client directory: fs_homepath\\qv\\ with scrnshot, dll, htm");
}

// The record's HexDigest function, kept for the later steps.
void CheckHexDigest(Session& s) {
  Checks& checks = s.checks;
  const auto digest = reinterpret_cast<HexDigestFn>(static_cast<std::uintptr_t>(Word(kHexDigest)));
  s.digest = digest;
  checks.Expect(digest != nullptr, "HexDigest slot is empty");
  if (digest != nullptr) {
    const std::string abc = digest("abc", 3, 0);
    checks.Expect(abc == "900150983CD24FB0D6963F7D28E17F72", "MD5 of abc is " + abc);
    const std::string empty = digest("", 0, 0);
    checks.Expect(empty == "D41D8CD98F00B204E9800998ECF8427E", "MD5 of nothing is " + empty);
  }
  checks.End("HexDigest at 0x004: seed 0 is MD5");
}

// The first frames: the game version, and no packet while not on a server.
void CheckNotOnAServer(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  const std::int32_t r = client.Frames(4);
  checks.Expect(r == 0, "a frame gave " + Quote(ResultText(r)));
  checks.Expect(game.CountPrinted("Game Version [SimGame 1.00 linux-x86]") == 1,
                "console shows " + Quote(game.Transcript()));
  checks.Expect(game.CountPrinted("QV Client Not Connected to a Server") == 1, "no single disconnect message");
  checks.Expect(game.packets.empty(), "sent a packet while not on a server");
  checks.End("game version printed once; not on a server at first");
}

// Joining a server: the connect message and the player's announcement.
void CheckJoiningAServer(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  const char* identity = s.identity;
  const HexDigestFn digest = s.digest;
  game.ClearRecords();
  game.JoinServer("127.0.0.1:27960");
  const std::int32_t r = client.Frame();
  checks.Expect(r == 0, "ca gave " + Quote(ResultText(r)));
  checks.Expect(game.Printed("QV Client Connected to 127.0.0.1:27960"), "console shows " + Quote(game.Transcript()));
  checks.Expect(game.packets.size() == 1, std::to_string(game.packets.size()) + " packets sent");
  if (game.packets.size() == 1 && digest != nullptr) {
    const std::vector<std::uint8_t>& f = game.packets[0];
    checks.Expect(f.size() == 8 + 36, "frame of " + std::to_string(f.size()) + " bytes");
    if (f.size() == 44) {
      const std::uint32_t key = f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<std::uint32_t>(f[7]) << 24);
      checks.Expect(std::memcmp(f.data(), "QV_P", 4) == 0, "tag is not QV_P");
      checks.Expect(key != 0, "PacketKey is 0");
      checks.Expect(std::memcmp(f.data() + 8, "BM ", 3) == 0, "message does not start with 'BM '");
      checks.Expect(IsUpperHex(f.data() + 11, 32) && f[43] == 0, "not 32 hex characters and a NUL");
      const std::string guid = digest(identity, static_cast<std::uint32_t>(std::strlen(identity)), 0x61C88647);
      checks.Expect(std::memcmp(f.data() + 11, guid.data(), 32) == 0,
                    "player guid is not the digest of playerIdentity at 0x014");
    }
  }
  checks.End("joining a server: connect message and the 'BM <guid>' announcement in a QV_P frame");
}

// One master contact made due by QV_NEXTMASTER (the built-in masters have no dot in their
// names, so they are 127.0.0.1).
void CheckMasterContact(Session& s, qv::sim::SimMaster& master) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  const std::string& home = s.home;
  client.Event(14, "QV_NEXTMASTER");
  client.Frames(3);
  checks.Expect(game.datagrams.size() == 1, std::to_string(game.datagrams.size()) + " datagrams sent");
  std::string host;
  if (game.datagrams.size() == 1) {
    const qv::sim::Datagram& d = game.datagrams[0];
    const std::string bytes(d.bytes.begin(), d.bytes.end());
    checks.Expect(master.Receive(d.address, d.port, d.bytes), "not a master request: " + Quote(bytes));
    checks.Expect(d.address == "127.0.0.1" && d.port == 24305, "sent to " + d.address + ":" + std::to_string(d.port));
    checks.Expect(bytes == "QVMASTER \"" + master.Nonce() + "\" C" + std::string(1, '\0'),
                  "request bytes " + Quote(bytes));
  }
  for (const qv::sim::PrintedLine& line : game.printed)
    if (line.text.rfind("Contacting Master Server ", 0) == 0) host = line.text.substr(25, 9);
  checks.Expect(host.size() == 9 && host.rfind("QVMASTER", 0) == 0, "console shows " + Quote(game.Transcript()));
  const std::string db = ReadWholeFile(home + "\\qv\\qvcl.db");
  checks.Expect(db.find(" " + host + " 24305 1\r\n") != std::string::npos, "qvcl.db holds " + Quote(db));
  checks.End("master contact: QVMASTER \"<nonce>\" C and its NUL to 127.0.0.1:24305, its count in qvcl.db");
}

// A compressed master transfer of a file and one of a master list, both scrambled with the nonce
// the request carried.
void CheckMasterTransfers(Session& s, qv::sim::SimMaster& master) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  const std::string& home = s.home;
  qv::sim::SimMaster::Transfer file;
  file.id = 77;
  file.name = "htm\\wa000077.htm";
  file.compressed = true;
  std::uint32_t x = 12345;
  for (int i = 0; i < 400; ++i) {
    x = x * 1103515245u + 12345u;
    file.content += "line " + std::to_string(i) + ": " + std::to_string(x >> 8) + "\r\n";
  }
  const std::string stored = qv::sim::SimMaster::StoredBytes(file);
  qv::sim::SimMaster::Transfer list;
  list.id = 78;
  list.name = "qvmaster.lst";
  list.compressed = true;
  list.content = qv::sim::SimMaster::MasterLine(3, "qvmaster2", 24305, 0) +
                 qv::sim::SimMaster::ModuleRecordLine('A', 'W', 9, "an agent module");
  std::vector<std::string> packets = master.TransferPackets(file);
  std::reverse(packets.begin() + 1, packets.end());  // blocks last to first
  for (const std::string& p : master.TransferPackets(list)) packets.push_back(p);
  for (const std::string& p : packets) client.Packet(p);
  client.Frames(6);
  checks.Expect(stored.size() > 1024 && stored.size() < file.content.size(),
                "stored " + std::to_string(stored.size()) + " bytes of " + std::to_string(file.content.size()));
  checks.Expect(ReadWholeFile(home + "\\qv\\htm\\wa000077.htm") == file.content, "htm\\wa000077.htm is not the file");
  const std::string after = ReadWholeFile(home + "\\qv\\qvcl.db");
  const std::string record = qv::sim::SimMaster::ModuleRecordLine('A', 'W', 9, "an agent module");
  checks.Expect(after.find(record) != std::string::npos, "qvcl.db holds " + Quote(after));
  checks.Expect(GetFileAttributesA((home + "\\qv\\qvmaster.lst").c_str()) == INVALID_FILE_ATTRIBUTES,
                "the master list was stored as a file");
  checks.Expect(game.Printed("Master List Updated"), "console shows " + Quote(game.Transcript()));
  checks.Expect(game.Transcript().find("Master Transfer Error") == std::string::npos, Quote(game.Transcript()));
  checks.End("compressed master transfers: a file stored unpacked, a master list merged into qvcl.db");
}

// The master link: the contact, then the transfers answering it.
void CheckMasterLink(Session& s) {
  s.client.Frames(2);
  s.game.ClearRecords();
  qv::sim::SimMaster master;
  CheckMasterContact(s, master);
  CheckMasterTransfers(s, master);
}

// The event queue holds 256 events between drains.
void CheckEventOverflow(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  game.ClearRecords();
  int accepted = 0;
  for (int i = 0; i < 256; ++i) accepted += client.Event(15) == 0 ? 1 : 0;
  const std::int32_t overflow = client.Event(15);
  checks.Expect(accepted == 256, std::to_string(accepted) + " of 256 events accepted");
  checks.Expect(ResultText(overflow) == "QV ERROR: Event Overflow", "257th event gave " + Quote(ResultText(overflow)));
  checks.Expect(game.printed.empty(), "printed " + Quote(game.Transcript()));
  client.Frames(3);
  checks.Expect(client.Event(15) == 0, "the queue did not drain");
  client.Frames(3);
  checks.End("event queue: the 257th event without a drain gives QV ERROR: Event Overflow");
}

// A hardware fault inside the game's function during a drain.
void CheckFaultInCallback(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  game.ClearRecords();
  g_faultArmed = true;
  checks.Expect(client.Event(14, "qv_cl_disable") == 0, "cb 14 refused the line");
  const std::int32_t r = client.ca(g_record, 0);
  checks.Expect(!g_faultArmed, "the callback was not reached");
  checks.Expect(r == 0, "ca gave " + Quote(ResultText(r)));
  checks.Expect(game.Printed("O/S Exception Notice"), "console shows " + Quote(game.Transcript()));
  checks.End("fault in a callback during a drain: O/S Exception Notice, ca returns");
}

// After the fault: the interrupted line runs again and frames go on.
void CheckAfterTheFault(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  client.Frames(2);
  checks.Expect(game.CountPrinted("The Quorvex Client will be disabled the NEXT TIME upon startup.") == 1,
                "the interrupted line did not run again once: " + Quote(game.Transcript()));
  checks.Expect(game.CvarValue("cl_quorvex") == "0", "cl_quorvex is " + Quote(game.CvarValue("cl_quorvex")));
  game.ClearRecords();
  checks.Expect(client.Event(14, "qv_ver") == 0, "cb 14 refused the line");
  const std::int32_t r = client.Frame();
  checks.Expect(r == 0, "ca gave " + Quote(ResultText(r)));
  checks.Expect(game.Printed("Quorvex Client (v1.034 | A0) Enabled"), "console shows " + Quote(game.Transcript()));
  checks.End("after the fault: the interrupted line runs again, later frames work");
}

// Screenshots under wine: no window of this host is in front, so the display-surface way fails
// "Application Not Active" on every attempt; the fourth gives up with a black picture and the
// marker 0xB0, and the picture travels on: uploaded (the server's), saved and logged.
void CheckScreenshotsWithoutAWindow(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  const std::string& home = s.home;
  game.ClearRecords();
  qv::sim::SimServer server;
  server.Attach(game);
  client.Event(14, "qv_SsSave 1");
  // A frame with a key the client does not hold: the key reply tells the server the right one.
  client.Packet(std::string("QV_P\0\0\0\0A?", 9));
  client.Frames(2);
  checks.Expect(server.KeyKnown(), "no key reply");
  client.Packet(server.Plain("I0 0 42 64 48"));
  client.Event(14, "qv_GetSs");
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 30000 && CountStarting(game, "Screenshot saved to ") < 2) client.Frame();

  const std::string folder = home + "\\qv\\scrnshot\\";
  checks.Expect(server.uploads.size() == 1, std::to_string(server.uploads.size()) + " uploads arrived");
  for (const std::string& problem : server.uploadProblems) checks.Expect(false, problem);
  if (server.uploads.size() == 1) {
    const qv::sim::ReceivedUpload& up = server.uploads[0];
    checks.Expect(up.tag == 'A' && up.name == "qv000042.png", std::string("upload ") + up.tag + " " + up.name);
    checks.Expect(up.complete, "upload incomplete");
    checks.Expect(up.digestMatches, "the MD5 of the upload does not match its announcement");
    const std::string file(up.data.begin(), up.data.end());
    PngRows png;
    checks.Expect(ReadPng(file, &png), "the upload is not a PNG of the client's form");
    if (!png.rows.empty() && png.height == 10 + 48 + 96) {
      const std::uint32_t left = (png.width - 64) / 2;
      const std::uint32_t lineTop = 10 + 48 + 21;
      checks.Expect(PictureBlack(png, left, 64, 48), "the picture is not black");
      checks.Expect(MarkerIsB0(png, lineTop), "line 1 does not show the marker 0xB0");
      checks.Expect(LineShows(png, lineTop + 13 * 3, "Application Not Active"), "line 4 is not Application Not Active");
      checks.Expect(LineShows(png, lineTop + 13 * 4, "Screen Capture Failed"), "line 5 is not Screen Capture Failed");
    } else {
      checks.Expect(false, "picture of " + std::to_string(png.width) + " x " + std::to_string(png.height));
    }
    bool savedIsUploaded = false;
    for (const std::string& name : FilesIn(folder)) savedIsUploaded |= ReadWholeFile(folder + name) == file;
    checks.Expect(savedIsUploaded, "no saved file holds the uploaded PNG");
  }
  std::size_t pngs = 0, pages = 0;
  for (const std::string& name : FilesIn(folder)) {
    pngs += name.size() == 12 && name.substr(8) == ".png";
    pages += name.size() == 12 && name.substr(8) == ".htm";
  }
  checks.Expect(pngs == 2 && pages == 2,
                "scrnshot holds " + std::to_string(pngs) + " pictures and " + std::to_string(pages) + " pages");
  const std::string log = ReadWholeFile(home + "\\qv\\qvsslog.htm");
  checks.Expect(log.find(" Local Screenshot\r\n") != std::string::npos, "no log line of the player's own");
  checks.Expect(log.find(" qv000042.png [") != std::string::npos, "no log line of the server's");
  checks.Expect(CountStarting(game, "Screenshot saved to ") == 2, "console shows " + Quote(game.Transcript()));
  game.onPacket = nullptr;
  checks.End("screenshots without a window in front: black pictures with 0xB0, uploaded, saved, logged");
}

// Leaving the server: the disconnect message.
void CheckLeavingTheServer(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Client& client = s.client;
  game.ClearRecords();
  game.LeaveServer();
  client.Frame();
  checks.Expect(game.Printed("QV Client Not Connected to a Server"), "console shows " + Quote(game.Transcript()));
  checks.Expect(game.packets.empty(), "sent a packet on leaving");
  checks.End("leaving the server: disconnect message");
}

// The record's bytes that belong to the game are as the game left them.
void CheckGameBytesUntouched(Session& s) {
  Checks& checks = s.checks;
  const char* identity = s.identity;
  for (const Span& span : kGameOwned) {
    for (std::size_t i = span.begin; i < span.end; ++i) {
      if (g_record[i] != kGameFill) {
        char where[64];
        std::snprintf(where, sizeof where, "byte 0x%03X changed", static_cast<unsigned>(i));
        checks.Expect(false, where);
        break;
      }
    }
  }
  checks.Expect(Text(kPlayerIdentity, 33) == identity, "playerIdentity changed");
  checks.Expect(Word(kExtension) == kExtensionSignature, "extension signature changed");
  checks.End("the game's bytes of the record are untouched");
}

int Run(const std::string& libraryPath) {
  Session s;
  g_game = &s.game;
  s.home = MakeTempFolder("qve2e");
  if (s.home.empty()) {
    std::printf("FAIL  cannot make a temporary folder\n");
    return 1;
  }
  s.game.SetCvar("fs_homepath", s.home);
  s.game.SetCvar("cl_quorvex", "1");
  BuildRecord(0xDEADBEEF, s.identity, &FaultingExecCommand);

  s.module = LoadLibraryA(libraryPath.c_str());
  if (s.module == nullptr) {
    std::printf("FAIL  cannot load %s (error %lu)\n", libraryPath.c_str(), GetLastError());
    return 1;
  }
  s.client = Client{Export<EventEntry>(s.module, "cb"), Export<FrameEntry>(s.module, "ca")};

  CheckExports(s);
  if (s.client.cb == nullptr || s.client.ca == nullptr) return s.checks.Finish();
  CheckAnswersBeforeStartUp(s);
  CheckWrongMagic(s);
  CheckStartUp(s);
  CheckClientDirectory(s);
  CheckHexDigest(s);
  CheckNotOnAServer(s);
  CheckJoiningAServer(s);
  CheckMasterLink(s);
  CheckEventOverflow(s);
  CheckFaultInCallback(s);
  CheckAfterTheFault(s);
  CheckScreenshotsWithoutAWindow(s);
  CheckLeavingTheServer(s);
  CheckGameBytesUntouched(s);

  FreeLibrary(s.module);
  std::error_code ec;
  std::filesystem::remove_all(s.home, ec);
  return s.checks.Finish();
}

}  // namespace

int main(int argc, char** argv) { return Run(argc > 1 ? argv[1] : DefaultLibraryPath()); }
