#include "testing/fake_display.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qv::testing {

namespace {

std::uint8_t* MapPages(std::size_t size) {
#if defined(_WIN32)
  return static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
#endif
}

void UnmapPages(std::uint8_t* p, std::size_t size) {
#if defined(_WIN32)
  (void)size;
  // With MEM_RELEASE the size must be 0; the whole reservation goes at once.
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, size);
#endif
}

bool ProtectNoAccess(std::uint8_t* p, std::size_t size) {
#if defined(_WIN32)
  DWORD old = 0;
  return VirtualProtect(p, size, PAGE_NOACCESS, &old) != 0;
#else
  return mprotect(p, size, PROT_NONE) == 0;
#endif
}

}  // namespace

FakeDisplay::~FakeDisplay() { FreeMemory(); }

std::size_t FakeDisplay::PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

void FakeDisplay::ShowWindow(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  ours_ = true;
  placementReadable_ = true;
  placement_.showState = 1;
  placement_.left = left;
  placement_.top = top;
  placement_.right = right;
  placement_.bottom = bottom;
}

// At most one kind of memory is held. With a mapping, block_ points inside it and must not go to
// free; without one, block_ is a heap block or null.
void FakeDisplay::FreeMemory() {
  if (mapping_ != nullptr) {
    UnmapPages(mapping_, mappingSize_);
  } else {
    std::free(block_);
  }
  mapping_ = nullptr;
  mappingSize_ = 0;
  block_ = nullptr;
  blockSize_ = 0;
}

void FakeDisplay::SetSurface(std::uint32_t bitsPerPixel, std::uint32_t width, std::uint32_t height, std::int32_t pitch,
                             Memory memory) {
  FreeMemory();
  bitsPerPixel_ = bitsPerPixel;
  width_ = width;
  height_ = height;
  memory_ = memory;
  // Bits round up to whole bytes per pixel: 3 pixels of 24 bits take 9 bytes, 3 of 15 bits take 6.
  rowBytes_ = static_cast<std::size_t>(width) * ((bitsPerPixel + 7) / 8);
  pitch_ = pitch != 0 ? pitch : static_cast<std::int32_t>(rowBytes_);
  // Widened to 64 bits before the sign changes, because the lowest 32-bit value has no positive
  // counterpart.
  const std::size_t stride = static_cast<std::size_t>(pitch_ < 0 ? -static_cast<std::int64_t>(pitch_) : pitch_);
  if (stride < rowBytes_) throw std::invalid_argument("pitch shorter than a row");
  // The last row carries no padding: with 9-byte rows, a pitch of 12 and 2 rows, the block is 12 +
  // 9 = 21 bytes.
  blockSize_ = height == 0 || rowBytes_ == 0 ? 0 : (height - 1) * stride + rowBytes_;
  // An empty surface has no block, so Row throws and a lock hands out a null address.
  if (blockSize_ == 0) return;
  if (memory == Memory::kHeap) {
    block_ = static_cast<std::uint8_t*>(std::malloc(blockSize_));
    if (block_ == nullptr) throw std::bad_alloc();
    std::memset(block_, 0, blockSize_);
    return;
  }
  const std::size_t page = PageSize();
  // Whole pages for the data, plus one guard page on each side. With 4096-byte pages, a 21-byte
  // block gets one data page in a mapping of 12288 bytes.
  const std::size_t dataSize = (blockSize_ + page - 1) / page * page;
  mappingSize_ = dataSize + 2 * page;
  mapping_ = MapPages(mappingSize_);
  if (mapping_ == nullptr) throw std::bad_alloc();
  std::memset(mapping_ + page, 0, dataSize);
  // mapping_ is already set here, so if this throws, the next SetSurface or the destructor still
  // unmaps the pages.
  if (!ProtectNoAccess(mapping_, page) || !ProtectNoAccess(mapping_ + page + dataSize, page)) {
    throw std::runtime_error("guard pages");
  }
  // The block touches only one guard. In the 21-byte example, kGuardAfter starts it at offset
  // 8171, so that it ends at 8192 where the second guard begins; kGuardBefore starts it at 4096.
  block_ = memory == Memory::kGuardBefore ? mapping_ + page : mapping_ + page + dataSize - blockSize_;
}

std::uint8_t* FakeDisplay::Row(std::uint32_t y) {
  if (block_ == nullptr || y >= height_) throw std::out_of_range("no such row");
  const std::size_t stride = static_cast<std::size_t>(pitch_ < 0 ? -static_cast<std::int64_t>(pitch_) : pitch_);
  // A negative pitch stores the rows bottom up: of 3 rows, row 0 starts 2 strides into the block
  // and row 2 at its start. Adding the signed pitch to a row's address therefore leads to the next
  // row either way.
  return block_ + (pitch_ >= 0 ? y : height_ - 1 - y) * stride;
}

void FakeDisplay::SetPixel(std::uint32_t x, std::uint32_t y, std::uint32_t value) {
  const std::size_t bytes = (bitsPerPixel_ + 7) / 8;
  if (x >= width_ || bytes == 0 || bytes > 4) throw std::out_of_range("no such pixel");
  std::uint8_t* p = Row(y) + x * bytes;
  // A 24-bit value of 0x112233 is stored as 33 22 11; bits above the pixel's bytes are dropped.
  for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void FakeDisplay::Fill(std::uint32_t value) {
  for (std::uint32_t y = 0; y < height_; ++y) {
    for (std::uint32_t x = 0; x < width_; ++x) SetPixel(x, y, value);
  }
}

void FakeDisplay::RevokeRow(std::uint32_t y) {
  if (mapping_ == nullptr) throw std::logic_error("rows can only be revoked in guard-page memory");
  const std::size_t page = PageSize();
  const auto start = reinterpret_cast<std::uintptr_t>(Row(y));
  // Protection works on whole pages, so the start rounds down and the end up. A 100-byte row at
  // page offset 904 takes its whole 4096-byte page with it, along with any neighbouring rows
  // there. The pages stay unreadable until SetSurface replaces the memory.
  const std::uintptr_t first = start / page * page;
  const std::uintptr_t end = (start + rowBytes_ + page - 1) / page * page;
  if (!ProtectNoAccess(reinterpret_cast<std::uint8_t*>(first), end - first)) throw std::runtime_error("revoke");
}

void FakeDisplay::SetSurfacePalette(const std::vector<PaletteColor>& colors) {
  hasSurfacePalette_ = true;
  // A short list is filled up with default colours, and entries past 256 are ignored.
  for (std::size_t i = 0; i < 256; ++i) surfacePalette_[i] = i < colors.size() ? colors[i] : PaletteColor();
}

void FakeDisplay::SetSystemPalette(const std::vector<PaletteColor>& colors) {
  for (std::size_t i = 0; i < 256; ++i) systemPalette_[i] = i < colors.size() ? colors[i] : PaletteColor();
}

bool FakeDisplay::ForegroundPlacement(WindowPlacement* placement) {
  *placement = placementReadable_ ? placement_ : WindowPlacement();
  return placementReadable_;
}

bool FakeDisplay::CreateDisplay() {
  ++createCount;
  if (failAt_ == Step::kCreateDisplay) return false;
  created_ = true;
  return true;
}

// The first object goes either way, as the real one does.
bool FakeDisplay::QueryDisplayInterface() {
  if (!created_) throw std::logic_error("interface asked before the display was created");
  created_ = false;
  if (failAt_ == Step::kQueryInterface) return false;
  interface_ = true;
  return true;
}

bool FakeDisplay::SetCooperativeLevel() {
  if (!interface_) throw std::logic_error("cooperative level without an interface");
  // A failure here leaves the interface held, so Idle stays false until Release.
  return failAt_ != Step::kCooperativeLevel;
}

bool FakeDisplay::CreatePrimarySurface() {
  if (!interface_) throw std::logic_error("surface without an interface");
  if (failAt_ == Step::kCreateSurface) return false;
  surface_ = true;
  return true;
}

bool FakeDisplay::LockSurface(const SurfaceArea* area, SurfaceView* view) {
  *view = SurfaceView();
  if (!surface_) throw std::logic_error("lock without a surface");
  ++lockCount;
  if (failAt_ == Step::kLock) return false;
  locked_ = true;
  SurfaceArea part{0, 0, width_, height_};
  if (area != nullptr) {
    const SurfaceArea clipped{std::max<std::int64_t>(area->left, 0), std::max<std::int64_t>(area->top, 0),
                              std::min<std::int64_t>(area->right, width_),
                              std::min<std::int64_t>(area->bottom, height_)};
    if (clipped.left < clipped.right && clipped.top < clipped.bottom) part = clipped;
  }
  lastLockArea = part;
  const std::size_t pixelBytes = (bitsPerPixel_ + 7) / 8;
  view->address = block_ == nullptr || part.bottom <= part.top
                      ? nullptr
                      : Row(static_cast<std::uint32_t>(part.top)) + static_cast<std::size_t>(part.left) * pixelBytes;
  view->pitch = pitch_;
  view->bitsPerPixel = bitsPerPixel_;
  view->width = static_cast<std::uint32_t>(part.right - part.left);
  view->height = static_cast<std::uint32_t>(part.bottom - part.top);
  view->left = static_cast<std::uint32_t>(part.left);
  view->top = static_cast<std::uint32_t>(part.top);
  return true;
}

void FakeDisplay::UnlockSurface() {
  if (locked_) ++unlockCount;
  locked_ = false;
}

void FakeDisplay::ReadPalette(PaletteColor colors[256]) {
  // A palette read needs the surface but no lock.
  if (!surface_) throw std::logic_error("palette without a surface");
  ++paletteReads;
  std::memcpy(colors, hasSurfacePalette_ ? surfacePalette_ : systemPalette_, sizeof(PaletteColor) * 256);
}

void FakeDisplay::Release() {
  ++releaseCount;
  locked_ = false;
  surface_ = false;
  interface_ = false;
  created_ = false;
}

}  // namespace qv::testing
