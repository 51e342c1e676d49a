// JPEG decoding through the module: the header reader with the ICC profile
// and the attributes, the scanline decoder at a scale the first byte picks,
// and the push decoder fed in chunks whose size that byte also picks.
// Images over 4096 x 4096 pixels are skipped (a single allocation over 2 GB
// counts as a failure).
#include <cstdint>
#include <memory>
#include <vector>

#include "core/codecs/codec_jpeg.h"
#include "core/codecs/codec_scanline.h"
#include "tests/fuzz/fuzz_feeder.h"

namespace {

// Takes the same JPEG bytes through two decoding routes, both steered by the input's first byte.
// The entry function runs the header reader and the line-by-line decoder, then Push opens a
// progressive context and feeds it blocks as each stage asks for more. Both routes attach a tag
// store that answers from the raw attribute data, so tag values depend on the input.
class Store : public CCodec_ExifTagStore {
 public:
  bool GetTagValue(uint16_t tag, float& value) override {
    if (!m_pRawData || m_nRawSize < 8) return false;
    // The modulo keeps the index inside the raw data for any tag: with 10 raw bytes, tag 274 reads
    // byte 4.
    value = static_cast<float>(m_pRawData[tag % m_nRawSize]) * 1e6f;
    return true;
  }
};

const int64_t kMaxPixels = int64_t(4096) * 4096;

void Push(CCodec_JpegModule* module, const uint8_t* data, size_t size, size_t chunk, int scale) {
  CCodec_JpegProgressiveContext* ctx = module->StartProgressive();
  if (!ctx) return;
  size_t pos = 0;
  ZRFuzzFeeder feeder(data, size, pos, chunk);
  // Hands the decoder's unconsumed bytes to the feeder before the next block is pushed; false ends
  // the loop that was waiting for data.
  auto feed = [&]() {
    const uint8_t* rest = nullptr;
    const uint32_t left = module->GetRemainingInput(ctx, &rest);
    if (!feeder.Next(rest, left)) return false;
    module->FeedInput(ctx, feeder.data(), feeder.size());
    return true;
  };
  feed();
  int w = 0, h = 0, c = 0, result;
  CCodec_ImageAttribute attributes;
  Store store;
  attributes.m_pExifStore = &store;
  // A result of 2 is retried after more input; 0 goes on to the scanlines, and other values go
  // straight to FinishProgressive.
  while ((result = module->ReadProgressiveHeader(ctx, w, h, c, &attributes)) == 2 && feed()) {
  }
  if (result == 0 && int64_t(w) * h <= kMaxPixels) {
    bool started;
    while (!(started = module->StartProgressiveScanlines(ctx, scale)) && feed()) {
    }
    if (started) {
      std::vector<uint8_t> row(size_t(w) * (c > 0 ? c : 1) + 16);
      bool more = true;
      for (int y = 0; y < h && more; ++y)
        while (!module->ReadProgressiveScanline(ctx, row.data()))
          if (!(more = feed())) break;
    }
  }
  module->FinishProgressive(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static CCodec_JpegModule* module = new CCodec_JpegModule;
  if (size < 1) return 0;
  const uint8_t pick = input[0];
  const uint8_t* data = input + 1;
  const uint32_t length = uint32_t(size - 1);
  const int scale = 1 << (pick & 3);

  int width = 0, height = 0, components = 0, bpc = 0, transformed = 0;
  uint8_t* icc = nullptr;
  uint32_t iccSize = 0;
  CCodec_ImageAttribute attributes;
  Store store;
  attributes.m_pExifStore = &store;
  const int ok = module->LoadImageInfo(data, length, width, height, components, bpc, transformed,
                                       &icc, &iccSize, &attributes);
  ZR_MemFree(icc, 0);
  if (ok && int64_t(width) * height <= kMaxPixels) {
    std::unique_ptr<ICodec_ScanlineDecoder> d(
        module->CreateDecoder(data, length, width, height, components, transformed));
    if (d) {
      d->ScaleTo(width / scale, height / scale);
      for (int y = 0; y < d->GetOutputHeight(); ++y)
        if (!d->GetLine(y)) break;
      if (pick & 4) d->GetLine(0);  // a rewind
    }
  }
  // Chunks run from 1 to 30908 bytes: a first byte of 13 gives scale 2, a rewind and chunks of 998
  // bytes.
  Push(module, data, length, size_t(pick >> 3) * 997 + 1, scale);
  return 0;
}
