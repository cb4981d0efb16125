#include "container_shelf.h"

#include <sys/stat.h>

#include <fstream>

namespace qv::tools {

std::shared_ptr<const std::string> ContainerShelf::Take(const std::string& name) {
  if (folder_.empty()) return nullptr;
  const std::string path = folder_ + "/" + name;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > largest_) {
    kept_.erase(name);
    return nullptr;
  }
  const std::int64_t changedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const auto found = kept_.find(name);
  if (found != kept_.end() && found->second.size == st.st_size && found->second.changedNs == changedNs)
    return found->second.bytes;
  std::ifstream in(path, std::ios::binary);
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(st.st_size), '\0');
  if (!in.read(bytes->data(), st.st_size) || in.peek() != std::char_traits<char>::eof()) {
    kept_.erase(name);
    return nullptr;
  }
  kept_[name] = Kept{st.st_size, changedNs, bytes};
  return bytes;
}

}  // namespace qv::tools
