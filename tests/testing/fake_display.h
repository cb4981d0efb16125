// FakeDisplay: a foreground window and a primary surface of any depth, size and pitch, for the
// screen-capture tests on both builds. The surface's bytes sit in a block of exactly its size
// (the last row ends where the block ends), so AddressSanitizer sees any read past it; with
// guard pages the block lies between pages that cannot be read, so a stray read faults on every
// build, and FakePlatform counts the faults its guard caught.
//
// At first nothing of this process is in front: captures stop at the window check, as on a
// machine without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace qv::testing {

class FakeDisplay : public DisplaySurface {
 public:
  // The step that fails (and every later one is not reached).
  enum class Step { kNone, kCreateDisplay, kQueryInterface, kCooperativeLevel, kCreateSurface, kLock };
  // Where the surface's bytes live.
  enum class Memory {
    kHeap,         // an exact-size heap block
    kGuardAfter,   // between no-access pages, the last byte against the one after
    kGuardBefore,  // between no-access pages, the first byte against the one before
  };

  FakeDisplay() = default;
  ~FakeDisplay() override;
  FakeDisplay(const FakeDisplay&) = delete;
  FakeDisplay& operator=(const FakeDisplay&) = delete;

  // ---- the window ----
  // The game's window in front, shown normally (show state 1), with that normal-position
  // rectangle.
  void ShowWindow(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
  void SetForegroundOurs(bool ours) { ours_ = ours; }
  void SetShowState(std::uint32_t showState) { placement_.showState = showState; }
  void SetPlacementReadable(bool readable) { placementReadable_ = readable; }

  // ---- the surface ----
  // A new surface of that depth and size, every byte 0. pitch 0 means rows without padding;
  // a negative pitch lays row 0 last in memory. REQUIRES: |pitch| holds a row's bytes.
  void SetSurface(std::uint32_t bitsPerPixel, std::uint32_t width, std::uint32_t height, std::int32_t pitch = 0,
                  Memory memory = Memory::kHeap);
  // Bytes of one row's pixels: each pixel takes whole bytes (15 bits take 2).
  std::size_t RowBytes() const { return rowBytes_; }
  // The first byte of row y. REQUIRES: y < height.
  std::uint8_t* Row(std::uint32_t y);
  // Writes the pixel's value in little-endian order over its bytes (1 to 4).
  void SetPixel(std::uint32_t x, std::uint32_t y, std::uint32_t value);
  void Fill(std::uint32_t value);
  // Makes the pages holding row y unreadable (guard-page memory only): a read of that row
  // faults. With a pitch of a multiple of the page size and Memory::kGuardBefore, exactly
  // that row.
  void RevokeRow(std::uint32_t y);
  static std::size_t PageSize();

  // The surface's own palette; without one the system palette answers.
  void SetSurfacePalette(const std::vector<PaletteColor>& colors);
  void RemoveSurfacePalette() { hasSurfacePalette_ = false; }
  void SetSystemPalette(const std::vector<PaletteColor>& colors);

  void FailAt(Step step) { failAt_ = step; }
  // What PrepareAhead began is still being made (StillPreparing answers this).
  bool stillPreparing = false;

  // ---- what the capture did ----
  int preparedAhead = 0;
  int createCount = 0;
  int lockCount = 0;
  int unlockCount = 0;
  int paletteReads = 0;
  int releaseCount = 0;
  SurfaceArea lastLockArea;  // the part the last lock took, in surface coordinates
  // True when nothing is left locked, created or unreleased.
  bool Idle() const { return !created_ && !interface_ && !surface_ && !locked_; }
  // What a client holds of the display, as a fuzz harness saves it and puts it back.
  struct Held {
    bool created = false;
    bool interface = false;
    bool surface = false;
    bool locked = false;
  };
  Held HeldObjects() const { return {created_, interface_, surface_, locked_}; }
  void SetHeldObjects(const Held& held) {
    created_ = held.created;
    interface_ = held.interface;
    surface_ = held.surface;
    locked_ = held.locked;
  }

  // ---- DisplaySurface ----
  void PrepareAhead() override { ++preparedAhead; }
  bool StillPreparing() override { return stillPreparing; }
  bool ForegroundIsOurs() override { return ours_; }
  bool ForegroundPlacement(WindowPlacement* placement) override;
  bool CreateDisplay() override;
  bool QueryDisplayInterface() override;
  bool SetCooperativeLevel() override;
  bool CreatePrimarySurface() override;
  // Locks the part of area on the surface (all of the surface when area is null or has no part
  // on it), as the Windows display does.
  bool LockSurface(const SurfaceArea* area, SurfaceView* view) override;
  void UnlockSurface() override;
  void ReadPalette(PaletteColor colors[256]) override;
  void Release() override;

 private:
  void FreeMemory();

  bool ours_ = false;
  bool placementReadable_ = true;
  WindowPlacement placement_;

  std::uint32_t bitsPerPixel_ = 32;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::int32_t pitch_ = 0;
  std::size_t rowBytes_ = 0;
  Memory memory_ = Memory::kHeap;
  std::uint8_t* block_ = nullptr;  // the surface's bytes, exactly blockSize_ of them
  std::size_t blockSize_ = 0;
  std::uint8_t* mapping_ = nullptr;  // guard-page memory: the whole mapping
  std::size_t mappingSize_ = 0;

  PaletteColor surfacePalette_[256] = {};
  bool hasSurfacePalette_ = false;
  PaletteColor systemPalette_[256] = {};

  Step failAt_ = Step::kNone;
  bool created_ = false;
  bool interface_ = false;
  bool surface_ = false;
  bool locked_ = false;
};

}  // namespace qv::testing
