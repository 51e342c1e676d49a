// The fax decoder with parameters from the leading bytes: byte 0 picks K
// (Group 4, Group 3 1-D, mixed), EndOfLine, ByteAlign and BlackIs1; bytes 1-2
// the width (1 to 4096), bytes 3-4 the rows (1 to 512). Every row through
// GetLine, then FaxG4Decode over the same data; the decoded rows coded again
// as Group 4 must decode back to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/codecs/codec_fax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static CCodec_FaxModule* module = new CCodec_FaxModule;
  static const int kK[3] = {-1, 0, 1};
  const int K = kK[data[0] % 3];
  const int eol = (data[0] >> 2) & 1, align = (data[0] >> 3) & 1, blackIs1 = (data[0] >> 4) & 1;
  const int width = 1 + ((data[1] << 8 | data[2]) % 4096);
  const int rows = 1 + ((data[3] << 8 | data[4]) % 512);
  const uint8_t* src = data + 5;
  const uint32_t srcSize = static_cast<uint32_t>(size - 5);
  const int pitch = (width + 7) / 8;

  std::vector<uint8_t> decoded;
  std::unique_ptr<ICodec_ScanlineDecoder> d(
      module->CreateDecoder(src, srcSize, 0, 0, K, eol, align, blackIs1, width, rows, 1));
  if (!d) abort();
  int got = 0;
  for (; got < rows; ++got) {
    uint8_t* row = d->GetLine(got);
    if (!row) break;
    decoded.insert(decoded.end(), row, row + pitch);
  }
  if (d->GetLine(rows)) abort();

  std::vector<uint8_t> g4(static_cast<size_t>(rows) * pitch);
  int pos = 0;
  FaxG4Decode(nullptr, src, srcSize, &pos, g4.data(), width, rows, 0);

  // Round trip of what came out.
  if (got) {
    uint8_t* coded = nullptr;
    uint32_t codedSize = 0;
    if (!module->EncodeG4(decoded.data(), width, got, pitch, coded, codedSize)) abort();
    std::vector<uint8_t> back(decoded.size());
    pos = 0;
    FaxG4Decode(nullptr, coded, codedSize, &pos, back.data(), width, got, pitch);
    ZR_MemFree(coded, 0);
    const uint8_t tailMask = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
    for (int y = 0; y < got; ++y) {
      const uint8_t* a = decoded.data() + static_cast<size_t>(y) * pitch;
      const uint8_t* b = back.data() + static_cast<size_t>(y) * pitch;
      if (memcmp(a, b, pitch - 1) || ((a[pitch - 1] ^ b[pitch - 1]) & tailMask)) abort();
    }
  }
  return 0;
}
