/*
 * Turns an opened PNG decoder into a new bitmap of grey, BGR or BGRA rows, or returns null with
 * the reason in error. Transforms are requested by the file's colour type and applied, then the
 * colour type is read again to choose the bitmap's format. Rows are decoded pass by pass straight
 * into the bitmap.
 */
#include "core/codecs/codec_png_bitmap.h"

#include <memory>

#include "core/codecs/codec_host.h"
#include "core/graphics/zr_dib.h"

CZR_DIBitmap* ZR_ReadPngBitmap(ICodec_PngModule* module, ICodec_PngDecoder* decoder,
                               std::string* error) {
  auto fail = [error](const std::string& why) -> CZR_DIBitmap* {
    if (error) *error = why;
    return nullptr;
  };
  auto module_error = [&]() -> CZR_DIBitmap* {
    const char* text = module ? module->GetLastErrorText() : nullptr;
    return fail(text && *text ? text : "PNG decoding failed");
  };
  if (!decoder) return module_error();
  decoder->SetStrip16();
  switch (decoder->GetColourType()) {
    case 0:
      decoder->SetExpandGray();
      break;
    case 2:
    case 3:
      decoder->SetPaletteToRgb();
      decoder->SetBgrOrder();
      break;
    case 4:
    case 6:
      decoder->SetExpandGray();
      decoder->SetExpandToRgb();
      decoder->SetBgrOrder();
      break;
    default:
      return fail("Unsupported PNG colour type");
  }
  decoder->SetGamma(2.2);
  const int passes = decoder->GetPassCount();
  if (!decoder->ApplyTransforms()) return module_error();
  uint32_t format;
  // Type 4 has no format here: SetExpandToRgb must have turned grey with alpha into 6.
  switch (decoder->GetColourType()) {
    case 0: format = ZR_DIB_8BPP_RGB; break;
    case 2: format = ZR_DIB_RGB; break;
    case 6: format = ZR_DIB_ARGB; break;
    default: return fail("Unsupported PNG colour type after the transforms");
  }
  std::unique_ptr<CZR_DIBitmap> bitmap(new CZR_DIBitmap);  // null when memory runs out
  if (!bitmap || !bitmap->Create(decoder->GetWidth(), decoder->GetHeight(), format))
    return fail("Not Enough Memory");
  // The bytes the decoder writes a row must fit the bitmap's row.
  if (decoder->GetRowBytes() > bitmap->GetPitch()) return fail("Unexpected row size");
  bitmap->Clear(0xFFFFFFFF);
  // An interlaced image takes several passes over the same rows, each adding to what the earlier
  // ones left, so the bitmap is cleared once, before the first.
  for (int pass = 0; pass < passes; ++pass)
    for (int row = 0; row < bitmap->GetHeight(); ++row)
      if (!decoder->ReadScanline(pass, row, bitmap->ScanlineAt(row))) return module_error();
  return bitmap.release();
}
