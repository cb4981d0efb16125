#include "sim/module_pack.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "support/seeded_md5.h"

namespace qv::sim {

std::string Md5Hex(const std::string& bytes) {
  return qv::HexDigest(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
}

std::string PackModule(const std::string& module, const PackOptions& options) {
  uLongf capacity = compressBound(static_cast<uLong>(module.size()));
  std::vector<unsigned char> packed(capacity);
  if (compress(packed.data(), &capacity, reinterpret_cast<const Bytef*>(module.data()),
               static_cast<uLong>(module.size())) != Z_OK) {
    return {};
  }
  const std::string data(reinterpret_cast<const char*>(packed.data()), capacity);
  char lengths[48];
  std::snprintf(lengths, sizeof lengths, "%s%lX %lX ", options.blankAfterS ? " " : "",
                static_cast<unsigned long>(data.size()), static_cast<unsigned long>(module.size()));
  std::string text =
      "<html><body>\r\n<p>S" + std::string(lengths) + Md5Hex(data) + " " + Md5Hex(data.substr(1)) + "</p>\r\n";
  static const char kDigits[] = "0123456789ABCDEF";
  const std::size_t perRecord = options.digitsPerRecord < 2 ? 2 : options.digitsPerRecord / 2 * 2;
  for (std::size_t i = 0; i < data.size(); i += perRecord / 2) {
    text += "<p>";
    for (std::size_t j = i; j < data.size() && j < i + perRecord / 2; ++j) {
      const auto b = static_cast<unsigned char>(data[j]);
      text += kDigits[b >> 4];
      text += kDigits[b & 15];
    }
    text += "</p>\r\n";
  }
  return text + "</body></html>\r\n";
}

std::string ModuleRecordLine(char kind, std::int32_t version, const std::string& module) {
  char head[64];
  std::snprintf(head, sizeof head, "<p> F %c W %d %lX ", kind, static_cast<int>(version),
                static_cast<unsigned long>(module.size()));
  // substr(1) would throw on an empty module, so that case digests the empty string twice.
  return head + Md5Hex(module) + " " + Md5Hex(module.empty() ? module : module.substr(1));
}

std::string ContainerName(char kind, std::int32_t version) {
  char name[32];
  std::snprintf(name, sizeof name, "w%c%06u.htm", std::tolower(static_cast<unsigned char>(kind)),
                static_cast<unsigned>(version));
  return name;
}

}  // namespace qv::sim
