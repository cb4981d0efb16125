// zlib's memory from the client's allocator. A stream set up with UseClientMemory takes its state
// and windows from the same hook as every table and buffer of the client, so the library's zlib
// memory is the client's own and an allocation that fails there fails like any other.
#pragma once

#include <zlib.h>

#include "platform/platform.h"

namespace qv {

// Points stream's zalloc, zfree and opaque at allocator.
// REQUIRES: before the stream's inflateInit/deflateInit; allocator outlives its inflateEnd/deflateEnd.
void UseClientMemory(z_stream& stream, Allocator& allocator);

}  // namespace qv
