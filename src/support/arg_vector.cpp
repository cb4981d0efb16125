// ArgVector: splits a text into arguments that point into it. Separators are blank, tab, CR and
// LF; an argument that starts with a double quote runs to the next double quote.
#include "support/arg_vector.h"

#include "support/text_utils.h"

namespace qv {

namespace {
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool SameChar(char a, char b, bool caseSensitive) { return caseSensitive ? a == b : LowerAscii(a) == LowerAscii(b); }
}  // namespace

ArgVector::ArgVector(char* text, bool terminateInPlace) : terminateInPlace_(terminateInPlace) { Tokenize(text); }

// Without terminators the text is only read, so dropping const is safe.
ArgVector::ArgVector(const char* text) : terminateInPlace_(false) { Tokenize(const_cast<char*>(text)); }

ArgVector::~ArgVector() {
  if (terminateInPlace_) Restore();
}

void ArgVector::Tokenize(char* text) {
  if (text == nullptr) return;
  char* p = text;
  for (;;) {
    while (IsSeparator(*p)) ++p;
    char* start;
    char* end;
    if (*p == '"') {
      start = p + 1;
      end = start;
      while (*end != '\0' && *end != '"') ++end;
    } else {
      start = p;
      end = start;
      while (*end != '\0' && !IsSeparator(*end)) ++end;
      if (end == start) return;  // end of the text
    }
    if (count_ == kMaxArgs) return;  // the rest of the text is ignored

    arg_[count_] = start;
    length_[count_] = static_cast<int>(end - start);
    saved_[count_] = *end;
    if (terminateInPlace_) *end = '\0';
    ++count_;

    if (saved_[count_ - 1] == '\0') return;  // the end of the text
    p = end + 1;                             // past the closing quote or separator
  }
}

const char* ArgVector::Arg(int i) const {
  if (i < 0 || i >= kMaxArgs) return nullptr;
  return arg_[i];
}

int ArgVector::Length(int i) const {
  if (i < 0 || i >= kMaxArgs) return 0;
  return length_[i];
}

void ArgVector::Restore() {
  if (!terminateInPlace_) return;  // nothing was overwritten
  for (int i = 0; i < count_; ++i) arg_[i][length_[i]] = saved_[i];
}

std::size_t ArgVector::CopyArg(char* destination, std::size_t size, int i, int limit) const {
  if (destination == nullptr || size == 0) return 0;
  const char* source = Arg(i);
  std::size_t n = source == nullptr ? 0 : static_cast<std::size_t>(Length(i));
  if (limit > 0 && static_cast<std::size_t>(limit) < n) n = static_cast<std::size_t>(limit);
  if (n > size - 1) n = size - 1;
  for (std::size_t k = 0; k < n; ++k) destination[k] = source[k];
  destination[n] = '\0';
  return n;
}

int ArgVector::ArgIs(const char* word, int i, bool caseSensitive, int n) const {
  if (word == nullptr) return 0;
  // The argument ends at its length whether or not a NUL was written there.
  const char* arg = Arg(i);
  std::size_t argLength = arg == nullptr ? 0 : static_cast<std::size_t>(Length(i));
  auto argChar = [&](std::size_t k) { return k < argLength ? arg[k] : '\0'; };

  if (n <= 0) {
    std::size_t k = 0;
    for (; word[k] != '\0'; ++k) {
      if (k >= argLength || !SameChar(word[k], arg[k], caseSensitive)) return 0;
    }
    return k == argLength ? 1 : 0;
  }
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
    char a = argChar(k);
    char w = word[k];
    if (!SameChar(w, a, caseSensitive)) return 0;
    if (w == '\0') break;  // both ended together
  }
  return 1;
}

}  // namespace qv
