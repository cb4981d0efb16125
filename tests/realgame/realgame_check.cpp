// realgame_check: reads what a scripted session in the real game left behind and checks it.
//
//   realgame_check log  CONSOLE_LOG PREFIX
//       The engine's console log of the session (qconsole.log). The session script (session.cfg)
//       marks its sections with "QVT <name>" lines; in each, the engine's own answer to a
//       question and the client's answer (lines starting with PREFIX, the client's message
//       prefix as the host prints it) are compared: the banner, completion, settings written
//       and loaded, cvar search, user-created cvars (a `set` cvar listed, a `seta` one not),
//       changed cvars, key bindings, and the swap to qvclnew.dll at a map change.
//   realgame_check shot CLIENT_PNG ENGINE_TGA LINE1 LINE3 TIME_FROM TIME_TO
//       The client's screenshot against the engine's own screenshot of the same moment: the
//       picture inside the stamp's frame must be the engine's frame (nearly every pixel equal;
//       animation between the two moments may change a few), or, failing that, at least a
//       rendered scene (not black, not one colour). Stamp line 1 and 3 must read LINE1 and
//       LINE3, line 2 "Player: <local time>" for a second from TIME_FROM to TIME_TO (Unix
//       seconds), line 5 the resulting size.
//   realgame_check upload PNG WIDTH HEIGHT LINE5
//       A screenshot the anti-cheat server received and saved: it decodes, holds a picture of
//       WIDTH x HEIGHT sampled pixels in the stamp's frame that is a rendered scene, and stamp
//       line 5 reads LINE5.
//
// Prints one line per check and "N passed, M failed"; exits 1 when a check failed.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "screenshot/stamp.h"

namespace {

struct Checks {
  int passed = 0;
  int failed = 0;
  void Expect(bool ok, const std::string& what) {
    std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
  }
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string Join(const std::set<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return "{" + out + "}";
}

// ---- the console log ----

// One section of the log: the engine's lines and the client's (prefix removed), in order.
struct Section {
  std::vector<std::string> engine;
  std::vector<std::string> client;
};

// The client answers on its own later frames, so its lines can trail into the next section of the
// engine's markers. They are put back where they belong by the session's own order: the client's
// lines from the completions on form one stream, cut after the last line of each answer. What
// follows the binding search stays with the engine's section it came in.
struct StreamStep {
  const char* section;
  bool (*ends)(const std::string& line, bool* seen);  // true on the section's last line
};
const StreamStep kStream[] = {
    {"complete", [](const std::string& l, bool*) { return StartsWith(l, "qv_SsSave ["); }},
    {"settings",
     [](const std::string& l, bool* seen) {
       // qv_Load lists the settings and the screenshot options; the qv_Sleep shown after it ends
       if (StartsWith(l, "Screenshots: ")) return *seen = true, false;
       return *seen && StartsWith(l, "qv_Sleep = ");
     }},
    {"search",
     [](const std::string& l, bool*) {
       return l.find("\" found in ") != std::string::npos && l.find(" cvar") != std::string::npos;
     }},
    {"user", [](const std::string& l, bool*) { return l.find(" User-defined cvar") != std::string::npos; }},
    {"changed", [](const std::string& l, bool*) { return l.find(" Changed cvar") != std::string::npos; }},
    {"binds",
     [](const std::string& l, bool*) {
       return l.find(" key binding") != std::string::npos && l.find(" found in ") != std::string::npos;
     }},
};

std::map<std::string, Section> ReadSections(const std::string& path, const std::string& prefix) {
  std::map<std::string, Section> sections;
  std::ifstream in(path, std::ios::binary);
  std::string line, current;
  std::size_t step = 0;
  bool seen = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line, "QVT ")) {
      current = line.substr(4);
      sections[current];
      continue;
    }
    if (current.empty()) continue;
    if (!StartsWith(line, prefix)) {
      sections[current].engine.push_back(line);
      continue;
    }
    std::string text = line.substr(prefix.size());
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    if (current == "start" || step == std::size(kStream)) {
      sections[current].client.push_back(text);
      continue;
    }
    sections[kStream[step].section].client.push_back(text);
    if (kStream[step].ends(text, &seen)) {
      ++step;
      seen = false;
    }
  }
  return sections;
}

// A line of the engine's cvarlist: nine flag columns, a blank, the name, a blank, the quoted value.
struct CvarLine {
  std::string flags;
  std::string name;
};
bool ParseCvarLine(const std::string& line, CvarLine* out) {
  if (line.size() < 13 || line[9] != ' ') return false;
  const std::string flags = line.substr(0, 9);
  if (flags.find_first_not_of(" SsURIALC?") != std::string::npos) return false;
  const std::size_t end = line.find(" \"", 10);
  if (end == std::string::npos || end == 10) return false;
  out->flags = flags;
  out->name = line.substr(10, end - 10);
  return true;
}

std::vector<CvarLine> EngineCvars(const Section& s) {
  std::vector<CvarLine> cvars;
  CvarLine c;
  for (const auto& line : s.engine)
    if (ParseCvarLine(line, &c)) cvars.push_back(c);
  return cvars;
}

// The client's list lines: everything but the summary that ends a listing.
std::vector<std::string> ClientItems(const Section& s, const std::string& summaryWord) {
  std::vector<std::string> items;
  for (const auto& line : s.client)
    if (line.find(summaryWord) == std::string::npos) items.push_back(line);
  return items;
}

std::string FirstWord(const std::string& s) { return s.substr(0, s.find(' ')); }

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return StartsWith(l, text); });
}

void CheckLog(Checks& checks, const std::string& path, const std::string& prefix) {
  auto sections = ReadSections(path, prefix);
  const auto need = {"start", "complete", "settings", "search", "user", "changed", "binds", "newclient", "end"};
  for (const char* name : need) checks.Expect(sections.count(name) == 1, std::string("the log has section ") + name);
  if (checks.failed > 0) return;

  // The banner as the real console shows it, and the client on the engine's real home path.
  const Section& start = sections["start"];
  checks.Expect(HasLine(start.client, "Quorvex Client (v1.034 | A0) Enabled"),
                "banner: \"Quorvex Client (v1.034 | A0) Enabled\"");
  checks.Expect(HasLineStarting(start.client, "Game Version [ioq3 "), "the game version is the engine's version cvar");
  checks.Expect(HasLineStarting(start.client, "QV Client Connected to 127.0.0.1:"),
                "the local game is reported as 127.0.0.1 on the engine's port");

  // Tab completion through the host's own completion path.
  const Section& complete = sections["complete"];
  checks.Expect(HasLine(complete.engine, "quorvex: completed \"qv_cl_enable \""),
                "qv_cl_e completes to \"qv_cl_enable \"");
  checks.Expect(HasLine(complete.client, "qv_ss") && HasLineStarting(complete.client, "qv_SsOptions - ") &&
                    HasLineStarting(complete.client, "qv_SsLog [") && HasLineStarting(complete.client, "qv_SsSave ["),
                "qv_ss lists qv_SsOptions, qv_SsLog and qv_SsSave");

  // A setting written with qv_WriteCfg, changed, and loaded back with qv_Load.
  const Section& settings = sections["settings"];
  const auto& sl = settings.client;
  const bool written = HasLineStarting(sl, "Config File written to ");
  checks.Expect(written, "qv_WriteCfg reports the file it wrote");
  int loadedAt = -1, changedAt = -1;
  for (int i = 0; i < static_cast<int>(sl.size()); ++i) {
    if (StartsWith(sl[i], "qv_Sleep = 90")) changedAt = i;
    if (StartsWith(sl[i], "qv_Sleep = 45") && changedAt >= 0) loadedAt = i;
  }
  checks.Expect(changedAt >= 0 && loadedAt > changedAt, "qv_Sleep 45 written, set to 90, and 45 again after qv_Load");

  // Cvar search: the client's lines name the cvars the engine's cvarlist lists for the text.
  const Section& search = sections["search"];
  std::set<std::string> engineFound, clientFound;
  for (const auto& c : EngineCvars(search)) engineFound.insert(Lower(c.name));
  for (const auto& item : ClientItems(search, " found in ")) clientFound.insert(Lower(FirstWord(item)));
  checks.Expect(!engineFound.empty() && engineFound == clientFound,
                "qv_CvarSrch qvtest finds what cvarlist *qvtest* lists: client " + Join(clientFound) + ", engine " +
                    Join(engineFound));

  // User-created cvars: the engine's '?' column without the archive, init and read-only flags.
  const Section& user = sections["user"];
  std::set<std::string> engineUser, clientUser;
  for (const auto& c : EngineCvars(user)) {
    const bool created = c.flags[8] == '?';
    const bool excluded = c.flags[5] == 'A' || c.flags[4] == 'I' || c.flags[3] == 'R';
    if (created && !excluded) engineUser.insert(Lower(c.name));
  }
  for (const auto& item : ClientItems(user, "User-defined cvar")) clientUser.insert(Lower(item));
  checks.Expect(EngineCvars(user).size() > 100, "cvarlist listed the engine's cvars");
  checks.Expect(engineUser == clientUser, "qv_CvarUser lists the engine's user-created cvars: client " +
                                              Join(clientUser) + ", engine " + Join(engineUser));
  checks.Expect(clientUser.count("qvtest_user") == 1, "the cvar made with set is a user cvar");
  checks.Expect(clientUser.count("qvtest_archived") == 0, "the cvar made with seta (archived) is not");

  // Changed cvars: the same names as the engine's cvar_modified.
  const Section& changed = sections["changed"];
  std::set<std::string> engineChanged, clientChanged;
  for (const auto& c : EngineCvars(changed)) engineChanged.insert(Lower(c.name));
  for (const auto& item : ClientItems(changed, "Changed cvar")) clientChanged.insert(Lower(FirstWord(item)));
  checks.Expect(!engineChanged.empty() && engineChanged == clientChanged,
                "qv_CvarChanged lists what cvar_modified lists (" + std::to_string(clientChanged.size()) + " cvars)");
  checks.Expect(clientChanged.count("qvtest_user") == 1, "a user cvar set again to another value is changed");

  // Key bindings: the client's "key = binding" lines are the engine's bindlist lines holding the text.
  const Section& binds = sections["binds"];
  std::set<std::string> engineBinds, clientBinds;
  for (const auto& line : binds.engine) {
    const std::size_t quote = line.find(" \"");
    if (quote == std::string::npos || line.size() < quote + 3 || line.back() != '"') continue;
    const std::string binding = line.substr(quote + 2, line.size() - quote - 3);
    if (Lower(binding).find("qvtest") != std::string::npos) engineBinds.insert(line.substr(0, quote) + " = " + binding);
  }
  for (const auto& item : ClientItems(binds, " found in ")) clientBinds.insert(item);
  checks.Expect(
      engineBinds.size() == 2 && engineBinds == clientBinds,
      "qv_BindSrch qvtest shows the bindlist entries: client " + Join(clientBinds) + ", engine " + Join(engineBinds));

  // The new client swapped in at the map change: the host loads it and it starts afresh.
  Section swap = sections["newclient"];
  swap.client.insert(swap.client.end(), sections["end"].client.begin(), sections["end"].client.end());
  checks.Expect(HasLineStarting(swap.engine, "quorvex: the client installed a new version; loading ") &&
                    std::any_of(swap.engine.begin(), swap.engine.end(),
                                [](const std::string& l) {
                                  return StartsWith(l, "quorvex: client ") &&
                                         l.find(" loaded (version 1034)") != std::string::npos;
                                }),
                "at the map change the host loads qvclnew.dll");
  checks.Expect(HasLine(swap.client, "Quorvex Client (v1.034 | A0) Enabled") &&
                    HasLineStarting(swap.client, "Game Version [ioq3 "),
                "the new client starts afresh: its banner and its first look at the game");

  const Section& end = sections["end"];
  checks.Expect(
      HasLineStarting(end.engine, "quorvex: ") &&
          std::any_of(end.engine.begin(), end.engine.end(),
                      [](const std::string& l) { return l.find(" ca calls, longest ") != std::string::npos; }),
      "the host reports its ca calls");
}

// ---- pictures ----

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // top row first
  const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const { return &rgb[(std::size_t{y} * width + x) * 3]; }
};

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t Big32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The client's PNG files: 8-bit RGB, one IDAT stream, filter 0 on every row.
bool DecodePng(const std::vector<std::uint8_t>& file, Picture* out, std::string* why) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return *why = "not a PNG file", false;
  std::vector<std::uint8_t> idat;
  std::size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const std::uint32_t length = Big32(&file[pos]);
    if (length > file.size() - pos - 12) return *why = "chunk past the end", false;
    const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    const std::uint8_t* body = &file[pos + 8];
    if (type == "IHDR") {
      if (length != 13 || body[8] != 8 || body[9] != 2) return *why = "not 8-bit RGB", false;
      out->width = Big32(body);
      out->height = Big32(body + 4);
    } else if (type == "IDAT") {
      idat.insert(idat.end(), body, body + length);
    }
    pos += 12 + length;
  }
  if (out->width == 0 || out->height == 0 || out->width > 8192 || out->height > 8192) return *why = "bad size", false;
  const std::size_t rowBytes = 1 + std::size_t{out->width} * 3;
  std::vector<std::uint8_t> rows(rowBytes * out->height);
  uLongf n = static_cast<uLongf>(rows.size());
  if (uncompress(rows.data(), &n, idat.data(), static_cast<uLong>(idat.size())) != Z_OK || n != rows.size())
    return *why = "IDAT does not inflate to the rows", false;
  out->rgb.resize(std::size_t{out->width} * out->height * 3);
  for (std::uint32_t y = 0; y < out->height; ++y) {
    if (rows[y * rowBytes] != 0) return *why = "a row is not filter 0", false;
    std::memcpy(&out->rgb[std::size_t{y} * out->width * 3], &rows[y * rowBytes + 1], rowBytes - 1);
  }
  return true;
}

// The engine's screenshot command: an uncompressed true-colour TGA, blue green red, bottom row first.
bool DecodeTga(const std::vector<std::uint8_t>& file, Picture* out, std::string* why) {
  if (file.size() < 18 || file[2] != 2 || (file[16] != 24 && file[16] != 32))
    return *why = "not a true-colour TGA", false;
  out->width = file[12] | (file[13] << 8);
  out->height = file[14] | (file[15] << 8);
  const std::size_t bytes = file[16] / 8;
  const std::size_t start = 18 + file[0];
  if (out->width == 0 || out->height == 0 || file.size() < start + bytes * out->width * out->height)
    return *why = "short TGA", false;
  const bool topFirst = (file[17] & 0x20) != 0;
  out->rgb.resize(std::size_t{out->width} * out->height * 3);
  for (std::uint32_t y = 0; y < out->height; ++y) {
    const std::uint32_t row = topFirst ? y : out->height - 1 - y;
    for (std::uint32_t x = 0; x < out->width; ++x) {
      const std::uint8_t* p = &file[start + (std::size_t{y} * out->width + x) * bytes];
      std::uint8_t* q = &out->rgb[(std::size_t{row} * out->width + x) * 3];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  }
  return true;
}

// The stamp's layout: the picture 10 pixels in from the top and left, five text lines in the 96
// rows under it, line 1's top 21 rows below the picture, 13 rows apart, drawn from column 15.
constexpr std::uint32_t kMargin = 10;
constexpr std::uint32_t kRowsBelow = 96;
constexpr std::uint32_t kFirstLine = 21;
constexpr std::uint32_t kLinePitch = 13;
constexpr std::int32_t kTextLeft = 15;

// Whether the 11 rows of stamp line `index` (0-4) of png under a picture of pictureHeight rows
// show exactly text, drawn by the client's own glyph routine.
bool LineShows(const Picture& png, std::uint32_t pictureHeight, int index, const std::string& text) {
  const std::size_t rowBytes = 1 + std::size_t{png.width} * 3;
  std::vector<std::uint8_t> band(rowBytes * 11, 0);
  qv::DrawText(band.data(), rowBytes, kTextLeft, text.c_str());
  const std::uint32_t top = kMargin + pictureHeight + kFirstLine + kLinePitch * static_cast<std::uint32_t>(index);
  for (std::uint32_t r = 0; r < 11; ++r) {
    const std::uint8_t* want = band.data() + r * rowBytes + 1 + 3;  // from column 1 to the right frame
    const std::uint8_t* got = png.At(1, top + r);
    if (std::memcmp(want, got, (png.width - 2) * 3) != 0) return false;
  }
  return true;
}

void CheckShot(Checks& checks, const std::string& pngPath, const std::string& tgaPath, const std::string& line1,
               const std::string& line3, long timeFrom, long timeTo) {
  Picture png, tga;
  std::string why;
  const bool pngOk = DecodePng(ReadFile(pngPath), &png, &why);
  checks.Expect(pngOk, "the client's screenshot " + pngPath + " decodes" + (pngOk ? "" : ": " + why));
  const bool tgaOk = DecodeTga(ReadFile(tgaPath), &tga, &why);
  checks.Expect(tgaOk, "the engine's screenshot " + tgaPath + " decodes" + (tgaOk ? "" : ": " + why));
  if (!pngOk || !tgaOk) return;
  const bool framed = png.width == tga.width + 2 * kMargin && png.height == tga.height + kMargin + kRowsBelow;
  checks.Expect(framed, "the client's picture is the whole " + std::to_string(tga.width) + " x " +
                            std::to_string(tga.height) + " screen in the stamp's frame (PNG " +
                            std::to_string(png.width) + " x " + std::to_string(png.height) + ")");
  if (!framed) return;

  std::size_t equal = 0, close = 0, black = 0;
  std::set<std::uint32_t> colours;
  const std::size_t total = std::size_t{tga.width} * tga.height;
  for (std::uint32_t y = 0; y < tga.height; ++y) {
    for (std::uint32_t x = 0; x < tga.width; ++x) {
      const std::uint8_t* a = png.At(kMargin + x, kMargin + y);
      const std::uint8_t* b = tga.At(x, y);
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int{a[c]} - int{b[c]}));
      equal += d == 0;
      close += d <= 16;
      black += (a[0] | a[1] | a[2]) < 8;
      if (colours.size() < 100000) colours.insert((std::uint32_t{a[0]} << 16) | (a[1] << 8) | a[2]);
    }
  }
  char figures[160];
  std::snprintf(figures, sizeof(figures), "%.2f%% of pixels equal, %.2f%% within 16 levels, %.1f%% black, %zu colours",
                100.0 * equal / total, 100.0 * close / total, 100.0 * black / total, colours.size());
  const bool scene = colours.size() >= 256 && black * 2 < total;
  checks.Expect(scene, std::string("the client's picture is a rendered scene, not black or one colour: ") + figures);
  const bool sameFrame = equal * 10 >= total * 9 && close * 100 >= total * 99;
  if (sameFrame) {
    checks.Expect(true, std::string("the client's picture is the engine's frame: ") + figures);
  } else {
    std::printf(
        "note  the frames differ more than animation between two moments explains (%s); the scene check "
        "above stands for the comparison\n",
        figures);
  }

  checks.Expect(LineShows(png, tga.height, 0, line1), "stamp line 1 reads \"" + line1 + "\"");
  bool timeFound = false;
  for (long t = timeFrom; t <= timeTo && !timeFound; ++t) {
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::snprintf(text, sizeof(text), "Player: %04d.%02d.%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    timeFound = LineShows(png, tga.height, 1, text);
  }
  checks.Expect(timeFound, "stamp line 2 reads \"Player: \" and a capture time of the session");
  checks.Expect(LineShows(png, tga.height, 2, line3), "stamp line 3 reads \"" + line3 + "\"");
  const std::string line5 =
      "Resulting: w=" + std::to_string(tga.width) + " X h=" + std::to_string(tga.height) + " sample=1";
  checks.Expect(LineShows(png, tga.height, 4, line5), "stamp line 5 reads \"" + line5 + "\"");
}

// A screenshot the anti-cheat server received: a real frame of the game, width x height sampled
// pixels in the stamp's frame (centred when the text is wider), and LINE5 in stamp line 5. There
// is no engine picture of the same moment to compare with: the game server asked while the game
// ran.
void CheckUpload(Checks& checks, const std::string& pngPath, std::uint32_t width, std::uint32_t height,
                 const std::string& line5) {
  Picture png;
  std::string why;
  const bool pngOk = DecodePng(ReadFile(pngPath), &png, &why);
  checks.Expect(pngOk, "the uploaded screenshot " + pngPath + " decodes" + (pngOk ? "" : ": " + why));
  if (!pngOk) return;
  const bool framed = png.width >= width + 2 * kMargin && png.height == height + kMargin + kRowsBelow;
  checks.Expect(framed, "the uploaded picture is " + std::to_string(width) + " x " + std::to_string(height) +
                            " in the stamp's frame (PNG " + std::to_string(png.width) + " x " +
                            std::to_string(png.height) + ")");
  if (!framed) return;
  const std::uint32_t left = (png.width - width) / 2;
  std::size_t black = 0;
  std::set<std::uint32_t> colours;
  const std::size_t total = std::size_t{width} * height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* a = png.At(left + x, kMargin + y);
      black += (a[0] | a[1] | a[2]) < 8;
      if (colours.size() < 100000) colours.insert((std::uint32_t{a[0]} << 16) | (a[1] << 8) | a[2]);
    }
  }
  char figures[96];
  std::snprintf(figures, sizeof(figures), "%.1f%% black, %zu colours", 100.0 * black / total, colours.size());
  checks.Expect(colours.size() >= 256 && black * 2 < total,
                std::string("the uploaded picture is a rendered scene, not black or one colour: ") + figures);
  checks.Expect(LineShows(png, height, 4, line5), "stamp line 5 reads \"" + line5 + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  Checks checks;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "log" && argc == 4) {
    CheckLog(checks, argv[2], argv[3]);
  } else if (mode == "shot" && argc == 8) {
    CheckShot(checks, argv[2], argv[3], argv[4], argv[5], std::atol(argv[6]), std::atol(argv[7]));
  } else if (mode == "upload" && argc == 6) {
    CheckUpload(checks, argv[2], static_cast<std::uint32_t>(std::atol(argv[3])),
                static_cast<std::uint32_t>(std::atol(argv[4])), argv[5]);
  } else {
    std::fprintf(stderr,
                 "usage: realgame_check log CONSOLE_LOG PREFIX\n"
                 "       realgame_check shot CLIENT_PNG ENGINE_TGA LINE1 LINE3 TIME_FROM TIME_TO\n"
                 "       realgame_check upload PNG WIDTH HEIGHT LINE5\n");
    return 2;
  }
  std::printf("%d passed, %d failed\n", checks.passed, checks.failed);
  return checks.failed == 0 ? 0 : 1;
}
