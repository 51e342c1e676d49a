// Group 4 encoding of 1-bpp rows, and the fax module's entry points.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/codecs/codec_fax.h"
#include "core/codecs/codec_fax_p.h"
#include "core/foundation/zr_buffer.h"

namespace {

// Writes rows as Group 4 codes and creates the fax decoder. EncodeG4 passes each row with the one
// above it to EncodeRow, which chooses pass, horizontal or vertical codes, and the bit writer
// packs them into a growing buffer. A failed append is remembered in the writer, so the codes are
// put without checks and the result is tested between rows and after Flush.
class FaxBitWriter {
 public:
  explicit FaxBitWriter(CZR_GrowBuffer& out) : m_Out(out) {}

  void Put(const FaxCode& c) {
    // Bits already written stay above the low m_nCount ones and are dropped by the cast. With 3
    // bits pending, a 7-bit code makes 10: one byte goes out and 2 bits remain.
    m_nBits = (m_nBits << c.bits) | c.code;
    m_nCount += c.bits;
    while (m_nCount >= 8) {
      m_nCount -= 8;
      if (!m_Out.AppendByte(static_cast<uint8_t>(m_nBits >> m_nCount))) m_bFailed = true;
    }
  }
  // Writes the partial last byte, padded with zeros.
  void Flush() {
    if (m_nCount && !m_Out.AppendByte(static_cast<uint8_t>(m_nBits << (8 - m_nCount))))
      m_bFailed = true;
    m_nCount = 0;
  }
  bool Failed() const { return m_bFailed; }

 private:
  CZR_GrowBuffer& m_Out;
  uint64_t m_nBits = 0;
  int m_nCount = 0;
  bool m_bFailed = false;
};

// A run: the extended make-up code of 2560 for every full 2560, a make-up
// code for the rest's multiple of 64, then the terminating code.
void PutRun(FaxBitWriter& w, int run, bool black) {
  const FaxCode* terminating = black ? fax::kBlackTerminating : fax::kWhiteTerminating;
  const FaxCode* makeup = black ? fax::kBlackMakeup : fax::kWhiteMakeup;
  constexpr int kLastExtended = sizeof(fax::kExtendedMakeup) / sizeof(FaxCode) - 1;
  // A run of 5000 becomes 2560, then 2440 as extended entry (2440 - 1792) / 64 = 10, which stands
  // for 2432, then terminating code 8.
  for (; run >= 2560; run -= 2560) w.Put(fax::kExtendedMakeup[kLastExtended]);
  if (run >= 1792)
    w.Put(fax::kExtendedMakeup[(run - 1792) / 64]);
  else if (run >= 64)
    w.Put(makeup[run / 64 - 1]);
  // Written even for a remainder of 0, because the terminating code is what ends a run for the
  // reader.
  w.Put(terminating[run % 64]);
}

inline int BitAt(const uint8_t* row, int pos) { return (row[pos >> 3] >> (7 - (pos & 7))) & 1; }

void EncodeRow(FaxBitWriter& w, const uint8_t* row, const uint8_t* ref, int width) {
  // An imaginary white pixel before the row, so that a change at pixel 0 can be found.
  int a0 = -1;
  int colour = 1;  // the current colour as a bit: 1 white, 0 black
  while (a0 < width) {
    int a1 = Fax_FindBit(row, width, a0 + 1, colour ^ 1);
    int refColour = a0 < 0 ? 1 : BitAt(ref, a0);
    int b1 = Fax_FindBit(ref, width, a0 + 1, refColour ^ 1);
    // b1 must lead into the colour opposite to the current one; when the first change leads into
    // the current colour, the next one is taken.
    if (b1 < width && (refColour ^ 1) == colour) b1 = Fax_FindBit(ref, width, b1 + 1, refColour);
    int b2 = b1 < width ? Fax_FindBit(ref, width, b1 + 1, colour) : width;
    if (b2 < a1) {
      w.Put(fax::kModeCodes[kFaxPass]);
      a0 = b2;
    } else if (std::abs(a1 - b1) > 3) {
      int a2 = a1 < width ? Fax_FindBit(row, width, a1 + 1, colour) : width;
      w.Put(fax::kModeCodes[kFaxHorizontal]);
      // The first run counts from pixel 0, not from the imaginary one at -1.
      PutRun(w, a1 - std::max(a0, 0), colour == 0);
      PutRun(w, a2 - a1, colour == 1);
      a0 = a2;
    } else {
      static constexpr FaxMode kVertical[7] = {kFaxVL3, kFaxVL2, kFaxVL1, kFaxV0,
                                               kFaxVR1, kFaxVR2, kFaxVR3};
      // With a1 = 9 and b1 = 11 the index is 1, the code for two to the left.
      w.Put(fax::kModeCodes[kVertical[a1 - b1 + 3]]);
      a0 = a1;
      colour ^= 1;
    }
  }
}

}  // namespace

int CCodec_FaxModule::EncodeG4(const uint8_t* src, int width, int height, int pitch,
                               uint8_t*& dest, uint32_t& destSize) {
  dest = nullptr;
  destSize = 0;
  int64_t rowBytes = (int64_t{width} + 7) / 8;
  if (!src || width <= 0 || height <= 0 || pitch < rowBytes) return 0;
  uint8_t* white = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(rowBytes), 1, 0));
  if (!white) return 0;
  memset(white, 0xFF, static_cast<size_t>(rowBytes));
  CZR_GrowBuffer out;
  out.Reserve(10240, 10240);
  FaxBitWriter w(out);
  const uint8_t* ref = white;
  for (int y = 0; y < height && !w.Failed(); ++y) {
    const uint8_t* row = src + static_cast<int64_t>(y) * pitch;
    EncodeRow(w, row, ref, width);
    // The reference is the source row itself, not a copy. Rows follow each other without byte
    // alignment; Flush pads the end of the image.
    ref = row;
  }
  w.Flush();
  ZR_MemFree(white, 0);
  if (w.Failed()) return 0;
  destSize = static_cast<uint32_t>(out.GetSize());
  dest = out.Detach();
  return 1;
}

ICodec_ScanlineDecoder* CCodec_FaxModule::CreateDecoder(const uint8_t* src, uint32_t size,
                                                        int width, int height, int K,
                                                        int endOfLine, int byteAlign,
                                                        int blackIs1, int columns, int rows,
                                                        int bpc) {
  auto* decoder = new CCodec_FaxDecoder;
  if (!decoder) return nullptr;
  if (!decoder->Create(src, size, width, height, K, endOfLine, byteAlign, blackIs1, columns,
                       rows, bpc)) {
    // The destructor releases whatever Create had allocated before it failed.
    delete decoder;
    return nullptr;
  }
  return decoder;
}
