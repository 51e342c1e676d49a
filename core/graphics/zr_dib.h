// Device-independent bitmaps: the read interface every bitmap source offers
// (CZR_DIBSource), the in-memory bitmap the whole imaging core passes around
// (CZR_DIBitmap), and a holder that reaches the pixels of any source
// (CZR_MemoryBitmapRef).
//
// Format codes are the bits per pixel ORed with the flag byte shifted left by
// 8 (0x1 coverage mask, 0x2 alpha, 0x4 CMYK). Rows are stored top row first,
// 4-byte aligned unless the creator gives a pitch. 1-bpp rows keep the
// leftmost pixel in the most significant bit; 24-bpp pixels are B, G, R;
// 32-bpp RGB and ARGB pixels are the little-endian value 0xAARRGGBB; 32-bpp
// CMYK pixels are the bytes C, M, Y, K. The alpha of every alpha format except
// 0x220 lives in a separate 0x108 mask bitmap owned by the bitmap.
#pragma once

#include <cstdint>

#include "core/foundation/zr_geometry.h"
#include "core/foundation/zr_memory.h"

class IZR_Pause;
class CCodec_IccTransform;
class CZR_ClipRegion;
class CZR_DIBitmap;

// Flag byte of a format (the bitmap's alpha flag).
enum : int {
  ZR_DIB_FLAG_MASK = 0x1,
  ZR_DIB_FLAG_ALPHA = 0x2,
  ZR_DIB_FLAG_CMYK = 0x4,
};

// The formats that exist.
enum ZR_DIBFormat : uint32_t {
  ZR_DIB_INVALID = 0,
  ZR_DIB_1BPP_RGB = 0x001,
  ZR_DIB_8BPP_RGB = 0x008,
  ZR_DIB_RGB = 0x018,
  ZR_DIB_RGB32 = 0x020,
  ZR_DIB_1BPP_MASK = 0x101,
  ZR_DIB_8BPP_MASK = 0x108,
  ZR_DIB_8BPP_RGBA = 0x208,
  ZR_DIB_RGBA = 0x218,
  ZR_DIB_ARGB = 0x220,
  ZR_DIB_1BPP_CMYK = 0x401,
  ZR_DIB_8BPP_CMYK = 0x408,
  ZR_DIB_8BPP_CMYKA = 0x608,
  ZR_DIB_CMYK = 0x420,
  ZR_DIB_CMYKA = 0x620,
};

// Channel numbers of the channel copy operations.
enum : int {
  ZR_DIB_CHANNEL_RED = 1,
  ZR_DIB_CHANNEL_GREEN = 2,
  ZR_DIB_CHANNEL_BLUE = 3,
  ZR_DIB_CHANNEL_CYAN = 4,
  ZR_DIB_CHANNEL_MAGENTA = 5,
  ZR_DIB_CHANNEL_YELLOW = 6,
  ZR_DIB_CHANNEL_BLACK = 7,
  ZR_DIB_CHANNEL_ALPHA = 8,
};

// True for the fourteen format codes above.
bool ZR_IsValidDIBFormat(uint32_t format);
// Byte offset of a channel inside a 24- or 32-bpp pixel (0 for channel 0 and
// for numbers outside 0..8).
int ZR_DIBChannelOffset(int channel);

// The four bytes of 0xAARRGGBB.
void ZR_SplitArgb(uint32_t argb, int& a, int& r, int& g, int& b);
// alpha = argb >> 24; colorref = 0x00BBGGRR of the same colour.
void ZR_ArgbToColorref(uint32_t argb, int& alpha, uint32_t& colorref);

class CZR_DIBSource : public CZR_Object {
 public:
  // Frees the palette unless it is external and deletes the alpha mask.
  virtual ~CZR_DIBSource();

  virtual uint8_t* GetBuffer() const;
  // The row's first byte (null outside the bitmap or without pixels).
  virtual uint8_t* ScanlineAt(int line) const = 0;
  // Makes a row available to ScanlineAt; nonzero when it stopped for pause.
  virtual int SeekRow(int line, IZR_Pause* pause) const;
  // Nearest-neighbour resampling of row `line` into dest: output pixel i
  // (0 <= i < clipWidth) takes source column (clipLeft + i) * width /
  // destWidth, mirrored when flipX; output pixels are destBpp / 8 bytes apart.
  virtual void SampleRow(int line, uint8_t* dest, int destBpp, int destWidth, bool flipX,
                         int clipLeft, int clipWidth) const = 0;
  virtual void Reserved5(void* arg1, void* arg2);
  virtual int GetTag() const;
  virtual int IsMemoryBitmap() const;
  virtual int Reserved8(void* arg1, void* arg2);
  virtual int Reserved9(void* arg1);

  int GetWidth() const { return m_Width; }
  int GetHeight() const { return m_Height; }
  int GetBPP() const { return m_Bpp; }
  int GetPitch() const { return m_Pitch; }
  uint32_t* GetPalette() const { return m_pPalette; }
  int GetAlphaFlag() const { return m_AlphaFlag; }
  uint32_t GetFormat() const { return static_cast<uint32_t>(m_AlphaFlag * 256 + m_Bpp); }
  bool IsMaskFormat() const { return m_AlphaFlag == ZR_DIB_FLAG_MASK; }
  bool HasAlpha() const { return (m_AlphaFlag & ZR_DIB_FLAG_ALPHA) != 0; }
  bool IsCmyk() const { return (m_AlphaFlag & ZR_DIB_FLAG_CMYK) != 0; }
  CZR_DIBitmap* AlphaMaskBitmap() const { return m_pAlphaMask; }

  // 0 for mask formats, 2 for 1 bpp, 256 for 8 bpp, else 0.
  int GetPaletteSize() const;
  // Builds the default palette (black/white or grey ramp; inverted for CMYK)
  // when there is none and the format has one.
  void EnsurePalette();
  void SetPaletteColour(int index, uint32_t colour);
  // The entry, or the default colour without a palette; 0 out of range.
  uint32_t PaletteColourAt(int index) const;
  // Index of a colour: the first equal entry of a palette (-1 when absent);
  // without a palette the index the default palette would give.
  int PaletteIndexOf(uint32_t colour) const;
  // Copies min(count, 2^bpp) entries into the palette (allocating an own one
  // when there is none); null entries or a deeper format drop the palette.
  void AssignPalette(const uint32_t* entries, int count);

  // Creates an opaque 0x108 mask of the bitmap's size (true when one exists).
  bool AllocAlphaMask();
  // Replaces the content of the own alpha mask from an 8-bpp mask source
  // (null: opaque), restricted to clip; the region must match this bitmap's
  // size.
  bool ImportAlphaMask(const CZR_DIBSource* mask, const ZR_IntRect* clip);

  // New bitmaps (null on failure or an empty clip).
  CZR_DIBitmap* Clone(const ZR_IntRect* clip = nullptr) const;
  CZR_DIBitmap* ExtractAlpha(const ZR_IntRect* clip = nullptr) const;
  CZR_DIBitmap* Mirror(bool flipX, bool flipY) const;
  // Conversion, resampling and transposition into a new bitmap, built by the
  // conversion, stretch and transform modules.
  CZR_DIBitmap* CopyAsFormat(uint32_t format, const ZR_IntRect* clip = nullptr,
                             CCodec_IccTransform* transform = nullptr) const;
  CZR_DIBitmap* StretchCopy(int destWidth, int destHeight, int flags,
                            const ZR_IntRect* clip = nullptr) const;
  CZR_DIBitmap* Transpose(bool flipX, bool flipY, const ZR_IntRect* clip = nullptr) const;

  // Clips a copy rectangle to this bitmap, to a source of srcWidth x
  // srcHeight and to the clip region's box; a width or height of 0 on return
  // means nothing is left to copy.
  void ClipTransferRect(int& destLeft, int& destTop, int& width, int& height, int srcWidth,
                        int srcHeight, int& srcLeft, int& srcTop,
                        const CZR_ClipRegion* clip) const;

 protected:
  CZR_DIBSource() = default;
  CZR_DIBSource(const CZR_DIBSource&) = delete;
  CZR_DIBSource& operator=(const CZR_DIBSource&) = delete;

  // Frees an own palette and forgets an external one.
  void ReleasePalette();

  CZR_DIBitmap* m_pAlphaMask = nullptr;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_Bpp = 0;
  int32_t m_AlphaFlag = 0;
  int32_t m_Pitch = 0;
  uint32_t* m_pPalette = nullptr;
  int32_t m_bExtPalette = 0;
};

class CZR_DIBitmap : public CZR_DIBSource {
 public:
  CZR_DIBitmap() = default;
  ~CZR_DIBitmap() override;

  // width x height pixels of a format. Without an external buffer a zeroed
  // buffer of height * pitch + 4 bytes is allocated (quietly at or above the
  // graphics module's threshold). pitch 0 is the default 4-byte-aligned
  // pitch. External buffers and palettes are never freed by the bitmap.
  bool Create(int width, int height, uint32_t format, uint8_t* externalBuffer = nullptr,
              int pitch = 0, uint32_t* externalPalette = nullptr, int tag = 0);

  uint8_t* GetBuffer() const override;
  uint8_t* ScanlineAt(int line) const override;
  int SeekRow(int line, IZR_Pause* pause) const override;
  void SampleRow(int line, uint8_t* dest, int destBpp, int destWidth, bool flipX, int clipLeft,
                 int clipWidth) const override;
  void Reserved5(void* arg1, void* arg2) override;
  int GetTag() const override;
  int IsMemoryBitmap() const override;
  int Reserved8(void* arg1, void* arg2) override;
  int Reserved9(void* arg1) override;

  // Fills every pixel with one colour (ARGB, or CMYK 0xCCMMYYKK for CMYK
  // formats); the separate alpha mask is not touched.
  void Clear(uint32_t colour);
  // Copies a rectangle of source (clipped to both bitmaps) to (destLeft,
  // destTop); other formats and colour transforms go through the pixel
  // converter.
  bool CopyPixelsFrom(int destLeft, int destTop, int width, int height,
                      const CZR_DIBSource* source, int srcLeft, int srcTop,
                      CCodec_IccTransform* transform = nullptr);
  // One channel of source into one channel of this bitmap, converting either
  // side as needed.
  bool CopyChannel(int destChannel, const CZR_DIBSource* source, int srcChannel);
  // Sets one channel of every pixel to value.
  bool FillChannel(int destChannel, int value);
  // Changes this bitmap's format in place (conversion module).
  bool ConvertInPlace(uint32_t format, CCodec_IccTransform* transform = nullptr);
  // Compositing onto this bitmap (compositing module); 1 done, 0 refused.
  int BlendBitmap(int destLeft, int destTop, int width, int height,
                  const CZR_DIBSource* source, int srcLeft, int srcTop, int blendType,
                  const CZR_ClipRegion* clip, int rgbByteOrder,
                  CCodec_IccTransform* transform);
  int BlendMask(int destLeft, int destTop, int width, int height, const CZR_DIBSource* mask,
                uint32_t colour, int srcLeft, int srcTop, int blendType,
                const CZR_ClipRegion* clip, int rgbByteOrder, int alphaFlag,
                CCodec_IccTransform* transform);

  // Hands the alpha mask over to the caller (the bitmap keeps none).
  CZR_DIBitmap* DetachAlphaMask();

 private:
  friend class CZR_DIBSource;

  // Create's work; clear says whether an own buffer is zeroed.
  bool Allocate(int width, int height, uint32_t format, uint8_t* externalBuffer, int pitch,
                uint32_t* externalPalette, int tag, bool clear);
  // Create with an own buffer whose rows (padding included) the caller
  // writes whole before anyone reads them; only the slack is zeroed.
  bool CreateForOverwrite(int width, int height, uint32_t format);
  // Frees an own buffer and the mask; width, height and pitch become 0.
  void ReleaseStorage();

  uint8_t* m_pBuffer = nullptr;
  int32_t m_bExtBuffer = 0;
  int32_t m_Tag = 0;
};

// Holds a CZR_DIBitmap over the pixels of any source: the source's own buffer
// when it has one, else a clone. The holder deletes its bitmap.
class CZR_MemoryBitmapRef {
 public:
  explicit CZR_MemoryBitmapRef(const CZR_DIBSource* source);
  ~CZR_MemoryBitmapRef();
  CZR_MemoryBitmapRef(const CZR_MemoryBitmapRef&) = delete;
  CZR_MemoryBitmapRef& operator=(const CZR_MemoryBitmapRef&) = delete;

  // Null when the source could not be reached.
  CZR_DIBitmap* GetBitmap() const { return m_pBitmap; }
  CZR_DIBitmap* operator->() const { return m_pBitmap; }
  explicit operator bool() const { return m_pBitmap != nullptr; }

 private:
  CZR_DIBitmap* m_pBitmap = nullptr;
};
