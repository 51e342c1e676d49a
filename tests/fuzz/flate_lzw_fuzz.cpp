// Flate, LZW and run-length decoding with parameters from the leading
// bytes: byte 0 picks LZW or flate and the early change; byte 1 the
// predictor (1, 2, 10 to 15); byte 2 the colours (1 to 4); byte 3 the bits
// (1, 2, 4, 8, 16); bytes 4-5 the columns (1 to 4096). The rest goes through
// DecodeFlateOrLzw, the flate scanline decoder and the run-length decoders.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/codecs/codec_basic.h"
#include "core/codecs/codec_flate.h"
#include "core/foundation/zr_stream.h"

namespace {

void ReadAll(ICodec_ScanlineDecoder* d, int rows) {
  if (!d) return;
  for (int y = 0; y < rows; ++y)
    if (!d->GetLine(y)) break;
  d->GetLine(0);  // a rewind
  delete d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static CCodec_FlateModule* flate = new CCodec_FlateModule;
  static CCodec_BasicModule* basic = new CCodec_BasicModule;
  static const int kPredictors[8] = {1, 2, 10, 11, 12, 13, 14, 15};
  static const int kBits[5] = {1, 2, 4, 8, 16};
  const int lzw = data[0] & 1, early = (data[0] >> 1) & 1;
  const int predictor = kPredictors[data[1] % 8];
  const int colours = 1 + data[2] % 4;
  const int bits = kBits[data[3] % 5];
  const int columns = 1 + ((data[4] << 8 | data[5]) % 4096);
  const uint8_t* src = data + 6;
  const uint32_t srcSize = static_cast<uint32_t>(size - 6);

  uint8_t* out = nullptr;
  uint32_t outSize = 0;
  int32_t used = flate->DecodeFlateOrLzw(lzw, src, srcSize, early, predictor, colours, bits,
                                         columns, 0, out, outSize);
  if (used > static_cast<int32_t>(srcSize) || (used < 0) != (out == nullptr)) abort();
  ZR_MemFree(out, 0);

  const int rows = 64;
  ReadAll(flate->CreateDecoder(src, srcSize, columns, rows, colours, bits, predictor, colours,
                               bits, columns),
          rows);
  ReadAll(flate->CreateDecoder(src, srcSize, columns / 2 + 1, rows, 1, 8, predictor, colours,
                               bits, columns),
          rows);
  ReadAll(basic->CreateRunLengthDecoder(src, srcSize, columns, 16, colours, bits), 16);
  IZR_MemoryStream* stream = ZR_CreateMemoryStream(const_cast<uint8_t*>(src), srcSize);
  if (stream) {
    ReadAll(basic->CreateRunLengthStreamDecoder(stream, columns, 16, colours, bits), 16);
    stream->Release();
  }
  return 0;
}
