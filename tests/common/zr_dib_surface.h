// A memory DC over a top-down 32-bpp DIB section filled with one colour, for
// tests that look at the pixels drawing calls leave behind.
#pragma once

#include <windows.h>

#include <cstdint>

struct ZRTestDibSurface {
  HDC dc;
  HBITMAP bmp;
  uint32_t* px = nullptr;
  int w, h;
  ZRTestDibSurface(int width, int height, uint32_t rgb = 0) : w(width), h(height) {
    const BITMAPINFO bmi = Info();
    dc = CreateCompatibleDC(nullptr);
    void* p = nullptr;
    bmp = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &p, nullptr, 0);
    px = static_cast<uint32_t*>(p);
    SelectObject(dc, bmp);
    for (int i = 0; i < w * h; ++i) px[i] = rgb;
  }
  ~ZRTestDibSurface() {
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  // The header of the pixels, for the calls that take a DIB.
  BITMAPINFO Info() const {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    return bmi;
  }
  // The pixels whose colour (0xRRGGBB) is not rgb.
  int CountNot(uint32_t rgb) const {
    int n = 0;
    for (int i = 0; i < w * h; ++i) n += (px[i] & 0xFFFFFF) != rgb;
    return n;
  }
  ZRTestDibSurface(const ZRTestDibSurface&) = delete;
  ZRTestDibSurface& operator=(const ZRTestDibSurface&) = delete;
};
