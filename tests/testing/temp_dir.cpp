#include "testing/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qv::testing {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Outside Windows a backslash is an ordinary character in a file name, so qv\a.cfg would otherwise
// name one file instead of a.cfg inside qv.
std::string WithNativeSeparators(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '\\' || c == '/') c = kSeparator;
  }
  return result;
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) {
    std::fprintf(stderr, "TempDir: no temporary directory: %s\n", error.message().c_str());
    std::abort();
  }
  const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        "qvtest-" + std::to_string(stamp % 1000000007ull) + "-" + std::to_string(counter.fetch_add(1));
    const fs::path candidate = base / name;
    if (fs::create_directory(candidate, error) && !error) {
      path_ = WithNativeSeparators(candidate.string());
      if (path_.empty() || path_.back() != kSeparator) path_ += kSeparator;
      return;
    }
  }
  std::fprintf(stderr, "TempDir: cannot make a directory under %s\n", base.string().c_str());
  std::abort();
}

TempDir::~TempDir() {
  std::error_code error;
  // Read-only files (tests make some) would stop the removal on Windows.
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    error.clear();
  }
  error.clear();
  fs::remove_all(path_, error);
}

std::string TempDir::File(std::string_view relative) const { return path_ + WithNativeSeparators(relative); }

std::string TempDir::Read(std::string_view relative) const {
  std::ifstream in(File(relative), std::ios::binary);
  // A missing file and an empty one both give an empty string; Exists tells them apart.
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TempDir::Write(std::string_view relative, std::string_view content) const {
  const fs::path target(File(relative));
  std::error_code error;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool TempDir::Exists(std::string_view relative) const {
  std::error_code error;
  return fs::exists(fs::path(File(relative)), error);
}

}  // namespace qv::testing
