// Row sinks: producers of pixel rows announce the image, then hand over
// finished rows; the bitmap storer collects them into a new bitmap.
#pragma once

#include <cstdint>

class CZR_DIBitmap;

class IZR_ScanlineComposer {
 public:
  // Row `line` of the announced image; extraAlpha is the row of the separate
  // alpha mask, or null when the producer has none.
  virtual void ComposeScanline(int line, const uint8_t* scanline, const uint8_t* extraAlpha) = 0;
  // Announces the image before the first row; 1 on success, 0 on failure.
  virtual int SetInfo(int width, int height, uint32_t format, const uint32_t* palette) = 0;

 protected:
  ~IZR_ScanlineComposer() = default;
};

class CZR_BitmapStorer : public IZR_ScanlineComposer {
 public:
  CZR_BitmapStorer() = default;
  CZR_BitmapStorer(const CZR_BitmapStorer&) = delete;
  CZR_BitmapStorer& operator=(const CZR_BitmapStorer&) = delete;
  ~CZR_BitmapStorer();

  // The bitmap, now the caller's; null when SetInfo failed or never ran.
  CZR_DIBitmap* Detach();
  CZR_DIBitmap* GetBitmap() const { return m_pBitmap; }

  void ComposeScanline(int line, const uint8_t* scanline, const uint8_t* extraAlpha) override;
  int SetInfo(int width, int height, uint32_t format, const uint32_t* palette) override;

 private:
  CZR_DIBitmap* m_pBitmap = nullptr;
};
