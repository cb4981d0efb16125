// The platform on Linux and other POSIX systems: the native build that runs the tests, the
// sanitizers and the simulator. The core writes paths with '\' separators; every call that
// touches the file system maps them to '/' first.
#include "platform/platform.h"

#include <new>

#include "support/fixed_text.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>

namespace qv {

namespace {

// A path with its separators mapped, held on the stack. Paths that do not fit are refused
// (ok() is false) rather than cut, so no call ever reaches a different file; so is the empty
// path, which names no file (and would name the program itself to dlopen).
class NativePath {
 public:
  explicit NativePath(const char* path) {
    if (path == nullptr || path[0] == '\0') return;
    std::size_t i = 0;
    for (; path[i] != '\0'; ++i) {
      if (i + 1 >= sizeof(text_)) return;
      text_[i] = path[i] == '\\' ? '/' : path[i];
    }
    text_[i] = '\0';
    ok_ = true;
  }
  bool ok() const { return ok_; }
  const char* c_str() const { return text_; }

 private:
  char text_[4096] = {};
  bool ok_ = false;
};

// ---- the fault guard ----
//
// While at least one guard is active anywhere in the process, our handler owns SIGSEGV, SIGBUS,
// SIGFPE and SIGILL. A fault on a thread with an active guard jumps back to that guard; a fault
// on any other thread goes to whatever handler was there before us. The last guard to end puts
// the previous handlers back.

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);
constexpr std::size_t kAltStackSize = 64 * 1024;

struct GuardFrame {
  sigjmp_buf jump;
  GuardFrame* outer = nullptr;
};

// initial-exec: reading it from the signal handler must not allocate.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* tCurrentGuard = nullptr;

std::mutex gHandlerMutex;
int gHandlerUsers = 0;                                 // guarded by gHandlerMutex
struct sigaction gPreviousActions[kFaultSignalCount];  // stable while gHandlerUsers > 0

void ForwardFault(int signal, siginfo_t* info, void* context) {
  for (int i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] != signal) continue;
    const struct sigaction& previous = gPreviousActions[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
      return;
    }
    // Default action: put it back; a hardware fault then repeats and ends the process as it
    // would have without us. A signal sent by someone else has to be raised again.
    sigaction(signal, &previous, nullptr);
    if (info != nullptr && info->si_code <= 0) raise(signal);
    return;
  }
}

void OnFault(int signal, siginfo_t* info, void* context) {
  GuardFrame* guard = tCurrentGuard;
  if (guard != nullptr) siglongjmp(guard->jump, signal);
  ForwardFault(signal, info, context);
}

// Holds our handlers in place for its lifetime (reference-counted across threads).
class FaultHandlers {
 public:
  FaultHandlers() {
    std::lock_guard<std::mutex> lock(gHandlerMutex);
    if (gHandlerUsers++ > 0) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kFaultSignalCount; ++i) {
      sigaction(kFaultSignals[i], &action, &gPreviousActions[i]);
    }
  }
  ~FaultHandlers() {
    std::lock_guard<std::mutex> lock(gHandlerMutex);
    if (--gHandlerUsers > 0) return;
    for (int i = 0; i < kFaultSignalCount; ++i) {
      sigaction(kFaultSignals[i], &gPreviousActions[i], nullptr);
    }
  }
  FaultHandlers(const FaultHandlers&) = delete;
  FaultHandlers& operator=(const FaultHandlers&) = delete;
};

// The memory of this thread's alternate signal stack, kept for reuse and freed at thread exit.
struct AltStackMemory {
  void* block = nullptr;
  ~AltStackMemory() { std::free(block); }
};
thread_local AltStackMemory tAltStack;

// Gives the handler a stack of its own for the guard's lifetime, so that running out of stack
// inside a guard is caught too. A stack the thread already has (the game's, a sanitizer's) is
// used as it is.
class AltStackScope {
 public:
  AltStackScope() {
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    if (tAltStack.block == nullptr) tAltStack.block = std::malloc(kAltStackSize);
    if (tAltStack.block == nullptr) return;
    stack_t ours;
    ours.ss_sp = tAltStack.block;
    ours.ss_size = kAltStackSize;
    ours.ss_flags = 0;
    installed_ = sigaltstack(&ours, nullptr) == 0;
  }
  ~AltStackScope() {
    if (!installed_) return;
    stack_t off;
    std::memset(&off, 0, sizeof(off));
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  AltStackScope(const AltStackScope&) = delete;
  AltStackScope& operator=(const AltStackScope&) = delete;

 private:
  bool installed_ = false;
};

// Puts the thread's previous guard back when the scope ends, however it ends.
class RestoreGuardScope {
 public:
  explicit RestoreGuardScope(GuardFrame* outer) : outer_(outer) {}
  ~RestoreGuardScope() { tCurrentGuard = outer_; }
  RestoreGuardScope(const RestoreGuardScope&) = delete;
  RestoreGuardScope& operator=(const RestoreGuardScope&) = delete;

 private:
  GuardFrame* outer_;
};

// Only trivial objects live in this frame, so the jump back skips no destructor of ours.
bool CallWithJumpBack(GuardFrame* frame, GuardedFunction fn, void* arg) {
  // savemask 1: the jump out of the handler also unblocks the signal that brought us back.
  if (sigsetjmp(frame->jump, 1) != 0) return false;
  tCurrentGuard = frame;
  fn(arg);
  return true;
}

// Forces the entries of the folder that holds path (a rename into it) to the disk.
void SyncFolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  char folder[4096] = ".";
  if (slash != nullptr) {
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    std::memcpy(folder, path, length);  // path came from a NativePath of this size
    folder[length] = '\0';
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

class NoDisplay final : public DisplaySurface {
 public:
  // The process that calls the client stands for the game, whose window is in front and showing;
  // there is no DirectDraw here, so a capture fails at the display and the screenshot task takes
  // the game's own read-back, as it does on Windows when DirectDraw cannot deliver.
  bool ForegroundIsOurs() override { return true; }
  bool ForegroundPlacement(WindowPlacement* placement) override {
    if (placement == nullptr) return false;
    *placement = WindowPlacement();
    placement->showState = 1;
    return true;
  }
  bool CreateDisplay() override { return false; }
  bool QueryDisplayInterface() override { return false; }
  bool SetCooperativeLevel() override { return false; }
  bool CreatePrimarySurface() override { return false; }
  bool LockSurface(const SurfaceArea*, SurfaceView* view) override {
    if (view != nullptr) *view = SurfaceView();
    return false;
  }
  void UnlockSurface() override {}
  void ReadPalette(PaletteColor colors[256]) override {
    for (int i = 0; i < 256; ++i) colors[i] = PaletteColor();
  }
  void Release() override {}
};

// getaddrinfo for IPv4: the first address of name in dotted form.
bool LookupIPv4(const char* name, char* dotted, std::size_t size) {
  if (name == nullptr || dotted == nullptr || size < INET_ADDRSTRLEN) return false;
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* results = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &results) != 0 || results == nullptr) return false;
  bool found = false;
  for (addrinfo* entry = results; entry != nullptr && !found; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    found = inet_ntop(AF_INET, &address->sin_addr, dotted, static_cast<socklen_t>(size)) != nullptr;
  }
  freeaddrinfo(results);
  return found;
}

// One look-up on a detached thread. The caller and the thread each hold a reference; the last
// to let go frees it. The thread writes the answer before it sets done (release), the caller
// reads it only after seeing done (acquire).
class ThreadLookup final : public HostLookup {
 public:
  explicit ThreadLookup(const char* name) { CopyText(name_, sizeof name_, name); }

  bool Done() override { return done_.load(std::memory_order_acquire); }
  bool Found(char* dotted, std::size_t size) override {
    if (!Done() || !found_) return false;
    CopyText(dotted, size, dotted_);
    return true;
  }
  void Release() override { Drop(); }

  static void* Run(void* argument) {
    auto* lookup = static_cast<ThreadLookup*>(argument);
    lookup->found_ = LookupIPv4(lookup->name_, lookup->dotted_, sizeof lookup->dotted_);
    lookup->done_.store(true, std::memory_order_release);
    lookup->Drop();
    return nullptr;
  }

 private:
  void Drop() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  std::atomic<int> references_{2};
  std::atomic<bool> done_{false};
  bool found_ = false;
  char name_[256];
  char dotted_[INET_ADDRSTRLEN];
};

// A thread of StartThread: what it runs and its id, freed by JoinThread.
struct StartedThread {
  pthread_t id;
  GuardedFunction fn;
  void* arg;
};

void* ThreadMain(void* argument) {
  auto* thread = static_cast<StartedThread*>(argument);
  thread->fn(thread->arg);
  return nullptr;
}

class PosixPlatform final : public Platform {
 public:
  std::uint32_t TickCount() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
  }

  std::uint64_t Microseconds() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  }

  LocalTime LocalNow() override { return LocalTimeOf(static_cast<std::int64_t>(std::time(nullptr))); }

  LocalTime LocalTimeOf(std::int64_t secondsSince1970) override {
    const auto now = static_cast<std::time_t>(secondsSince1970);
    std::tm parts;
    LocalTime result;
    if (localtime_r(&now, &parts) == nullptr) return result;
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second reads as :59
    return result;
  }

  std::int64_t CalendarNow() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  std::FILE* OpenFile(const char* path, const char* mode) override {
    NativePath native(path);
    if (!native.ok() || mode == nullptr) return nullptr;
    return std::fopen(native.c_str(), mode);
  }

  std::FILE* CreateOwnerOnlyFile(const char* path) override {
    NativePath native(path);
    if (!native.ok()) return nullptr;
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // The mode above only applies to a new file; one that was already there is narrowed too.
    if (fchmod(fd, 0600) != 0) {
      close(fd);
      return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
  }

  bool RemoveFile(const char* path) override {
    NativePath native(path);
    return native.ok() && unlink(native.c_str()) == 0;
  }

  bool MakeDirectory(const char* path) override {
    NativePath native(path);
    if (!native.ok()) return false;
    if (mkdir(native.c_str(), 0755) == 0) return true;
    struct stat info;
    return errno == EEXIST && stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  // True for anything that exists under that name, directories included (as on Windows).
  bool FileExists(const char* path) override {
    NativePath native(path);
    struct stat info;
    return native.ok() && stat(native.c_str(), &info) == 0;
  }

  bool MakeWritable(const char* path) override {
    NativePath native(path);
    struct stat info;
    if (!native.ok() || stat(native.c_str(), &info) != 0) return false;
    if ((info.st_mode & S_IWUSR) != 0) return true;
    return chmod(native.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
  }

  bool SetOwnerOnly(const char* path) override {
    NativePath native(path);
    return native.ok() && chmod(native.c_str(), 0600) == 0;
  }

  bool CopyPermissions(const char* from, const char* to) override {
    NativePath nativeFrom(from);
    NativePath nativeTo(to);
    if (!nativeFrom.ok() || !nativeTo.ok()) return false;
    struct stat info;
    if (stat(nativeFrom.c_str(), &info) != 0) return errno == ENOENT;
    return chmod(nativeTo.c_str(), info.st_mode & 07777) == 0;
  }

  bool FlushToDisk(std::FILE* file) override {
    if (file == nullptr || std::fflush(file) != 0) return false;
    return fsync(fileno(file)) == 0;
  }

  // The new name reaches the disk with the folder that holds it. A folder that cannot be synced
  // (some file systems refuse) leaves the rename done all the same.
  bool ReplaceFile(const char* from, const char* to) override {
    NativePath nativeFrom(from);
    NativePath nativeTo(to);
    if (!nativeFrom.ok() || !nativeTo.ok() || rename(nativeFrom.c_str(), nativeTo.c_str()) != 0) return false;
    SyncFolderOf(nativeTo.c_str());
    return true;
  }

  // The root stays "/": it has no other name.
  bool CurrentDirectory(char* buffer, std::size_t size) override {
    if (buffer == nullptr || size == 0) return false;
    buffer[0] = '\0';
    char path[4096];
    if (getcwd(path, sizeof(path)) == nullptr) return false;
    std::size_t length = std::strlen(path);
    while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
    if (length >= size) length = size - 1;
    std::memcpy(buffer, path, length);
    buffer[length] = '\0';
    return true;
  }

  void* LoadLibrary(const char* path) override {
    NativePath native(path);
    if (!native.ok()) return nullptr;
    return dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  }

  void* LibrarySymbol(void* library, const char* name) override {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
  }

  void FreeLibrary(void* library) override {
    if (library != nullptr) dlclose(library);
  }

  // inet_aton's grammar, which is inet_addr's: one to four parts, each decimal, octal (leading
  // 0) or hexadecimal (0x), the last part filling the remaining bytes; text after a blank is
  // ignored. Unlike inet_addr, "255.255.255.255" counts.
  bool IsDottedAddress(const char* text) override {
    if (text == nullptr || text[0] == '\0') return false;
    in_addr address;
    return inet_aton(text, &address) != 0;
  }

  bool LookupHost(const char* name, char* dotted, std::size_t size) override { return LookupIPv4(name, dotted, size); }

  HostLookup* StartLookup(const char* name) override {
    if (name == nullptr || name[0] == '\0') return nullptr;
    auto* lookup = new (std::nothrow) ThreadLookup(name);
    if (lookup == nullptr) return nullptr;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
      delete lookup;
      return nullptr;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, &ThreadLookup::Run, lookup);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
      delete lookup;
      return nullptr;
    }
    return lookup;
  }

  // getrandom from the kernel's pool; a call cut short by a signal or by the kernel's limit on
  // one read is carried on where it stopped.
  bool SecureRandom(void* buffer, std::size_t size) override {
    if (buffer == nullptr) return size == 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = getrandom(bytes + done, size - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  DisplaySurface& Display() override { return display_; }

  bool RunGuarded(GuardedFunction fn, void* arg) override {
    if (fn == nullptr) return true;
    FaultHandlers handlers;
    AltStackScope altStack;
    GuardFrame frame;
    frame.outer = tCurrentGuard;
    RestoreGuardScope restore(frame.outer);
    return CallWithJumpBack(&frame, fn, arg);
  }

  void* StartThread(GuardedFunction fn, void* arg) override {
    if (fn == nullptr) return nullptr;
    auto* thread = static_cast<StartedThread*>(std::malloc(sizeof(StartedThread)));
    if (thread == nullptr) return nullptr;
    thread->fn = fn;
    thread->arg = arg;
    if (pthread_create(&thread->id, nullptr, &ThreadMain, thread) != 0) {
      std::free(thread);
      return nullptr;
    }
    return thread;
  }

  void JoinThread(void* handle) override {
    auto* thread = static_cast<StartedThread*>(handle);
    if (thread == nullptr) return;
    if (pthread_equal(thread->id, pthread_self())) {
      pthread_detach(thread->id);
    } else {
      pthread_join(thread->id, nullptr);
    }
    std::free(thread);
  }

 private:
  NoDisplay display_;
};

}  // namespace

int FormatWithRuntime(char* buffer, std::size_t size, const char* format, std::va_list args) {
  return std::vsnprintf(buffer, size, format, args);
}

Platform& SystemPlatform() {
  // Never destroyed: tables freed by other static objects at unload still reach it. Built in
  // static storage rather than on the heap, so an unloaded library leaves nothing behind.
  alignas(PosixPlatform) static unsigned char storage[sizeof(PosixPlatform)];
  static PosixPlatform* platform = new (storage) PosixPlatform();
  return *platform;
}

}  // namespace qv
