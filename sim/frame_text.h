// Text forms for the simulator's transcript: the frames the client hands to SendPacket, decoded
// the way the server reads them, and console texts with or without their colour codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::sim {

// "'text'" with non-printable bytes escaped (\xNN, \0); one trailing NUL is left out.
std::string QuoteBytes(const std::uint8_t* bytes, std::size_t length);

// One line for a frame: "QV_P key=0x... message '...'" or, for 'E' frames,
// "QV_E check=0x... length=N message '...' (check ok)" when authToken is known and
// "QV_E check=0x... length=N (scrambled, no AuthToken known)" otherwise. Anything else is shown
// as raw bytes.
std::string DescribeFrame(const std::uint8_t* bytes, std::size_t length, const std::string& authToken);

// Removes the console colour codes: '^' followed by a letter or digit.
std::string StripColors(const std::string& text);

}  // namespace qv::sim
