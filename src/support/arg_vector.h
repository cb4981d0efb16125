// ArgVector: the tokenizer of console lines and packet bodies. It splits a text into at most 100
// arguments that point into the caller's text (nothing is copied or allocated); with
// terminateInPlace it writes a NUL after each argument and puts the saved characters back on
// Restore or destruction.
#pragma once

#include <cstddef>

namespace qv {

class ArgVector {
 public:
  static constexpr int kMaxArgs = 100;

  // REQUIRES: text outlives the vector; text is writable when terminateInPlace is set.
  // A null text gives an empty vector.
  ArgVector(char* text, bool terminateInPlace);
  // For read-only texts: never writes terminators.
  explicit ArgVector(const char* text);
  ~ArgVector();
  ArgVector(const ArgVector&) = delete;
  ArgVector& operator=(const ArgVector&) = delete;

  int Count() const { return count_; }
  // First character of argument i, or null for an empty slot or an index outside 0-99.
  const char* Arg(int i) const;
  // Length of argument i; 0 for an empty slot or an index outside 0-99.
  int Length(int i) const;
  // Writes each saved character back over the NUL after its argument. Harmless when repeated.
  void Restore();
  // Copies argument i into destination[size] as a NUL-terminated text of the argument's length,
  // or of limit characters when 0 < limit < length; always cut to fit size. An index outside
  // 0-99 or an empty slot gives the empty text. Returns the characters stored.
  std::size_t CopyArg(char* destination, std::size_t size, int i, int limit = 0) const;
  // 1 when argument i matches word: n = 0 compares whole texts, n > 0 the first n characters.
  // A null word gives 0.
  int ArgIs(const char* word, int i, bool caseSensitive, int n = 0) const;

 private:
  void Tokenize(char* text);

  int count_ = 0;
  bool terminateInPlace_ = false;
  int length_[kMaxArgs] = {};
  char* arg_[kMaxArgs] = {};
  char saved_[kMaxArgs] = {};
};

}  // namespace qv
