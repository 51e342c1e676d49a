// Shared set-up of the controls' tests: the imaging core for the bitmap
// static, a host window whose object receives reflected messages, bitmap
// resources made in memory, and pictures of windows read with PrintWindow.
#pragma once

#include <gtest/gtest.h>
#include <afxwin.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "desktop/ui/controls/png_resource.h"
#include "zr_dib_surface.h"

namespace controls_test {

class HostApp : public CWinApp, public IZR_CodecHostOwner {
 public:
  CCodec_ModuleHost* GetCodecModuleHost() const override { return host; }
  CCodec_ModuleHost* host = nullptr;
};

// A top-level window of its own class (face-coloured background) with an
// object attached, so that its children's notifications are reflected.
class HostWindow : public CWnd {
 public:
  bool Make(int width, int height) {
    static const ATOM atom = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"ZrControlsTestHost";
      wc.hbrBackground = (HBRUSH)(ULONG_PTR)(COLOR_BTNFACE + 1);
      return RegisterClassW(&wc);
    }();
    (void)atom;
    RECT r{0, 0, width, height};
    if (!CreateEx(0, u"ZrControlsTestHost", u"host", WS_POPUP | WS_VISIBLE, r, nullptr, 0))
      return false;
    return true;
  }
  // A child of a system class.
  HWND Child(const char16_t* klass, const char16_t* text, DWORD style, int x, int y, int w, int h,
             int id) {
    return CreateWindowExW(0, klass, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, m_hWnd,
                           (HMENU)(INT_PTR)id, nullptr, nullptr);
  }
};

// The client pixels of a window (0x00RRGGBB, top row first).
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[(size_t)y * w + x] & 0xFFFFFF; }
};

inline Picture Print(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  ZRTestDibSurface s(r.right, r.bottom, 0x123456);
  PrintWindow(h, s.dc, 0);
  Picture p;
  p.w = s.w;
  p.h = s.h;
  p.px.assign(s.px, s.px + (size_t)s.w * s.h);
  return p;
}

// A bottom-up 24-bpp bitmap resource (BITMAPINFOHEADER and rows) filled by
// `colour(x, y)` (0x00RRGGBB).
template <typename F>
std::vector<uint8_t> Bitmap24(int w, int h, F colour) {
  const size_t pitch = ((size_t)w * 3 + 3) & ~(size_t)3;
  std::vector<uint8_t> data(sizeof(BITMAPINFOHEADER) + pitch * h, 0);
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  memcpy(data.data(), &bih, sizeof bih);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      uint8_t* p = data.data() + sizeof bih + (size_t)(h - 1 - y) * pitch + 3 * x;
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
    }
  return data;
}

inline void AddBitmap(int id, const std::vector<uint8_t>& data) {
  ASSERT_TRUE(ZRPlatform_AddResource(nullptr, RT_BITMAP, MAKEINTRESOURCEW(id), data.data(),
                                     (DWORD)data.size()));
}

// Runs the thread's messages (posted input, paints) until none is left.
inline void Pump() {
  MSG msg;
  for (int i = 0; i < 10000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (AfxPreTranslateMessage(&msg)) continue;
    DispatchMessageW(&msg);
  }
}

}  // namespace controls_test
