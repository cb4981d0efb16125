// The display surface through DirectDraw: ddraw.dll is loaded on the first capture and kept, and
// so are the display object (with its cooperative level) and the primary surface once they have
// been made: making a DirectDraw object costs about 200 ms under wine and its release another 30,
// in every capture, and neither depends on anything a later capture changes. Each capture still
// locks and unlocks the surface itself. A surface that has been lost (the display mode changed)
// is restored, or made again with its object, and the objects are given back only when a step
// fails. The window checks use user32 directly.
//
// The first object is made ahead on a worker thread (PrepareAhead, asked for when the game first
// calls the client), with the interface the capture speaks, so that no capture makes it inside the
// game's frame; while the worker works, and in the one call after it that sets the object's
// cooperation (StillPreparing), start-up leaves its capture out and the screenshot tasks wait to
// begin one, so that the cooperation and the capture's lock fall in different frames; a capture
// that asks anyway waits for the worker. The cooperation, the surface and everything after stay
// on the game's thread.
#include "platform/win32/win32_display.h"

// clang-format off
#include <windows.h>
#include <ddraw.h>
// clang-format on

#include <cstring>

#undef LoadLibrary
#undef ReplaceFile

namespace qv {

namespace {

using DirectDrawCreateFn = HRESULT(WINAPI*)(GUID*, LPDIRECTDRAW*, IUnknown*);

// IID_IDirectDraw4, held here so that no import library of DirectDraw is needed.
constexpr GUID kDirectDraw4Interface = {0x9c59509a, 0x39bd, 0x11d1, {0x8c, 0x4a, 0x00, 0xc0, 0x4f, 0xd9, 0x30, 0xc5}};

// The surface description the lock fills: version 2, 124 bytes on this target.
static_assert(sizeof(DDSURFACEDESC2) == 124, "surface description of version 2");
static_assert(sizeof(WINDOWPLACEMENT) == 44, "window placement record");

class DirectDrawDisplay final : public DisplaySurface {
 public:
  bool ForegroundIsOurs() override {
    HWND window = GetForegroundWindow();
    if (window == nullptr) return false;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process == GetCurrentProcessId();
  }

  bool ForegroundPlacement(WindowPlacement* placement) override {
    *placement = WindowPlacement();
    HWND window = GetForegroundWindow();
    if (window == nullptr) return false;
    WINDOWPLACEMENT wp;
    std::memset(&wp, 0, sizeof(wp));
    wp.length = sizeof(wp);
    if (!GetWindowPlacement(window, &wp)) return false;
    placement->showState = wp.showCmd;
    placement->left = wp.rcNormalPosition.left;
    placement->top = wp.rcNormalPosition.top;
    placement->right = wp.rcNormalPosition.right;
    placement->bottom = wp.rcNormalPosition.bottom;
    return true;
  }

  void PrepareAhead() override {
    if (aheadDone_ != nullptr || display_ != nullptr || first_ != nullptr) return;
    // The worker holds a reference to this library of its own, so that the game unloading the
    // client while the worker runs leaves its code in place; it gives it back as it ends.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&MakeAhead), &self)) {
      return;
    }
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) {
      FreeLibrary(self);
      return;
    }
    aheadDone_ = done;
    aheadLibrary_ = self;
    HANDLE thread = CreateThread(nullptr, 0, &MakeAhead, this, 0, nullptr);
    if (thread == nullptr) {
      CloseHandle(done);
      aheadDone_ = nullptr;
      aheadLibrary_ = nullptr;
      FreeLibrary(self);
      return;
    }
    CloseHandle(thread);
  }

  // While the worker works: true. The call after it has signalled takes its object over and sets
  // the object's cooperation here, on the thread that reads the surface (wine ties the object's
  // drawing to the thread that sets it, and a lock on another thread then sets up its own at some
  // 20 ms), and still answers true, so that the capture's own steps come in a later frame.
  bool StillPreparing() override {
    if (aheadDone_ == nullptr) return false;
    if (WaitForSingleObject(aheadDone_, 0) == WAIT_TIMEOUT) return true;
    TakeAhead();
    if (display_ != nullptr) SetCooperativeLevel();
    return true;
  }

  bool CreateDisplay() override {
    UnlockSurface();
    if (display_ != nullptr) return true;  // kept from an earlier capture
    if (aheadDone_ != nullptr) {
      // The worker's object, once it is made; made here as before when the worker could not.
      WaitForSingleObject(aheadDone_, INFINITE);
      TakeAhead();
      if (display_ != nullptr) return true;
    }
    DirectDrawCreateFn create = CreateFunction();
    if (create == nullptr) return false;
    LPDIRECTDRAW first = nullptr;
    if (FAILED(create(nullptr, &first, nullptr)) || first == nullptr) return false;
    first_ = first;
    return true;
  }

  // The first object has done its work once the version-4 interface is had (or not).
  bool QueryDisplayInterface() override {
    if (display_ != nullptr && first_ == nullptr) return true;
    if (first_ == nullptr) return false;
    void* display = nullptr;
    const HRESULT result = first_->QueryInterface(kDirectDraw4Interface, &display);
    first_->Release();
    first_ = nullptr;
    if (FAILED(result) || display == nullptr) return false;
    display_ = static_cast<LPDIRECTDRAW4>(display);
    return true;
  }

  bool SetCooperativeLevel() override {
    if (display_ == nullptr) return false;
    if (cooperating_) return true;
    cooperating_ = SUCCEEDED(display_->SetCooperativeLevel(nullptr, DDSCL_NORMAL));
    if (!cooperating_) GiveBack();
    return cooperating_;
  }

  bool CreatePrimarySurface() override {
    if (display_ == nullptr) return false;
    if (surface_ != nullptr) return true;
    DDSURFACEDESC2 description;
    std::memset(&description, 0, sizeof(description));
    description.dwSize = sizeof(description);
    description.dwFlags = DDSD_CAPS;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    LPDIRECTDRAWSURFACE4 surface = nullptr;
    if (FAILED(display_->CreateSurface(&description, &surface, nullptr)) || surface == nullptr) {
      GiveBack();
      return false;
    }
    surface_ = surface;
    return true;
  }

  // Locks only the part of the area that lies on the surface (wine reads back what is locked:
  // the whole screen costs 10 ms and more, a game window's part of it a fraction of that), and
  // for reading only: the capture writes nothing, and a lock that may write makes wine put the
  // locked part back on the screen at the unlock (up to 25 ms at 16 bits per pixel).
  bool LockSurface(const SurfaceArea* area, SurfaceView* view) override {
    *view = SurfaceView();
    if (surface_ == nullptr) return false;
    RECT part = {0, 0, 0, 0};
    bool whole = true;
    if (area != nullptr) {
      DDSURFACEDESC2 size;
      std::memset(&size, 0, sizeof(size));
      size.dwSize = sizeof(size);
      if (SUCCEEDED(surface_->GetSurfaceDesc(&size))) {
        const std::int64_t left = area->left > 0 ? area->left : 0;
        const std::int64_t top = area->top > 0 ? area->top : 0;
        const std::int64_t right = area->right < size.dwWidth ? area->right : size.dwWidth;
        const std::int64_t bottom = area->bottom < size.dwHeight ? area->bottom : size.dwHeight;
        if (left < right && top < bottom) {
          part = {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
          whole = false;
        }
      }
    }
    DDSURFACEDESC2 description;
    std::memset(&description, 0, sizeof(description));
    description.dwSize = sizeof(description);
    HRESULT result = surface_->Lock(whole ? nullptr : &part, &description, DDLOCK_WAIT | DDLOCK_READONLY, nullptr);
    if (result == DDERR_SURFACELOST && SUCCEEDED(surface_->Restore())) {
      result = surface_->Lock(whole ? nullptr : &part, &description, DDLOCK_WAIT | DDLOCK_READONLY, nullptr);
    }
    if (FAILED(result)) {
      // Made again, object and all, by the next capture.
      GiveBack();
      return false;
    }
    locked_ = true;
    lockedWhole_ = whole;
    lockedPart_ = part;
    if (description.lpSurface == nullptr) return false;
    view->address = static_cast<const std::uint8_t*>(description.lpSurface);
    view->pitch = description.lPitch;
    if (whole) {
      view->width = description.dwWidth;
      view->height = description.dwHeight;
    } else {
      view->width = static_cast<std::uint32_t>(part.right - part.left);
      view->height = static_cast<std::uint32_t>(part.bottom - part.top);
      view->left = static_cast<std::uint32_t>(part.left);
      view->top = static_cast<std::uint32_t>(part.top);
    }
    const DDPIXELFORMAT& format = description.ddpfPixelFormat;
    view->bitsPerPixel = format.dwRGBBitCount;
    // A 16-bit surface whose green takes five bits is the 5-5-5 layout: say so, so that its
    // colours are read as such and not as 5-6-5.
    if (format.dwRGBBitCount == 16 && (format.dwFlags & DDPF_RGB) != 0 && format.dwGBitMask == 0x03E0) {
      view->bitsPerPixel = 15;
    }
    return true;
  }

  void UnlockSurface() override {
    if (surface_ != nullptr && locked_) surface_->Unlock(lockedWhole_ ? nullptr : &lockedPart_);
    locked_ = false;
  }

  void ReadPalette(PaletteColor colors[256]) override {
    PALETTEENTRY entries[256];
    std::memset(entries, 0, sizeof(entries));
    LPDIRECTDRAWPALETTE palette = nullptr;
    if (surface_ != nullptr && SUCCEEDED(surface_->GetPalette(&palette)) && palette != nullptr) {
      palette->GetEntries(0, 0, 256, entries);
      palette->Release();
    } else {
      HDC screen = GetDC(nullptr);
      if (screen != nullptr) {
        GetSystemPaletteEntries(screen, 0, 256, entries);
        ReleaseDC(nullptr, screen);
      }
    }
    for (int i = 0; i < 256; ++i) {
      colors[i].red = entries[i].peRed;
      colors[i].green = entries[i].peGreen;
      colors[i].blue = entries[i].peBlue;
    }
  }

  // The end of one capture: the surface is unlocked; the objects are kept for the next one.
  void Release() override {
    UnlockSurface();
    if (first_ != nullptr) first_->Release();
    first_ = nullptr;
  }

 private:
  // The worker's interface, once it has signalled, as the display's (none when it made none).
  void TakeAhead() {
    CloseHandle(aheadDone_);
    aheadDone_ = nullptr;
    if (aheadDisplay_ != nullptr && display_ == nullptr) {
      display_ = aheadDisplay_;
      cooperating_ = false;
    } else if (aheadDisplay_ != nullptr) {
      aheadDisplay_->Release();
    }
    aheadDisplay_ = nullptr;
  }

  void GiveBack() {
    UnlockSurface();
    if (surface_ != nullptr) surface_->Release();
    surface_ = nullptr;
    if (display_ != nullptr) display_->Release();
    display_ = nullptr;
    cooperating_ = false;
  }

  // The worker: loads DirectDraw itself (the game's thread's CreateFunction is not shared with it),
  // makes the object, asks it for the interface the capture speaks, signals, and ends, giving
  // back its reference to this library. Nothing but the event and aheadDisplay_ is touched, and the
  // game's thread reads aheadDisplay_ only after the event (which orders the write before the
  // read). A step that fails leaves nothing made: the capture then makes its own as before.
  static DWORD WINAPI MakeAhead(void* argument) {
    auto* display = static_cast<DirectDrawDisplay*>(argument);
    HMODULE self = display->aheadLibrary_;
    HANDLE done = display->aheadDone_;
    LPDIRECTDRAW4 made = nullptr;
    HMODULE library = LoadLibraryA("ddraw.dll");
    if (library != nullptr) {
      const auto create =
          reinterpret_cast<DirectDrawCreateFn>(reinterpret_cast<void*>(GetProcAddress(library, "DirectDrawCreate")));
      LPDIRECTDRAW first = nullptr;
      if (create != nullptr && SUCCEEDED(create(nullptr, &first, nullptr)) && first != nullptr) {
        void* asked = nullptr;
        if (SUCCEEDED(first->QueryInterface(kDirectDraw4Interface, &asked)) && asked != nullptr) {
          made = static_cast<LPDIRECTDRAW4>(asked);
        }
        first->Release();
      }
    }
    display->aheadDisplay_ = made;
    SetEvent(done);
    FreeLibraryAndExitThread(self, 0);
  }

  // DirectDrawCreate from ddraw.dll, loaded once; null where the library or the entry is missing.
  static DirectDrawCreateFn CreateFunction() {
    static const DirectDrawCreateFn create = [] {
      HMODULE library = LoadLibraryA("ddraw.dll");
      if (library == nullptr) return static_cast<DirectDrawCreateFn>(nullptr);
      return reinterpret_cast<DirectDrawCreateFn>(reinterpret_cast<void*>(GetProcAddress(library, "DirectDrawCreate")));
    }();
    return create;
  }

  LPDIRECTDRAW first_ = nullptr;
  // The worker's: its signal (null when none was begun or it has been taken), its interface, and
  // the reference to this library it gives back.
  HANDLE aheadDone_ = nullptr;
  LPDIRECTDRAW4 aheadDisplay_ = nullptr;
  HMODULE aheadLibrary_ = nullptr;
  LPDIRECTDRAW4 display_ = nullptr;
  LPDIRECTDRAWSURFACE4 surface_ = nullptr;
  bool locked_ = false;
  bool cooperating_ = false;
  bool lockedWhole_ = true;
  RECT lockedPart_ = {0, 0, 0, 0};
};

}  // namespace

DisplaySurface& Win32Display() {
  static DirectDrawDisplay display;
  return display;
}

}  // namespace qv
