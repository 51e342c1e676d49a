// PNG decoding through the module: the sequential decoder with the desktop
// control's requests, and the progressive decoder fed in small chunks.
// Images over a million pixels are skipped to keep each run short.
#include <cstdint>
#include <vector>

#include "core/codecs/codec_png.h"
#include "tests/core/codecs/png_desktop_requests.h"

namespace {

int OnHeader(void* client, int width, int height, int, int, int* type, double* gamma) {
  if (int64_t(width) * height > (1 << 20)) return 0;
  static_cast<std::vector<uint8_t>*>(client)->assign(1, 0);
  *type = 6;
  *gamma = 2.2;
  return 1;
}

int OnRow(void* client, int, uint8_t** buffer) {
  // Rows are combined into nothing: the decoder's own work is what is fuzzed.
  *buffer = nullptr;
  return !static_cast<std::vector<uint8_t>*>(client)->empty();
}

void OnDone(void*, int, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CCodec_PngModule* module = new CCodec_PngModule;
  ICodec_PngDecoder* d = module->CreateDecoderFromMemory(data, uint32_t(size), nullptr);
  if (d) {
    png_test::RequestDesktopTransforms(d);
    const int passes = d->GetPassCount();
    if (d->ApplyTransforms() && int64_t(d->GetWidth()) * d->GetHeight() <= (1 << 20)) {
      std::vector<uint8_t> row(size_t(d->GetRowBytes()) + 16);
      for (int p = 0; p < passes; ++p)
        for (int y = 0; y < d->GetHeight(); ++y)
          if (!d->ReadScanline(p, y, row.data())) p = passes, y = d->GetHeight();
    }
    delete d;
  }
  std::vector<uint8_t> rows;
  module->SetProgressiveCallbacks(OnHeader, OnRow, OnDone);
  if (CCodec_PngProgressiveContext* ctx = module->StartProgressive(&rows)) {
    for (size_t i = 0; i < size; i += 64)
      if (!module->FeedInput(ctx, data + i, uint32_t(size - i < 64 ? size - i : 64), nullptr)) break;
    module->FinishProgressive(ctx);
  }
  return 0;
}
