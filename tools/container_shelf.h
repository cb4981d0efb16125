// ContainerShelf: the module containers qvserver hands out, read from its folder once and shared
// by every session that is sent one. A container is read again only when its file's size or
// change time differs from what was read, so an operator can still replace it while the server
// runs, and a session holds no copy of its own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qv::tools {

class ContainerShelf {
 public:
  ContainerShelf(std::string folder, std::size_t largest) : folder_(std::move(folder)), largest_(largest) {}
  // The container of that name in the folder, or null when there is none (or it is empty or too
  // large to serve).
  std::shared_ptr<const std::string> Take(const std::string& name);
  std::size_t Held() const { return kept_.size(); }

 private:
  struct Kept {
    off_t size = 0;
    std::int64_t changedNs = 0;
    std::shared_ptr<const std::string> bytes;
  };
  std::string folder_;
  std::size_t largest_;
  std::map<std::string, Kept> kept_;
};

}  // namespace qv::tools
