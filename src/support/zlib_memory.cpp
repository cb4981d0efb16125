/*
 * Routes a zlib stream's allocations and frees to the Allocator whose address travels in opaque.
 */
#include "support/zlib_memory.h"

#include <cstdint>

namespace qv {

namespace {

voidpf ZlibAllocate(voidpf opaque, uInt items, uInt size) {
  // Multiplied in 64 bits, so two 32-bit counts cannot wrap to a small size.
  const std::uint64_t bytes = std::uint64_t{items} * size;
  if (bytes > SIZE_MAX) return Z_NULL;
  return static_cast<Allocator*>(opaque)->Allocate(static_cast<std::size_t>(bytes));
}

void ZlibFree(voidpf opaque, voidpf block) { static_cast<Allocator*>(opaque)->Free(block); }

}  // namespace

void UseClientMemory(z_stream& stream, Allocator& allocator) {
  stream.zalloc = ZlibAllocate;
  stream.zfree = ZlibFree;
  stream.opaque = &allocator;
}

}  // namespace qv
