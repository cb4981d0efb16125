// Texts the client builds at run time: stored in the binary XOR-ed with a key stream made at
// compile time, decoded into a stack buffer only for the moment of use, so `strings` on the built
// library never shows them.
//
//   static constexpr auto kConnectFormat = QV_SCRAMBLED("QV Client Connected to %s");
//   PlainText<kConnectFormat.kSize> format(kConnectFormat);   // format.c_str() is the text
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

namespace scrambled_detail {
// One step of a small LCG per character: the key byte of position i of a text with salt s.
constexpr std::uint8_t KeyByte(std::uint32_t salt, std::size_t i) {
  std::uint32_t x = salt ^ (0x9E3779B9u * static_cast<std::uint32_t>(i + 1));
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  return static_cast<std::uint8_t>(x | 1u);  // never 0, so no plain byte survives
}

constexpr std::uint32_t Salt(const char* file, int line) {
  std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(line);
  for (std::size_t i = 0; file[i] != '\0'; ++i) h = (h ^ static_cast<std::uint8_t>(file[i])) * 16777619u;
  return h;
}
}  // namespace scrambled_detail

// N counts the NUL of the literal.
template <std::size_t N>
struct ScrambledText {
  static constexpr std::size_t kSize = N;
  std::uint8_t bytes[N];
  std::uint32_t salt;

  consteval ScrambledText(const char (&text)[N], std::uint32_t s) : bytes{}, salt(s) {
    for (std::size_t i = 0; i < N; ++i)
      bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) ^ scrambled_detail::KeyByte(s, i));
  }
};

// The decoded text, living on the caller's stack; wiped when it goes out of scope.
template <std::size_t N>
class PlainText {
 public:
  explicit PlainText(const ScrambledText<N>& s) {
    // The stored bytes are read as the program runs: otherwise the optimiser folds the decoding
    // of a constant and the plain text lands in the binary after all.
    const volatile std::uint8_t* stored = s.bytes;
    for (std::size_t i = 0; i < N; ++i) text_[i] = static_cast<char>(stored[i] ^ scrambled_detail::KeyByte(s.salt, i));
    text_[N - 1] = '\0';
  }
  ~PlainText() {
    volatile char* p = text_;
    for (std::size_t i = 0; i < N; ++i) p[i] = 0;
  }
  PlainText(const PlainText&) = delete;
  PlainText& operator=(const PlainText&) = delete;

  const char* c_str() const { return text_; }
  operator const char*() const { return text_; }

 private:
  char text_[N];
};

template <std::size_t N>
PlainText(const ScrambledText<N>&) -> PlainText<N>;

}  // namespace qv

// A scrambled literal whose key depends on where it is written.
#define QV_SCRAMBLED(literal) \
  (::qv::ScrambledText<sizeof(literal)>(literal, ::qv::scrambled_detail::Salt(__FILE__, __LINE__)))
