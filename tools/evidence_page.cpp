#include "evidence_page.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "udp_endpoint.h"

namespace qv::tools {

namespace {

constexpr char kPage[] = "index.html";

bool WriteWhole(const std::string& path, const std::string& text) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written;
}

// A page's own name is one the program makes; its href needs no escaping beyond HTML's.
std::string Link(const std::string& file) { return HtmlEscape(file); }

}  // namespace

std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += static_cast<unsigned char>(c) < 32 ? '?' : c;
    }
  }
  return out;
}

std::string FileTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

EvidencePage::EvidencePage(std::string folder) : folder_(std::move(folder)), started_(UtcTimeText()) {
  if (folder_.empty()) return;
  const std::string page = folder_ + "/" + kPage;
  struct stat info {};
  if (stat(page.c_str(), &info) == 0) {
    std::string kept = "index-" + FileTimeText() + ".html";
    for (int n = 2; stat((folder_ + "/" + kept).c_str(), &info) == 0 && n < 1000; ++n)
      kept = "index-" + FileTimeText() + "-" + std::to_string(n) + ".html";
    std::rename(page.c_str(), (folder_ + "/" + kept).c_str());
  }
  if (DIR* d = opendir(folder_.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind("index-", 0) == 0 && name.size() > 11 && name.compare(name.size() - 5, 5, ".html") == 0)
        earlier_.push_back(name);
    }
    closedir(d);
  }
  std::sort(earlier_.rbegin(), earlier_.rend());
}

std::string EvidencePage::Html() const {
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<title>qvserver screenshots</title>\n<style>\n"
      "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}"
      "td,th{border:1px solid #999;padding:4px 8px;vertical-align:top;text-align:left}"
      "img{max-width:320px;max-height:240px;display:block}.bad{color:#a00;font-weight:bold}"
      "ul{margin:0;padding-left:1.2em}\n</style></head><body>\n"
      "<h1>qvserver screenshots</h1>\n<p>Run started " +
      HtmlEscape(started_) + "; " + std::to_string(rows_.size()) + " uploads, newest first.</p>\n";
  if (!earlier_.empty()) {
    h += "<p>Earlier runs:";
    for (const std::string& e : earlier_) h += " <a href=\"" + Link(e) + "\">" + HtmlEscape(e) + "</a>";
    h += "</p>\n";
  }
  h += "<table>\n<tr><th>screenshot</th><th>player</th><th>time</th><th>request</th><th>check</th>"
       "<th>rule breaches</th></tr>\n";
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
    const EvidenceRow& r = *it;
    h += "<tr class=\"upload\">";
    h += r.file.empty() ? "<td>(not saved)</td>"
                        : "<td><a href=\"" + Link(r.file) + "\"><img src=\"" + Link(r.file) + "\" alt=\"" +
                              HtmlEscape(r.upload) + "\"></a>" + HtmlEscape(r.file) + "</td>";
    h += "<td><span class=\"name\">" + HtmlEscape(r.player) + "</span><br>guid <span class=\"guid\">" +
         HtmlEscape(r.guid) + "</span><br>" + HtmlEscape(r.session) + "</td>";
    h += "<td>" + HtmlEscape(r.time) + "</td>";
    h += "<td>" + HtmlEscape(r.upload) + "<br>" + HtmlEscape(r.request) + "</td>";
    h += std::string("<td") + (r.ok ? "" : " class=\"bad\"") + ">" + HtmlEscape(r.check) + "</td>";
    if (r.breaches.empty()) {
      h += "<td>none reported</td>";
    } else {
      h += "<td class=\"bad\"><ul>";
      for (const std::string& b : r.breaches) h += "<li>" + HtmlEscape(b) + "</li>";
      h += "</ul></td>";
    }
    h += "</tr>\n";
  }
  return h + "</table>\n</body></html>\n";
}

bool EvidencePage::Add(EvidenceRow row) {
  if (folder_.empty()) return true;
  rows_.push_back(std::move(row));
  if (rows_.size() > kMostRows) rows_.erase(rows_.begin());
  const std::string page = folder_ + "/" + kPage;
  const std::string temporary = page + ".tmp";
  if (!WriteWhole(temporary, Html()) || std::rename(temporary.c_str(), page.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace qv::tools
