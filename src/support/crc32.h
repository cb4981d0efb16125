// The CRC-32 of zlib and PNG (polynomial 0xEDB88320, reflected, register started at all ones and
// complemented at the end), taken with the processor's carry-less multiply where it has one:
// screenshots take it over every byte of their file, inside the frame budget.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// The CRC of the bytes before and these together, from the CRC of the bytes before (0 for none).
std::uint32_t Crc32Continue(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length);

}  // namespace qv
