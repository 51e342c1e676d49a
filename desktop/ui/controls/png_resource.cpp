// The road of a banner through the imaging core: the "PNG" resource's bytes,
// the host's PNG module with the transforms that give 8-bit grey, B G R or
// B G R A bytes, and the rows of every pass read into one bitmap.
#include "desktop/ui/controls/png_resource.h"

#include <afxwin.h>
#include <windows.h>

#include <memory>

#include "core/codecs/codec_host.h"
#include "core/graphics/zr_dib.h"

CCodec_ModuleHost* ZR_AppCodecHost() {
  auto* owner = dynamic_cast<IZR_CodecHostOwner*>(AfxGetApp());
  return owner ? owner->GetCodecModuleHost() : nullptr;
}

namespace {

struct DecoderDeleter {
  void operator()(ICodec_PngDecoder* d) const { delete d; }
};

}  // namespace

CZR_DIBitmap* LoadPngResource(int resourceId) {
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(resourceId), u"PNG");
  if (!info) return nullptr;
  HGLOBAL handle = LoadResource(nullptr, info);
  const void* bytes = handle ? LockResource(handle) : nullptr;
  const DWORD size = SizeofResource(nullptr, info);
  if (!bytes || size == 0) return nullptr;
  CCodec_ModuleHost* host = ZR_AppCodecHost();
  ICodec_PngModule* module = host ? host->GetPngModule() : nullptr;
  if (!module) return nullptr;
  std::unique_ptr<ICodec_PngDecoder, DecoderDeleter> decoder(
      module->CreateDecoderFromMemory(static_cast<const uint8_t*>(bytes), size, nullptr));
  if (!decoder) return nullptr;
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
      return nullptr;
  }
  decoder->SetGamma(2.2);
  const int passes = decoder->GetPassCount();
  if (!decoder->ApplyTransforms()) return nullptr;
  const int width = decoder->GetWidth(), height = decoder->GetHeight();
  uint32_t format;
  switch (decoder->GetColourType()) {
    case 0: format = ZR_DIB_8BPP_RGB; break;
    case 2: format = ZR_DIB_RGB; break;
    case 6: format = ZR_DIB_ARGB; break;
    default: return nullptr;
  }
  std::unique_ptr<CZR_DIBitmap> bitmap(new CZR_DIBitmap);
  if (!bitmap->Create(width, height, format)) return nullptr;
  bitmap->Clear(0xFFFFFFFF);
  // The bytes the decoder writes a row must fit the bitmap's row.
  if (decoder->GetRowBytes() > bitmap->GetPitch()) return nullptr;
  for (int pass = 0; pass < passes; ++pass)
    for (int row = 0; row < height; ++row)
      if (!decoder->ReadScanline(pass, row, bitmap->GetBuffer() + size_t(row) * bitmap->GetPitch()))
        return nullptr;
  return bitmap.release();
}
