// The operating system behind one small interface: clock, calendar, files, dynamic libraries,
// name resolution, the secure random source, the display surface, the fault guard and the
// allocation hook. posix/ and win32/ implement it for real; tests derive from the real one and
// replace the clock, the resolver, the display, the secure source or the allocator.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
// <windows.h> maps LoadLibrary and ReplaceFile to its ANSI functions; in this interface the
// names are the interface's own. A file that needs both includes <windows.h> first.
#undef LoadLibrary
#undef ReplaceFile
#endif

namespace qv {

// Local calendar time, as the client log and screenshot stamps print it.
struct LocalTime {
  int year = 0;    // four digits
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59
};

// Where memory for tables and buffers comes from. Tests make the n-th allocation fail.
class Allocator {
 public:
  virtual ~Allocator() = default;
  // Returns null when the block cannot be had (also for size 0 where the system says so).
  virtual void* Allocate(std::size_t size) = 0;
  // REQUIRES: block is null or came from Allocate of this allocator.
  virtual void Free(void* block) = 0;
};

// malloc/free. Stateless, so one shared instance serves everyone.
Allocator& SystemAllocator();

// vsnprintf of the system's own C runtime: on Windows msvcrt's, whose conversions (the classic
// set the client uses: d, u, X, c, s with flags, width and precision) read no locale and which
// the product already imports, where the C++ runtime's standard one would add its own printf
// engine to the library. May leave a cut result unterminated and return a negative number then.
// REQUIRES: size > 0.
int FormatWithRuntime(char* buffer, std::size_t size, const char* format, std::va_list args);

// ---- the display surface of screen capture ----

// The placement of a window: its show state (the show command; bit 0 set for a normal or
// maximized window, clear for a hidden or minimized one) and its normal-position rectangle.
struct WindowPlacement {
  std::uint32_t showState = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// A rectangle of the primary surface in its pixel coordinates, right and bottom excluded.
struct SurfaceArea {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
};

// A locked primary surface, or the locked part of it: height rows of width pixels, bitsPerPixel
// each, whose top-left pixel is (left, top) of the surface; row r of the part starts at address +
// r * pitch. Only those rows, and in each only the first width pixels' bytes, may be read.
struct SurfaceView {
  const std::uint8_t* address = nullptr;
  std::int32_t pitch = 0;
  std::uint32_t bitsPerPixel = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t left = 0;
  std::uint32_t top = 0;
};

struct PaletteColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// The foreground window and the primary display surface, as screen capture uses them: the
// window checks, then one step at a time from the display driver to the locked surface. A
// failed step leaves the later ones uncalled; Release ends the capture's use of whatever the
// steps reached (a display may keep its objects for the next capture, as the Windows one does).
// Used on the game's thread only, one capture at a time.
class DisplaySurface {
 public:
  virtual ~DisplaySurface() = default;

  // True when the foreground window belongs to this process.
  virtual bool ForegroundIsOurs() = 0;
  // The foreground window's placement; false when it cannot be read.
  virtual bool ForegroundPlacement(WindowPlacement* placement) = 0;

  // Begins making, away from the calling thread, what is slow to make for the first capture (the
  // Windows display: its DirectDraw object, about 200 ms under wine), so that it is ready when a
  // capture asks for it; CreateDisplay then waits for it if it is not. Called once, early.
  virtual void PrepareAhead() {}
  // True while what PrepareAhead began is not ready for a capture (CreateDisplay would wait for
  // it now). A call may take one step of it on the calling thread, the game's, and answer true
  // once more (the Windows display sets its object's cooperation there).
  virtual bool StillPreparing() { return false; }
  // The display object of the default driver.
  virtual bool CreateDisplay() = 0;
  // The display object's interface of the version the capture speaks.
  virtual bool QueryDisplayInterface() = 0;
  // Normal cooperation: the surface is read beside the game, which keeps the display.
  virtual bool SetCooperativeLevel() = 0;
  virtual bool CreatePrimarySurface() = 0;
  // Waits until the surface can be locked. area is the part the capture reads (null: all of it);
  // a display may lock only the part of it that lies on the surface (the Windows one does: under
  // wine a lock of the whole screen reads all of it back, 10 ms and more), or the whole surface.
  // REQUIRES: CreatePrimarySurface succeeded.
  virtual bool LockSurface(const SurfaceArea* area, SurfaceView* view) = 0;
  virtual void UnlockSurface() = 0;
  // The 256 entries of the surface's palette, or of the system palette when the surface has
  // none (entries that cannot be read stay black). REQUIRES: CreatePrimarySurface succeeded.
  virtual void ReadPalette(PaletteColor colors[256]) = 0;
  // Releases the surface and the display object, whichever exist.
  virtual void Release() = 0;
};

// A guarded call: fn(arg) runs; a hardware fault inside it (access violation, illegal
// instruction, integer division by zero, misalignment, in-page error) returns here instead of
// ending the process.
using GuardedFunction = void (*)(void* arg);

// A host-name look-up that runs away from the calling thread (StartLookup). The caller polls it
// and gives it back with Release, at any time: a look-up still running then ends on its own and
// its answer is dropped. Used by one thread.
class HostLookup {
 public:
  // True once the look-up has ended, found or not.
  virtual bool Done() = 0;
  // The first IPv4 address in dotted form; false when the name was not found or the look-up
  // has not ended. Cut to fit size.
  virtual bool Found(char* dotted, std::size_t size) = 0;
  // The caller's last use; the object is freed once the look-up has ended too.
  virtual void Release() = 0;

 protected:
  virtual ~HostLookup() = default;
};

class Platform : public Allocator {
 public:
  ~Platform() override = default;

  // ---- time ----
  // Milliseconds, 32 bits, wrapping: GetTickCount on Windows, a monotonic clock on POSIX.
  virtual std::uint32_t TickCount() = 0;
  // Microseconds of a monotonic clock of the finest grain the system offers (the performance
  // counter on Windows, CLOCK_MONOTONIC on POSIX): what bounds a frame's slices of work, far
  // below the tick count's millisecond. Only differences mean anything.
  virtual std::uint64_t Microseconds() = 0;
  virtual LocalTime LocalNow() = 0;
  // Seconds since 1970-01-01 UTC.
  virtual std::int64_t CalendarNow() = 0;
  // A calendar time (seconds since 1970) in local time; all zero when it cannot be converted.
  virtual LocalTime LocalTimeOf(std::int64_t secondsSince1970) = 0;

  // ---- files ----
  // Paths are written with '\' separators by the core; the POSIX layer maps them to '/'. Null
  // and the empty path name no file: every call of this group and LoadLibrary refuse them.
  // mode is a standard stdio mode ("rb", "wb", "ab", ...). Null when the file cannot be opened.
  virtual std::FILE* OpenFile(const char* path, const char* mode) = 0;
  // Creates (truncating) a file for writing that only its owner can read and write, from the
  // moment it exists. Null on failure.
  virtual std::FILE* CreateOwnerOnlyFile(const char* path) = 0;
  virtual bool RemoveFile(const char* path) = 0;
  // Returns true when the directory exists afterwards (made now or already there).
  virtual bool MakeDirectory(const char* path) = 0;
  virtual bool FileExists(const char* path) = 0;
  // Clears a read-only attribute so the file can be replaced or removed.
  virtual bool MakeWritable(const char* path) = 0;
  virtual bool SetOwnerOnly(const char* path) = 0;
  // Gives the file at to the access that the file at from has (its permission bits on POSIX),
  // so that a file replaced by a safe save keeps them. True when from does not exist. On
  // Windows a file's access comes from the entries its folder passes on, which a file made
  // beside the old one inherits alike: nothing to copy there.
  virtual bool CopyPermissions(const char* from, const char* to) = 0;
  // Pushes the stream's buffer to the system and the system's to the storage device (fsync;
  // FlushFileBuffers), so that what was written survives a power loss. False when either fails.
  virtual bool FlushToDisk(std::FILE* file) = 0;
  // Renames from over to, replacing to if it exists: the last step of a safe save. The rename
  // itself is forced to the storage device before it returns (the folder is synced on POSIX,
  // the move written through on Windows); the result is the rename's.
  virtual bool ReplaceFile(const char* from, const char* to) = 0;
  // The process's current directory, cut to fit, without a trailing separator, except that a
  // root keeps its own ("/" and "C:\" stay as they are). False on failure (buffer then empty).
  virtual bool CurrentDirectory(char* buffer, std::size_t size) = 0;

  // ---- dynamic libraries ----
  virtual void* LoadLibrary(const char* path) = 0;
  virtual void* LibrarySymbol(void* library, const char* name) = 0;
  virtual void FreeLibrary(void* library) = 0;

  // ---- names ----
  // inet_addr-style: true when text is a complete dotted IPv4 address.
  virtual bool IsDottedAddress(const char* text) = 0;
  // gethostbyname-style: the first IPv4 address of name in dotted form. False when the lookup
  // fails. May block.
  virtual bool LookupHost(const char* name, char* dotted, std::size_t size) = 0;
  // The same look-up on a thread of its own, which holds what it needs (on Windows a reference to
  // this library too) until it ends, so that the caller never waits. Null when no thread could be
  // started.
  virtual HostLookup* StartLookup(const char* name) = 0;

  // ---- secrets ----
  // Fills size bytes from the operating system's cryptographically secure source (getrandom on
  // Linux, RtlGenRandom on Windows). False when the source failed: the bytes are then not to be
  // used. Never blocks for long once the system has finished booting.
  virtual bool SecureRandom(void* buffer, std::size_t size) = 0;

  // ---- the fault guard ----
  // Runs fn(arg); returns true when it returned normally, false when a hardware fault inside it
  // was caught. Guards do not nest across threads; one guard at a time per thread. After a
  // fault, the frames between fn and here are abandoned: their destructors do not run.
  virtual bool RunGuarded(GuardedFunction fn, void* arg) = 0;

  // ---- threads ----
  // Two ways, because the two users part from their threads differently. A host-name look-up
  // (StartLookup) may block for as long as the system's resolver likes, and the caller must be
  // able to give it up at any moment without waiting: its thread is detached and shares only the
  // look-up object, which the last of the two to let go frees. The compressor of a screenshot
  // (StartThread) works on buffers its caller owns, so the caller waits for it (JoinThread)
  // before it frees them. A look-up built on StartThread would need a joiner that never comes.
  //
  // Starts fn(arg) on a thread of its own and returns its handle; null when no thread can be
  // made (the caller then does the work on its own thread). The thread keeps this library's code
  // in place while it runs (on Windows it holds a reference of its own to the library and gives
  // it back as it ends), so a game unloading the client meanwhile does not pull the code away
  // from under it. A fault inside fn is for fn to guard (RunGuarded on that thread).
  virtual void* StartThread(GuardedFunction fn, void* arg) = 0;
  // Waits until the thread of handle has ended, then gives back the handle; once per handle.
  // Called on that thread itself, it only gives back the handle.
  virtual void JoinThread(void* thread) = 0;

  // ---- the display ----
  // The foreground window and the display surface. A build without a display answers like a
  // machine where another program is in front.
  virtual DisplaySurface& Display() = 0;

  // ---- allocation (the hook) ----
  void* Allocate(std::size_t size) override;
  void Free(void* block) override;
};

// The real platform of this build (posix or win32). One instance per process; it holds no
// mutable state of the client.
Platform& SystemPlatform();

}  // namespace qv
