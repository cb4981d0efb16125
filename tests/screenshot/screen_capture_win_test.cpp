// The display-surface capture through the real DirectDraw of this machine: a window of ours,
// red on its left half and blue on its right, in front. Skipped where no window can be shown
// (wine without an X display); run the suite under an X server to include it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/client.h"
#include "screenshot/screen_capture.h"
#include "screenshot/screen_image.h"
#include "sim/sim_game.h"

namespace qv {
namespace {

LRESULT CALLBACK PaintHalves(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT all;
  GetClientRect(window, &all);
  RECT left = all, right = all;
  left.right = all.right / 2;
  right.left = all.right / 2;
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &left, red);
  FillRect(dc, &right, blue);
  DeleteObject(red);
  DeleteObject(blue);
  EndPaint(window, &paint);
  return 0;
}

void PumpMessages() {
  for (int i = 0; i < 10; ++i) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(20);
  }
}

TEST(ScreenCaptureWindows, ReadsOurWindowFromThePrimarySurface) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = &PaintHalves;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "qv_capture_test";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(WS_EX_TOPMOST, windowClass.lpszClassName, "", WS_POPUP | WS_VISIBLE, 40, 30, 200, 100,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) GTEST_SKIP() << "no window can be made here";
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  UpdateWindow(window);
  PumpMessages();
  if (GetForegroundWindow() != window) {
    DestroyWindow(window);
    GTEST_SKIP() << "our window cannot come to the front here";
  }

  Client client(SystemPlatform());
  sim::SimGame game;
  ScreenImage* image = NewScreenImage(client.platform);
  ASSERT_NE(image, nullptr);
  char message[kCaptureMessageSize] = "Attempted";
  const int result = CaptureSurface(client, {1000, 1000, 0, 0, 2}, *image, message);
  DestroyWindow(window);
  if (result == 0 && std::string(message) == "Captured Solid DDraw Texture" && image->bitsPerPixel == 0) {
    ReleaseScreenImage(client.platform, image);
    GTEST_SKIP() << "no DirectDraw surface here";
  }
  ASSERT_EQ(result, 1) << message;
  // The normal-position rectangle 40, 30, 240, 130 counts one more column and row.
  EXPECT_EQ(image->windowWidth, 201);
  EXPECT_EQ(image->windowHeight, 101);
  EXPECT_EQ(image->width, 201);
  EXPECT_EQ(image->height, 101);
  EXPECT_EQ(image->sampledWidth, 100);
  EXPECT_EQ(image->sampledHeight, 50);
  // Red or blue, give or take the low bits a 15- or 16-bit display drops.
  auto pixel = [&](int k, int j) {
    const std::uint8_t* p = image->pixels + k * (image->sampledWidth * 3 + 1) + 1 + j * 3;
    return std::string(p[0] >= 240 && p[1] == 0 && p[2] == 0   ? "red"
                       : p[0] == 0 && p[1] == 0 && p[2] >= 240 ? "blue"
                                                               : "other");
  };
  EXPECT_EQ(pixel(0, 0), "red");
  EXPECT_EQ(pixel(25, 40), "red");
  EXPECT_EQ(pixel(25, 60), "blue");
  EXPECT_EQ(pixel(49, 99), "blue");
  ReleaseScreenImage(client.platform, image);
}

// The real platform of this build: this test process has no window, so none of ours is in
// front, and the capture stops there.
TEST(ScreenCaptureRealDisplay, NoWindowOfOursInFront) {
  DWORD owner = 0;
  if (HWND front = GetForegroundWindow()) GetWindowThreadProcessId(front, &owner);
  if (owner == GetCurrentProcessId()) GTEST_SKIP() << "a window of this process is in front";
  Client client(SystemPlatform());
  sim::SimGame game;
  ScreenImage* image = NewScreenImage(client.platform);
  ASSERT_NE(image, nullptr);
  char message[kCaptureMessageSize] = "Attempted";
  EXPECT_EQ(CaptureSurface(client, {64, 48, 50, 50, 1}, *image, message), 0);
  EXPECT_STREQ(message, "Application Not Active");
  ReleaseScreenImage(client.platform, image);
}

}  // namespace
}  // namespace qv
