// The fuzz targets' files: a folder tree kept in memory, reached through the same std::FILE*
// streams the client reads and writes everywhere else (glibc's fopencookie), so that an input's
// file work costs no system call and putting the home folder back between inputs is clearing a
// map. It behaves as the system's files do where the client can tell: '\' and '/' both separate,
// "." and empty parts are skipped, ".." steps back only out of a folder that exists, a file is
// made only in a folder that exists, a part longer than 255 bytes or a path of 4096 bytes or more
// is refused, a stream keeps the bytes of its file when the name is removed or replaced under it
// (as an open file keeps its inode), and "r" on a folder fails. Permissions are not kept: a
// named file or folder always has them. Libraries are loaded from a real copy in scratch.
#pragma once

#include <dlfcn.h>
#include <stdio.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>
#include <string>
#include <vector>

namespace qv::fuzzing {

class MemoryFiles {
 public:
  using Bytes = std::vector<unsigned char>;

  // Folders that exist before any input, with the folders above them (a home's path).
  void AddFolderPath(const std::string& path) {
    std::string normal;
    if (!Normalise(path.c_str(), &normal, /*checkFolders=*/false)) return;
    for (std::size_t at = normal.find('/', 1); at != std::string::npos; at = normal.find('/', at + 1)) {
      baseFolders_.insert(normal.substr(0, at));
    }
    baseFolders_.insert(normal);
    folders_ = baseFolders_;
  }
  // Back to the folders AddFolderPath made and no file.
  void Clear() {
    files_.clear();
    folders_ = baseFolders_;
  }
  // Puts a whole file, making the folders above it.
  void Put(const std::string& path, const std::string& content) {
    std::string normal;
    if (!Normalise(path.c_str(), &normal, false)) return;
    for (std::size_t at = normal.find('/', 1); at != std::string::npos; at = normal.find('/', at + 1)) {
      folders_.insert(normal.substr(0, at));
    }
    files_[normal] = std::make_shared<Bytes>(content.begin(), content.end());
  }
  bool Remove(const std::string& path) { return RemoveFile(path.c_str()); }
  // Streams opened and not yet closed.
  int OpenStreams() const { return openStreams_; }

  // Every file's bytes and every folder, to be put back by Restore.
  struct Saved {
    std::map<std::string, Bytes> files;
    std::unordered_set<std::string> folders;
  };
  Saved Save() const {
    Saved saved;
    for (const auto& [name, bytes] : files_) saved.files.emplace(name, *bytes);
    saved.folders = folders_;
    return saved;
  }
  void Restore(const Saved& saved) {
    files_.clear();
    for (const auto& [name, bytes] : saved.files) files_.emplace(name, std::make_shared<Bytes>(bytes));
    folders_ = saved.folders;
  }

  // ---- what the platform offers ----
  std::FILE* Open(const char* path, const char* mode) {
    std::string& normal = first_;
    if (mode == nullptr || !Normalise(path, &normal, true)) return nullptr;
    const bool plus = std::strchr(mode, '+') != nullptr;
    auto found = files_.find(normal);
    std::shared_ptr<Bytes> data;
    switch (mode[0]) {
      case 'r':
        if (found == files_.end()) return nullptr;
        data = found->second;
        break;
      case 'w':
        if (!IsNoFolder(normal)) return nullptr;
        data = std::make_shared<Bytes>();
        files_[normal] = data;  // a stream still open on the old file keeps the old bytes
        break;
      case 'a':
        if (found != files_.end()) {
          data = found->second;
        } else {
          if (!IsNoFolder(normal)) return nullptr;
          data = std::make_shared<Bytes>();
          files_[normal] = data;
        }
        break;
      default:
        return nullptr;
    }
    auto* stream = new Stream{data, 0, mode[0] == 'a', mode[0] == 'r' || plus, mode[0] != 'r' || plus, &openStreams_};
    cookie_io_functions_t io{&StreamRead, &StreamWrite, &StreamSeek, &StreamClose};
    std::FILE* file = fopencookie(stream, mode, io);
    if (file == nullptr) {
      delete stream;
      return nullptr;
    }
    ++openStreams_;
    return file;
  }
  bool RemoveFile(const char* path) {
    std::string& normal = first_;
    return Normalise(path, &normal, true) && files_.erase(normal) == 1;
  }
  bool MakeFolder(const char* path) {
    std::string& normal = first_;
    if (!Normalise(path, &normal, true) || files_.count(normal) != 0) return false;
    if (folders_.count(normal) != 0) return true;
    folders_.insert(normal);
    return true;
  }
  bool Exists(const char* path) {
    std::string& normal = first_;
    return Normalise(path, &normal, true) && (files_.count(normal) != 0 || folders_.count(normal) != 0);
  }
  bool Replace(const char* from, const char* to) {
    std::string& source = first_;
    std::string& target = second_;
    if (!Normalise(from, &source, true) || !Normalise(to, &target, true)) return false;
    auto found = files_.find(source);
    if (found == files_.end() || folders_.count(target) != 0) return false;
    std::shared_ptr<Bytes> data = found->second;
    files_.erase(found);
    files_[target] = data;
    return true;
  }
  // A library in memory is loaded from a real copy of its bytes in scratch (a folder that
  // exists on disk), under a new name each time so that the loader never hands back an older one.
  void* LoadLibrary(const char* path, const std::string& scratch) {
    std::string& normal = first_;
    if (!Normalise(path, &normal, true)) return nullptr;
    auto found = files_.find(normal);
    if (found == files_.end()) return nullptr;
    const std::string copy = scratch + "library-" + std::to_string(++libraries_) + ".so";
    std::FILE* out = std::fopen(copy.c_str(), "wb");
    if (out == nullptr) return nullptr;
    const Bytes& bytes = *found->second;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
      std::remove(copy.c_str());
      return nullptr;
    }
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::remove(copy.c_str());  // a loaded library keeps its mapping
    return library;
  }

 private:
  struct Stream {
    std::shared_ptr<Bytes> data;
    std::size_t position;
    bool append;
    bool readable;
    bool writable;
    int* openStreams;
  };

  static ssize_t StreamRead(void* cookie, char* buffer, std::size_t size) {
    auto* s = static_cast<Stream*>(cookie);
    if (!s->readable) return -1;
    const Bytes& bytes = *s->data;
    if (s->position >= bytes.size()) return 0;
    const std::size_t n = bytes.size() - s->position < size ? bytes.size() - s->position : size;
    std::memcpy(buffer, bytes.data() + s->position, n);
    s->position += n;
    return static_cast<ssize_t>(n);
  }
  static ssize_t StreamWrite(void* cookie, const char* buffer, std::size_t size) {
    auto* s = static_cast<Stream*>(cookie);
    if (!s->writable) return -1;
    Bytes& bytes = *s->data;
    if (s->append) s->position = bytes.size();
    if (bytes.size() < s->position + size) bytes.resize(s->position + size);
    if (size != 0) std::memcpy(bytes.data() + s->position, buffer, size);
    s->position += size;
    return static_cast<ssize_t>(size);
  }
  static int StreamSeek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<Stream*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR)
      base = static_cast<off64_t>(s->position);
    else if (whence == SEEK_END)
      base = static_cast<off64_t>(s->data->size());
    else if (whence != SEEK_SET)
      return -1;
    const off64_t target = base + *offset;
    if (target < 0) return -1;
    s->position = static_cast<std::size_t>(target);
    *offset = target;
    return 0;
  }
  static int StreamClose(void* cookie) {
    auto* s = static_cast<Stream*>(cookie);
    --*s->openStreams;
    delete s;
    return 0;
  }

  bool FolderExists(const std::string& normal) const { return normal == "/" || folders_.count(normal) != 0; }
  // Normalise has found the folder that would hold it; a file is made there unless a folder has
  // that name.
  bool IsNoFolder(const std::string& normal) const { return folders_.count(normal) == 0; }

  // The path as "/a/b/c": absolute (the client's are, made from the home path), separators
  // either way, "." and empty parts dropped, ".." taken back when what it leaves is a folder
  // (checkFolders; the system refuses a ".." after a part that is no folder). With checkFolders
  // the folder that would hold the last part must exist too; the folders above it then exist,
  // since a folder is only made inside one.
  bool Normalise(const char* path, std::string* normal, bool checkFolders) const {
    if (path == nullptr || (path[0] != '/' && path[0] != '\\')) return false;
    const std::size_t length = std::strlen(path);
    if (length >= 4096) return false;
    std::string& out = *normal;
    out.clear();
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
      while (i < length && (path[i] == '/' || path[i] == '\\')) ++i;
      std::size_t end = i;
      while (end < length && path[end] != '/' && path[end] != '\\') ++end;
      const std::size_t size = end - i;
      if (size > 255) return false;
      if (size == 2 && path[i] == '.' && path[i + 1] == '.') {
        if (checkFolders && !FolderExists(out.empty() ? std::string("/") : out)) return false;
        const std::size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
      } else if (size != 0 && !(size == 1 && path[i] == '.')) {
        out += '/';
        out.append(path + i, size);
      }
      i = end;
    }
    if (out.empty()) out = "/";
    if (!checkFolders) return true;
    const std::size_t slash = out.rfind('/');
    if (slash == 0) return true;  // in the root
    parent_.assign(out, 0, slash);
    return folders_.count(parent_) != 0;
  }

  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::unordered_set<std::string> folders_;
  std::unordered_set<std::string> baseFolders_;
  // Room for the paths of a call, kept between calls.
  std::string first_;
  std::string second_;
  mutable std::string parent_;
  unsigned libraries_ = 0;
  int openStreams_ = 0;
};

}  // namespace qv::fuzzing
