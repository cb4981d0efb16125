// The platform on 32-bit Windows: the product build, loaded into the game's process. Nothing
// here changes process-wide settings the game owns (error mode, Winsock lifetime, unhandled
// exception filter); the fault guard only acts on threads that are inside a guard.
#include "platform/platform.h"

#include <new>
#include "platform/win32/win32_display.h"
#include "support/fixed_text.h"

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

// <windows.h> maps these names to their ANSI functions; here they mean the interface's.
#undef LoadLibrary
#undef ReplaceFile

#if !defined(__i386__)
#error "the Windows platform layer is written for 32-bit x86"
#endif

// RtlGenRandom: advapi32's entry to the system's secure generator (the one CryptGenRandom and
// BCryptGenRandom draw from), exported under this name; the library is imported already.
extern "C" __declspec(dllimport) BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace qv {

namespace {

// ---- Winsock ----

// WSAStartup is reference-counted: our one call leaves the game's own use untouched, and we
// never call WSACleanup while the game runs.
bool EnsureWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// The classic inet_addr grammar: one to four parts, decimal, octal (leading 0) or hexadecimal
// (0x), the last part filling the remaining bytes, anything after a blank ignored. Only used to
// tell "255.255.255.255" (and its other spellings) from inet_addr's INADDR_NONE error.
bool ParseClassicDotted(const char* text, std::uint32_t* value) {
  std::uint32_t parts[4] = {};
  int count = 0;
  const char* p = text;
  for (;;) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    std::uint64_t part = 0;
    unsigned base = 10;
    if (p[0] == '0') {
      base = 8;
      if (p[1] == 'x' || p[1] == 'X') {
        base = 16;
        p += 2;
      }
    }
    for (;; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (base == 16 && std::isxdigit(c)) {
        digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
      } else {
        break;
      }
      if (digit >= base) return false;
      part = part * base + digit;
      if (part > 0xFFFFFFFFu) return false;
    }
    if (*p != '.') {
      parts[count++] = static_cast<std::uint32_t>(part);
      break;
    }
    if (count == 3) return false;
    parts[count++] = static_cast<std::uint32_t>(part);
    ++p;
  }
  if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) return false;
  static const std::uint32_t kLastPartLimit[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
  if (parts[count - 1] > kLastPartLimit[count - 1]) return false;
  std::uint32_t address = parts[count - 1];
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return false;
    address |= parts[i] << (24 - 8 * i);
  }
  *value = address;
  return true;
}

// ---- owner-only files ----

// A protected DACL with one entry: full access for the user this process runs as. Nothing is
// inherited from the directory.
class OwnerOnlyAcl {
 public:
  OwnerOnlyAcl() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD needed = 0;
    const bool gotUser = GetTokenInformation(token, TokenUser, user_, sizeof(user_), &needed) != FALSE;
    CloseHandle(token);
    if (!gotUser) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
    if (!InitializeAcl(acl(), sizeof(acl_), ACL_REVISION)) return;
    if (!AddAccessAllowedAceEx(acl(), ACL_REVISION, 0, FILE_ALL_ACCESS, sid)) return;
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return;
    if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl(), FALSE)) return;
    if (!SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return;
    ok_ = true;
  }
  bool ok() const { return ok_; }
  PACL acl() { return reinterpret_cast<PACL>(acl_); }
  SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }

 private:
  alignas(8) unsigned char user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  alignas(8) unsigned char acl_[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE] = {};
  SECURITY_DESCRIPTOR descriptor_ = {};
  bool ok_ = false;
};

bool ApplyOwnerOnly(HANDLE file, OwnerOnlyAcl& owner) {
  return SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, owner.acl(), nullptr) == ERROR_SUCCESS;
}

// ---- the fault guard ----
//
// A vectored exception handler, added once, looks at every exception of the process. It acts
// only for hardware faults raised on a thread that is inside RunGuarded; everything else (the
// game's own exceptions, C++ throws, breakpoints) goes on to the next handler untouched.
// It does not jump from inside the exception dispatcher: it points the faulting thread's context
// at ResumeAtGuard on a dead part of the guarded stack and lets the thread continue there.

struct GuardFrame {
  void* jump[5];        // __builtin_setjmp buffer
  GuardFrame* outer;    // the thread's previous guard
  void* exceptionList;  // head of the thread's SEH chain when the guard began
  DWORD resumeStack;    // a stack pointer below the guard's own frame
};

DWORD gGuardSlot = TLS_OUT_OF_INDEXES;

bool IsHardwareFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
      return true;
    default:
      return false;
  }
}

GuardFrame* CurrentGuard() {
  // TlsGetValue clears the last error; the thread that faulted may still want it.
  const DWORD lastError = GetLastError();
  auto* frame = static_cast<GuardFrame*>(TlsGetValue(gGuardSlot));
  SetLastError(lastError);
  return frame;
}

// The thread's information block, through its self pointer at fs:[0x18]. Read here rather than
// through NtCurrentTeb, whose inlined fs read GCC 12 takes for an access at address 0x18 and
// warns about (-Warray-bounds).
NT_TIB* ThreadInformation() {
  NT_TIB* block;
  __asm__("movl %%fs:0x18, %0" : "=r"(block));
  return block;
}

// Entered by the faulting thread with a fresh context: drop the SEH records of the frames we
// leave behind, then jump back into CallWithJumpBack.
[[noreturn]] __attribute__((noinline)) void ResumeAtGuard() {
  GuardFrame* frame = CurrentGuard();
  ThreadInformation()->ExceptionList = static_cast<_EXCEPTION_REGISTRATION_RECORD*>(frame->exceptionList);
  __builtin_longjmp(frame->jump, 1);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  if (exception == nullptr || exception->ExceptionRecord == nullptr || exception->ContextRecord == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (!IsHardwareFault(exception->ExceptionRecord->ExceptionCode)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  GuardFrame* frame = CurrentGuard();
  if (frame == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT* context = exception->ContextRecord;
  context->Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&ResumeAtGuard));
  context->Esp = frame->resumeStack;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The handler and the thread slot live as long as this module; they go when it is unloaded,
// so the game is never left calling into freed code.
// They are set up by the first guard of the process, whichever thread runs it; a thread that
// comes meanwhile waits. (The build has no guards around function-local statics, see
// CMakeLists.txt, so this one object keeps its own.)
class GuardHandler {
 public:
  constexpr GuardHandler() = default;
  ~GuardHandler() {
    if (handler_ != nullptr) RemoveVectoredExceptionHandler(handler_);
    if (gGuardSlot != TLS_OUT_OF_INDEXES) TlsFree(gGuardSlot);
    gGuardSlot = TLS_OUT_OF_INDEXES;
  }
  GuardHandler(const GuardHandler&) = delete;
  GuardHandler& operator=(const GuardHandler&) = delete;

  // Sets up on first use; true when the handler is in place.
  bool Ready() {
    if (InterlockedCompareExchange(&state_, kSettingUp, kNotSetUp) == kNotSetUp) {
      gGuardSlot = TlsAlloc();
      if (gGuardSlot != TLS_OUT_OF_INDEXES) handler_ = AddVectoredExceptionHandler(1, OnException);
      InterlockedExchange(&state_, kSetUp);
    } else {
      while (InterlockedCompareExchange(&state_, kSetUp, kSetUp) != kSetUp) Sleep(0);
    }
    return handler_ != nullptr;
  }

 private:
  static constexpr LONG kNotSetUp = 0;
  static constexpr LONG kSettingUp = 1;
  static constexpr LONG kSetUp = 2;
  volatile LONG state_ = kNotSetUp;
  void* handler_ = nullptr;
};

GuardHandler gGuard;

// Puts the thread's previous guard back when the scope ends, however it ends.
class RestoreGuardScope {
 public:
  explicit RestoreGuardScope(GuardFrame* outer) : outer_(outer) {}
  ~RestoreGuardScope() { TlsSetValue(gGuardSlot, outer_); }
  RestoreGuardScope(const RestoreGuardScope&) = delete;
  RestoreGuardScope& operator=(const RestoreGuardScope&) = delete;

 private:
  GuardFrame* outer_;
};

// Only trivial objects live in this frame, so the jump back skips no destructor of ours.
__attribute__((noinline)) bool CallWithJumpBack(GuardFrame* frame, GuardedFunction fn, void* arg) {
  if (__builtin_setjmp(frame->jump) != 0) return false;
  DWORD stack;
  __asm__ volatile("movl %%esp, %0" : "=r"(stack));
  // Everything below this frame belongs to fn; ResumeAtGuard runs there after a fault.
  frame->resumeStack = ((stack - 64) & ~static_cast<DWORD>(15)) - 4;
  frame->exceptionList = ThreadInformation()->ExceptionList;
  TlsSetValue(gGuardSlot, frame);
  fn(arg);
  return true;
}

// ---- the platform ----

// The empty path names no file; every file and library call refuses it, as it does null.
bool Named(const char* path) { return path != nullptr && path[0] != '\0'; }

// gethostbyname: the first IPv4 address of name in dotted form. Winsock keeps its answer per
// thread, so look-ups on other threads do not disturb it. REQUIRES: Winsock started.
bool LookupIPv4(const char* name, char* dotted, std::size_t size) {
  if (name == nullptr || dotted == nullptr || size < 16) return false;
  const hostent* host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(host->h_addr_list[0]);
  FormatText(dotted, size, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return true;
}

// One look-up on a thread of its own. The caller and the thread each hold a reference; the last
// to let go frees it. The thread writes the answer before it sets done (release), the caller
// reads it only after seeing done (acquire).
class ThreadLookup final : public HostLookup {
 public:
  ThreadLookup(const char* name, HMODULE library) : library_(library) { CopyText(name_, sizeof name_, name); }

  bool Done() override { return done_.load(std::memory_order_acquire); }
  bool Found(char* dotted, std::size_t size) override {
    if (!Done() || !found_) return false;
    CopyText(dotted, size, dotted_);
    return true;
  }
  void Release() override { Drop(); }

  static DWORD WINAPI Run(void* argument) {
    auto* lookup = static_cast<ThreadLookup*>(argument);
    HMODULE self = lookup->library_;
    lookup->found_ = LookupIPv4(lookup->name_, lookup->dotted_, sizeof lookup->dotted_);
    lookup->done_.store(true, std::memory_order_release);
    lookup->Drop();
    FreeLibraryAndExitThread(self, 0);
  }

 private:
  void Drop() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy(this);
  }

 public:
  // The record lives on the system heap, placed and ended by hand: the C++ runtime's allocation
  // functions would bring their exception machinery into the library.
  static ThreadLookup* Make(const char* name, HMODULE library) {
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadLookup));
    return memory == nullptr ? nullptr : new (memory) ThreadLookup(name, library);
  }
  static void Destroy(ThreadLookup* lookup) {
    lookup->~ThreadLookup();
    HeapFree(GetProcessHeap(), 0, lookup);
  }

 private:
  HMODULE library_;
  std::atomic<long> references_{2};
  std::atomic<bool> done_{false};
  bool found_ = false;
  char name_[256];
  char dotted_[16];
};

class Win32Platform final : public Platform {
 public:
  std::uint32_t TickCount() override { return GetTickCount(); }

  // The performance counter: its frequency is fixed at boot, so it is read once.
  std::uint64_t Microseconds() override {
    static const std::uint64_t frequency = [] {
      LARGE_INTEGER f;
      return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<std::uint64_t>(f.QuadPart) : 0;
    }();
    LARGE_INTEGER now;
    if (frequency == 0 || !QueryPerformanceCounter(&now)) return std::uint64_t{GetTickCount()} * 1000u;
    const auto count = static_cast<std::uint64_t>(now.QuadPart);
    // Whole seconds and the rest apart, so the product cannot overflow.
    return count / frequency * 1000000u + count % frequency * 1000000u / frequency;
  }

  LocalTime LocalNow() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime result;
    result.year = now.wYear;
    result.month = now.wMonth;
    result.day = now.wDay;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    return result;
  }

  std::int64_t CalendarNow() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  LocalTime LocalTimeOf(std::int64_t secondsSince1970) override {
    const __time64_t t = secondsSince1970;
    LocalTime result;
    // _localtime64 fills the C runtime's own copy of the parts (one per thread), read at once here.
    // Its safe twin is missing from older system runtimes, and the stand-in that the toolchain
    // links for it would cost the library 700 bytes.
    const std::tm* found = _localtime64(&t);
    if (found == nullptr) return result;
    const std::tm& parts = *found;
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
    return result;
  }

  std::FILE* OpenFile(const char* path, const char* mode) override {
    if (!Named(path) || mode == nullptr) return nullptr;
    return std::fopen(path, mode);
  }

  // Created with its DACL in place; a file that was already there gets the DACL set through the
  // same handle before anything is written.
  std::FILE* CreateOwnerOnlyFile(const char* path) override {
    if (!Named(path)) return nullptr;
    OwnerOnlyAcl owner;
    if (!owner.ok()) return nullptr;
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = owner.descriptor();
    attributes.bInheritHandle = FALSE;
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE | WRITE_DAC, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS && !ApplyOwnerOnly(file, owner)) {
      CloseHandle(file);
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(file);
      return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) _close(fd);  // closes the handle too
    return stream;
  }

  bool RemoveFile(const char* path) override { return Named(path) && DeleteFileA(path) != FALSE; }

  bool MakeDirectory(const char* path) override {
    if (!Named(path)) return false;
    if (CreateDirectoryA(path, nullptr)) return true;
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  // True for anything that exists under that name, directories included.
  bool FileExists(const char* path) override {
    return Named(path) && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
  }

  bool MakeWritable(const char* path) override {
    if (!Named(path)) return false;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
    return SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != FALSE;
  }

  bool SetOwnerOnly(const char* path) override {
    if (!Named(path)) return false;
    OwnerOnlyAcl owner;
    if (!owner.ok()) return false;
    return SetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 owner.acl(), nullptr) == ERROR_SUCCESS;
  }

  // Access comes from the folder's inherited entries, which the new file beside the old one
  // has too; an owner-only file gets its own list when it is created.
  bool CopyPermissions(const char* from, const char* to) override { return Named(from) && Named(to); }

  bool FlushToDisk(std::FILE* file) override {
    if (file == nullptr || std::fflush(file) != 0) return false;
    const intptr_t handle = _get_osfhandle(_fileno(file));
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != FALSE;
  }

  bool ReplaceFile(const char* from, const char* to) override {
    return Named(from) && Named(to) &&
           MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  }

  // A drive root keeps its backslash ("C:\"): without it the text would name a different place.
  bool CurrentDirectory(char* buffer, std::size_t size) override {
    if (buffer == nullptr || size == 0) return false;
    buffer[0] = '\0';
    char path[MAX_PATH * 4];
    const DWORD length = GetCurrentDirectoryA(sizeof(path), path);
    if (length == 0 || length >= sizeof(path)) return false;
    std::size_t used = length;
    while (used > 1 && path[used - 1] == '\\' && path[used - 2] != ':') path[--used] = '\0';
    if (used >= size) used = size - 1;
    std::memcpy(buffer, path, used);
    buffer[used] = '\0';
    return true;
  }

  // No error box for a broken library: the thread's error mode is raised for the call only
  // (where the system has a per-thread mode; the process-wide one is the game's).
  void* LoadLibrary(const char* path) override {
    if (!Named(path)) return nullptr;
    using SetThreadErrorModeFunction = BOOL(WINAPI*)(DWORD, DWORD*);
    static const auto setThreadErrorMode = reinterpret_cast<SetThreadErrorModeFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetThreadErrorMode")));
    DWORD previousMode = 0;
    const bool quiet = setThreadErrorMode != nullptr &&
                       setThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE library = LoadLibraryA(path);
    if (quiet) setThreadErrorMode(previousMode, nullptr);
    return reinterpret_cast<void*>(library);
  }

  void* LibrarySymbol(void* library, const char* name) override {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  }

  void FreeLibrary(void* library) override {
    if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
  }

  // Whatever Winsock's inet_addr accepts, plus the spellings of 255.255.255.255 that it cannot
  // tell from its own error value.
  bool IsDottedAddress(const char* text) override {
    if (text == nullptr || text[0] == '\0') return false;
    EnsureWinsock();
    if (inet_addr(text) != INADDR_NONE) return true;
    std::uint32_t value = 0;
    return ParseClassicDotted(text, &value) && value == 0xFFFFFFFFu;
  }

  bool LookupHost(const char* name, char* dotted, std::size_t size) override {
    if (!EnsureWinsock()) return false;
    return LookupIPv4(name, dotted, size);
  }

  HostLookup* StartLookup(const char* name) override {
    // Winsock is started here, on the caller's thread: its start-up is not guarded for two.
    if (name == nullptr || name[0] == '\0' || !EnsureWinsock()) return nullptr;
    // The thread holds a reference to this library of its own, so that the game unloading the
    // client while a look-up runs leaves its code in place; it gives it back as it ends.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadLookup::Run),
                            &self)) {
      return nullptr;
    }
    ThreadLookup* lookup = ThreadLookup::Make(name, self);
    if (lookup == nullptr) {
      FreeLibrary(self);
      return nullptr;
    }
    HANDLE thread = CreateThread(nullptr, 0, &ThreadLookup::Run, lookup, 0, nullptr);
    if (thread == nullptr) {
      ThreadLookup::Destroy(lookup);
      FreeLibrary(self);
      return nullptr;
    }
    CloseHandle(thread);
    return lookup;
  }

  bool SecureRandom(void* buffer, std::size_t size) override {
    if (buffer == nullptr) return size == 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      const ULONG n = size > 0x10000u ? 0x10000u : static_cast<ULONG>(size);
      if (!SystemFunction036(bytes, n)) return false;
      bytes += n;
      size -= n;
    }
    return true;
  }

  DisplaySurface& Display() override { return Win32Display(); }

  bool RunGuarded(GuardedFunction fn, void* arg) override {
    if (fn == nullptr) return true;
    if (!gGuard.Ready()) {
      fn(arg);  // no handler could be had: run it plain rather than not at all
      return true;
    }
    GuardFrame frame = {};
    frame.outer = static_cast<GuardFrame*>(TlsGetValue(gGuardSlot));
    RestoreGuardScope restore(frame.outer);
    return CallWithJumpBack(&frame, fn, arg);
  }

  void* StartThread(GuardedFunction fn, void* arg) override {
    if (fn == nullptr) return nullptr;
    auto* thread = static_cast<StartedThread*>(HeapAlloc(GetProcessHeap(), 0, sizeof(StartedThread)));
    if (thread == nullptr) return nullptr;
    thread->fn = fn;
    thread->arg = arg;
    thread->library = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadMain),
                            &thread->library)) {
      HeapFree(GetProcessHeap(), 0, thread);
      return nullptr;
    }
    thread->handle = CreateThread(nullptr, 0, &ThreadMain, thread, 0, &thread->id);
    if (thread->handle == nullptr) {
      FreeLibrary(thread->library);
      HeapFree(GetProcessHeap(), 0, thread);
      return nullptr;
    }
    return thread;
  }

  void JoinThread(void* handle) override {
    auto* thread = static_cast<StartedThread*>(handle);
    if (thread == nullptr) return;
    if (thread->id != GetCurrentThreadId()) WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    HeapFree(GetProcessHeap(), 0, thread);
  }

 private:
  // A thread of StartThread: what it runs, its handle and id (freed by JoinThread), and the
  // reference to this library it holds while it runs.
  struct StartedThread {
    GuardedFunction fn;
    void* arg;
    HMODULE library;
    HANDLE handle;
    DWORD id;
  };

  // Runs the work, then ends the thread and gives back its reference in one call, so that the
  // last reference going leaves no code of this library still to run.
  static DWORD WINAPI ThreadMain(void* argument) {
    auto* thread = static_cast<StartedThread*>(argument);
    const HMODULE library = thread->library;
    thread->fn(thread->arg);
    FreeLibraryAndExitThread(library, 0);
  }
};

}  // namespace

int FormatWithRuntime(char* buffer, std::size_t size, const char* format, std::va_list args) {
  return _vsnprintf(buffer, size, format, args);
}

Platform& SystemPlatform() {
  // Never destroyed: tables freed by other static objects at unload still reach it. Built in
  // static storage rather than on the heap, so an unloaded library leaves nothing behind.
  alignas(Win32Platform) static unsigned char storage[sizeof(Win32Platform)];
  static Win32Platform* platform = new (storage) Win32Platform();
  return *platform;
}

}  // namespace qv
