// EvidencePage: the uploads folder's index.html, a page an operator opens from disk (no web server)
// to look through a run's screenshots: one row per finished upload, newest first, with its
// thumbnail (the PNG itself, scaled by the page), the player's name and guid, the time, the
// request and the picture the client's budget left, the digest check, and the rule breaches the
// player had at that time. It is written whole after every upload to a temporary file that then
// replaces the page, so a reader never sees half a page. A page left by an earlier run is kept
// under its own name and linked from the new one. Everything from players is HTML-escaped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv::tools {

struct EvidenceRow {
  std::string time;    // "2027-01-04T13:22:08.123Z"
  std::string file;    // in the uploads folder; empty when it was not saved
  std::string player;  // name, "?" while unknown
  std::string guid;
  std::string session;  // "slot 3 127.0.0.1:27005"
  std::string upload;   // "A-qv000001.png"
  std::string request;  // "request 1: 640x480 at 50%,50% rate 1, effective 308x232"
  std::string check;    // "digest matches; PNG 308x240" or why it was not saved
  bool ok = false;
  std::vector<std::string> breaches;
};

// Text as HTML: & < > " ' escaped; bytes below 32 shown as '?'.
std::string HtmlEscape(const std::string& text);

class EvidencePage {
 public:
  // folder empty: no page. The page of an earlier run, if any, is renamed index-<its time>.html.
  explicit EvidencePage(std::string folder);
  // A row, then the page rewritten; false when it could not be written (the row is kept).
  bool Add(EvidenceRow row);
  const std::string& Folder() const { return folder_; }
  std::string Html() const;

  static constexpr std::size_t kMostRows = 2000;  // the oldest rows leave the page beyond these

 private:
  std::string folder_;
  std::string started_;
  std::vector<EvidenceRow> rows_;     // oldest first
  std::vector<std::string> earlier_;  // pages of earlier runs, newest first
};

// The time now as it begins saved file names: "20270104-132208".
std::string FileTimeText();

}  // namespace qv::tools
