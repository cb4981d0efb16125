// The parts of the platform interface that are the same on every build: the allocation hook's
// default is the C runtime's heap.
#include "platform/platform.h"

#include <cstdlib>
#include <new>

namespace qv {

namespace {
class MallocAllocator final : public Allocator {
 public:
  void* Allocate(std::size_t size) override { return std::malloc(size == 0 ? 1 : size); }
  void Free(void* block) override { std::free(block); }
};
}  // namespace

Allocator& SystemAllocator() {
  // Never destroyed, like the platform: static tables release their storage through it at unload.
  alignas(MallocAllocator) static unsigned char storage[sizeof(MallocAllocator)];
  static MallocAllocator* allocator = new (storage) MallocAllocator();
  return *allocator;
}

void* Platform::Allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void Platform::Free(void* block) { std::free(block); }

}  // namespace qv
