// The image tool's bitmaps and rows: bitmaps over pixel blocks that nobody
// clears before they are written, bitmaps whose rows are decoded as the
// writers read them, and a bitmap's rows as the 8-bit samples the tool
// writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/graphics/zr_dib.h"

// A bitmap over a pixel block of its own: the JBIG2 module's page, handed
// over as it is, or a block for a decoder that writes every pixel of every
// row, which is therefore not cleared first.
class ImgConvBlockBitmap final : public CZR_DIBitmap {
 public:
  ~ImgConvBlockBitmap() override;

  // Takes `block` (freed with ZR_MemFree, also on failure) as width x height
  // pixels of `format`, `pitch` bytes a row. Null when the bitmap cannot be
  // made.
  static CZR_DIBitmap* Adopt(uint8_t* block, int width, int height, int pitch, uint32_t format);
  // A new block of width x height pixels of `format` with the default pitch
  // and 4 bytes of slack. Only the bytes after each row's pixels and the
  // slack are zeroed: the caller writes every pixel before the bitmap is
  // read. Null when the size is refused or memory is short.
  static CZR_DIBitmap* ForOverwrite(int width, int height, uint32_t format);

 private:
  ImgConvBlockBitmap() = default;

  uint8_t* m_pBlock = nullptr;
};

// A bitmap with no pixel block: its rows are made one at a time as a writer
// reads them, top to bottom (straight from a module's decoder), each valid
// until the next is read. ScanlineAt gives a row in the bitmap's format,
// PamRow the same row as the PAM samples ImgConvRows gives; either is null
// for a row that cannot be made, with the reason in Error(). A row read out
// of order is made all the same, at the cost the decoder's rewinding has.
class ImgConvDecodedRows : public CZR_DIBSource {
 public:
  virtual const uint8_t* PamRow(int line) const = 0;
  // Why a row could not be made; empty while every row asked for was.
  const std::string& Error() const { return m_Error; }
  // Row `line` sampled as a bitmap of the same format samples its own rows.
  void SampleRow(int line, uint8_t* dest, int destBpp, int destWidth, bool flipX, int clipLeft,
                 int clipWidth) const override;

 protected:
  // Why rows fail from now on (a message that memory cannot hold stays
  // unsaid: the row is null all the same).
  void Fail(const char* reason) const;

  mutable std::string m_Error;
};

// Why the rows of `bitmap` could not be read: the reason of decoded rows
// that failed, else empty.
const std::string& ImgConv_RowsError(const CZR_DIBSource& bitmap);

// A bitmap's rows as PAM samples: 1 or 3 colour samples (grey when the
// bitmap has no colour: no palette, a grey palette or a mask), then alpha
// when the bitmap has an alpha channel. The palette (or the mask's levels)
// is looked up once into tables; each row is then converted from its
// scanline without a call per pixel; decoded rows are taken as their
// PamRow gives them. CMYK bitmaps are not converted.
class ImgConvRows {
 public:
  explicit ImgConvRows(const CZR_DIBSource& bitmap);

  bool Grey() const { return m_bGrey; }
  bool Alpha() const { return m_bAlpha; }
  // Samples per pixel.
  int Depth() const { return m_nDepth; }
  // Row y (0 <= y < height) into out: width * Depth() bytes. False when
  // the row cannot be had (ImgConv_RowsError says why).
  bool Convert(int y, uint8_t* out) const;

 private:
  template <int Channels>
  void ConvertIndexed(const uint8_t* row, const uint8_t* alpha, uint8_t* out) const;
  template <int Channels>
  void ConvertBits(const uint8_t* row, uint8_t* out) const;

  const CZR_DIBSource& m_Bitmap;
  const ImgConvDecodedRows* m_pDecoded = nullptr;  // the bitmap, when its rows are decoded
  bool m_bGrey = false;
  bool m_bAlpha = false;
  int m_nDepth = 0;
  // 1 and 8 bpp: R, G, B of every index.
  uint8_t m_Colours[256][3] = {};
  // 1 bpp: the colour samples of the eight pixels of every byte value.
  std::vector<uint8_t> m_ByteSamples;
};
