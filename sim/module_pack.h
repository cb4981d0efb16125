// Module containers as a server operator makes them: a module file packed into the container
// text the client unpacks (zlib stream, hexadecimal data records, header with both lengths and
// digests, closing tags), and the master-list 'F' line that publishes its size and digests. Used
// by the qvpack tool, the reference server and the tests.
#pragma once

#include <cstdint>
#include <string>

namespace qv::sim {

struct PackOptions {
  std::size_t digitsPerRecord = 1024;  // hexadecimal digits in one data record
  bool blankAfterS = true;             // "<p>S 1A ..." or "<p>S1A ..."
};

// The container text of module (zlib compress at the default level).
std::string PackModule(const std::string& module, const PackOptions& options = {});

// "<p> F <kind> W <version> <size hex> <digestA> <digestB>": the master-list record of module
// for kind 'A' (agent) or 'C' (client).
std::string ModuleRecordLine(char kind, std::int32_t version, const std::string& module);

// MD5 of bytes as 32 upper-case hexadecimal digits.
std::string Md5Hex(const std::string& bytes);

// The container's file name in the client's "htm" folder: "wa000123.htm", "wc001035.htm".
std::string ContainerName(char kind, std::int32_t version);

}  // namespace qv::sim
