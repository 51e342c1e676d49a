// TIFF decoding through the module: every frame's information with the
// attributes and tag store, some tags, the raw strip or tile sizes and data,
// then decoding into 32 bpp and into the bitmap a scanline path takes.
// Frames over 2^16 pixels are not decoded: a bound on fuzzing time, not a
// limit of the module (the shared files among the seeds come cut to their
// first rows).
#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/codecs/codec_startup.h"
#include "core/codecs/codec_tiff.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/zr_dib.h"

namespace {

class Store : public CCodec_ExifTagStore {
 public:
  bool GetTagValue(uint16_t, float&) override { return false; }
};

const uint64_t kMaxPixels = 1u << 16;

ICodec_TiffModule* Module() {
  static CCodec_ModuleHost* host = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return ZR_StartImagingCore();
  }();
  return host ? host->GetTiffModule() : nullptr;
}

void DecodeInto(ICodec_TiffModule* tiff, CCodec_TiffContext* ctx, uint32_t w, uint32_t h,
                uint32_t format) {
  std::unique_ptr<CZR_DIBitmap> bmp(new CZR_DIBitmap);
  if (bmp->Create(int(w), int(h), format)) tiff->Decode(ctx, bmp.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ICodec_TiffModule* tiff = Module();
  if (!tiff) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  IZR_MemoryStream* stream = ZR_CreateMemoryStream(bytes.data(), bytes.size(), false);
  CCodec_TiffContext* ctx = tiff->CreateDecoder(stream);
  if (ctx) {
    int frames = 0;
    tiff->GetFrameCount(ctx, frames);
    for (int f = 0; f < frames && f < 4; ++f) {
      uint32_t w = 0, h = 0, c = 0, bpc = 0;
      CCodec_ImageAttribute attr;
      Store store;
      attr.m_pExifStore = &store;
      if (!tiff->LoadFrameInfo(ctx, f, w, h, c, bpc, &attr)) continue;
      uint32_t value32 = 0;
      uint16_t value16 = 0;
      char* text = nullptr;
      tiff->GetTagValue(ctx, f, 256, &value32);
      tiff->GetTagValue(ctx, f, 259, &value16);
      tiff->GetTagValue(ctx, f, 270, &text);
      int count = 0;
      uint32_t* offsets = nullptr;
      uint32_t* sizes = nullptr;
      tiff->GetRawDataSizes(ctx, f, count, offsets, sizes);
      ZR_MemFree(offsets, 0);
      ZR_MemFree(sizes, 0);
      uint8_t* raw = nullptr;
      uint32_t rawSize = 0;
      tiff->ReadRawFrameData(ctx, f, raw, rawSize);
      ZR_MemFree(raw, 0);
      // Reading the tags and raw data left another directory current.
      if (!tiff->LoadFrameInfo(ctx, f, w, h, c, bpc, nullptr)) continue;
      if (w == 0 || h == 0 || uint64_t(w) * h > kMaxPixels) continue;
      DecodeInto(tiff, ctx, w, h, ZR_DIB_RGB32);
      uint32_t format = ZR_DIB_RGB;
      if (c == 1) format = bpc == 1 ? ZR_DIB_1BPP_RGB : ZR_DIB_8BPP_RGB;
      DecodeInto(tiff, ctx, w, h, format);
    }
    tiff->DestroyDecoder(ctx);
  }
  stream->Release();
  return 0;
}
