/*
 * Encodes byte buffers as run-length or ASCII base-85 data and decodes run-length data one image
 * row at a time. Each encoder is a pass over a ByteSink that runs twice, first to count and then
 * to write into a buffer of exactly that size. The decoder reads either from memory or from a
 * stream through a refillable block, and both share the same source buffer, size and offset. The
 * current operator is kept between rows, because a run may cross a row boundary. Creation sets the
 * geometry first, as rewinding and decoding need the row buffer it allocates.
 */
#include "core/codecs/codec_basic.h"

#include <algorithm>
#include <cstring>

namespace {

// Counts (dest null) or writes the output of an encoder.
class ByteSink {
 public:
  explicit ByteSink(uint8_t* dest) : m_pDest(dest) {}
  void Put(uint8_t b) {
    // There is no bounds check here; the buffer must be as large as a counting pass over the same
    // input reported.
    if (m_pDest) m_pDest[m_nSize] = b;
    ++m_nSize;
  }
  void Put(const uint8_t* p, uint32_t n) {
    if (m_pDest) memcpy(m_pDest + m_nSize, p, n);
    m_nSize += n;
  }
  uint64_t Size() const { return m_nSize; }

 private:
  uint8_t* m_pDest;
  // 64 bits wide so that an output above 4 GiB is counted correctly and can be refused, instead of
  // wrapping to a small size.
  uint64_t m_nSize = 0;
};

// Pending bytes are either literals beginning at start or n copies of c. Literals are written as n
// - 1 followed by the bytes, a run as 257 - n followed by the value. For A A A B the output is 254
// A, 0 B, then 128.
void RunLengthPass(const uint8_t* src, uint32_t size, ByteSink& out) {
  if (size) {
    uint8_t c = src[0];
    uint32_t n = 1, start = 0;
    bool repeat = false;
    for (uint32_t i = 1; i < size; ++i) {
      uint8_t b = src[i];
      // One operator covers at most 128 bytes, so a full group is written before the new byte is
      // looked at, and that byte starts a fresh group even if it equals c.
      if (n == 128) {
        if (repeat) {
          out.Put(129);
          out.Put(c);
        } else {
          out.Put(127);
          out.Put(src + start, 128);
        }
        start = i;
        c = b;
        n = 1;
        repeat = false;
      } else if (repeat) {
        if (b == c) {
          ++n;
        } else {
          out.Put(static_cast<uint8_t>(257 - n));
          out.Put(c);
          start = i;
          c = b;
          n = 1;
          repeat = false;
        }
      } else if (b == c) {
        // The last pending byte and this one start a repeat run.
        if (n > 1) {
          // The last literal moves into the run, so only n - 1 are written. With A B C pending and
          // another C arriving, this emits 1 A B and leaves a run of two C.
          out.Put(static_cast<uint8_t>(n - 2));
          out.Put(src + start, n - 1);
        }
        repeat = true;
        n = 2;
      } else {
        ++n;
        c = b;
      }
    }
    if (repeat) {
      out.Put(static_cast<uint8_t>(257 - n));
      out.Put(c);
    } else {
      out.Put(static_cast<uint8_t>(n - 1));
      out.Put(src + start, n);
    }
  }
  // The end mark is written for empty input too, so the output is never empty.
  out.Put(128);
}

// Four bytes form a big-endian number written as five base-85 digits from '!' upwards. The bytes 0
// 0 0 1 become four '!' and a final '"'.
void Ascii85Pass(const uint8_t* src, uint32_t size, ByteSink& out) {
  uint32_t line = 0;
  uint32_t i = 0;
  for (; i + 4 <= size; i += 4) {
    uint32_t v = uint32_t{src[i]} << 24 | uint32_t{src[i + 1]} << 16 |
                 uint32_t{src[i + 2]} << 8 | src[i + 3];
    if (v == 0) {
      out.Put('z');
      line += 1;
    } else {
      uint8_t digits[5];
      // Filled from the back, since the remainder yields the least significant digit first.
      for (int k = 4; k >= 0; --k) {
        digits[k] = static_cast<uint8_t>('!' + v % 85);
        v /= 85;
      }
      out.Put(digits, 5);
      line += 5;
    }
    // Checked only between groups, so a group is never split and a broken line holds 75 to 79
    // characters.
    if (line > 74) {
      out.Put('\r');
      out.Put('\n');
      line = 0;
    }
  }
  uint32_t rest = size - i;
  if (rest) {
    uint32_t v = 0;
    // The missing low bytes count as zero, and only rest + 1 digits are kept. A single byte 1
    // gives 0x01000000, whose first two digits are 0 and 27, written as "!<". A zero tail does not
    // use the 'z' short form.
    for (uint32_t k = 0; k < 4; ++k) v = v << 8 | (k < rest ? src[i + k] : 0);
    uint8_t digits[5];
    for (int k = 4; k >= 0; --k) {
      digits[k] = static_cast<uint8_t>('!' + v % 85);
      v /= 85;
    }
    out.Put(digits, rest + 1);
  }
  out.Put('~');
  out.Put('>');
}

// Both passes of an encoder: the length, then the output.
template <typename Pass>
int EncodeTwice(Pass pass, const uint8_t* src, uint32_t size, uint8_t*& dest,
                uint32_t& destSize) {
  // Cleared first, so every failure return leaves a null pointer and a zero size.
  dest = nullptr;
  destSize = 0;
  if (!src && size) return 0;
  ByteSink counter(nullptr);
  pass(src, size, counter);
  if (counter.Size() > UINT32_MAX) return 0;
  auto* buffer = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(counter.Size()), 1, 0));
  if (!buffer) return 0;
  ByteSink writer(buffer);
  pass(src, size, writer);
  // On success the caller owns the buffer, which comes from ZR_MemAlloc.
  dest = buffer;
  destSize = static_cast<uint32_t>(writer.Size());
  return 1;
}

}  // namespace

int CCodec_BasicModule::RunLengthEncode(const uint8_t* src, uint32_t size, uint8_t*& dest,
                                        uint32_t& destSize) {
  return EncodeTwice(RunLengthPass, src, size, dest, destSize);
}

int CCodec_BasicModule::Ascii85Encode(const uint8_t* src, uint32_t size, uint8_t*& dest,
                                      uint32_t& destSize) {
  return EncodeTwice(Ascii85Pass, src, size, dest, destSize);
}

ICodec_ScanlineDecoder* CCodec_BasicModule::CreateRunLengthStreamDecoder(IZR_FileRead* stream,
                                                                         int width, int height,
                                                                         int components,
                                                                         int bpc) {
  auto* decoder = new CCodec_RLScanlineDecoder;
  if (decoder && !decoder->CreateOverStream(stream, width, height, components, bpc)) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

ICodec_ScanlineDecoder* CCodec_BasicModule::CreateRunLengthDecoder(const uint8_t* src,
                                                                   uint32_t size, int width,
                                                                   int height, int components,
                                                                   int bpc) {
  auto* decoder = new CCodec_RLScanlineDecoder;
  if (decoder && !decoder->Create(src, size, width, height, components, bpc)) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

// Frees only what the decoder allocated. The source bytes and the stream are neither copied nor
// released here, so they must outlive it.
CCodec_RLScanlineDecoder::~CCodec_RLScanlineDecoder() {
  ZR_MemFree(m_pScanline, 0);
  ZR_MemFree(m_pBlockBuf, 0);
}

bool CCodec_RLScanlineDecoder::SetGeometry(int width, int height, int components, int bpc) {
  int32_t rowBytes = Codec_RowBytes(width, components, bpc);
  int32_t pitch = Codec_RowBytes32(width, components, bpc);
  if (rowBytes <= 0 || pitch <= 0 || height < 0) return false;
  m_nSourceWidth = m_nOutputWidth = width;
  m_nSourceHeight = m_nOutputHeight = height;
  m_nComponents = components;
  m_nBitsPerComponent = bpc;
  m_nScaleFactor = 1;
  m_nPitch = pitch;
  m_bColourTransformed = 0;
  // Row bytes is the amount of data a row consumes, while the pitch is the size of the buffer that
  // holds it; decoding fills up to the former and clears the latter.
  m_nRowBytes = static_cast<uint32_t>(rowBytes);
  m_pScanline = static_cast<uint8_t*>(ZR_MemAlloc(pitch, 1, 0));
  if (!m_pScanline) return false;
  memset(m_pScanline, 0, pitch);
  return true;
}

bool CCodec_RLScanlineDecoder::Create(const uint8_t* src, uint32_t size, int width, int height,
                                      int components, int bpc) {
  if (!src) size = 0;
  m_pSrcBuf = src;
  m_nSrcSize = size;
  if (!SetGeometry(width, height, components, bpc)) return false;
  // The runs must expand to the whole image.
  uint64_t bits = static_cast<uint64_t>(width) * components * bpc;  // below 2^34
  // Dividing instead of multiplying avoids a wrap: bits just below 2^34 times a height near 2^31
  // would not fit in 64 bits.
  if (height && bits > (UINT64_C(8) * UINT32_MAX + 7) / static_cast<uint64_t>(height))
    return false;
  uint64_t needed = (bits * height + 7) / 8;
  uint64_t total = 0;
  for (uint32_t i = 0; i < size;) {
    uint8_t L = src[i];
    if (L == 128) break;
    if (L < 128) {
      // The step is clamped to what is left, so a run cut short by the end of the data ends the
      // loop without moving i past size.
      total += L + 1;
      i += std::min<uint32_t>(L + 2u, size - i);
    } else {
      total += 257 - L;
      i += std::min<uint32_t>(2u, size - i);
    }
    if (total > UINT32_MAX) return false;
  }
  return total >= needed;
}

bool CCodec_RLScanlineDecoder::CreateOverStream(IZR_FileRead* stream, int width, int height,
                                                int components, int bpc) {
  if (!stream) return false;
  m_bStreamMode = 1;
  m_pStream = stream;
  m_pBlockBuf = static_cast<uint8_t*>(ZR_MemAlloc(kBlockSize, 1, 0));
  if (!m_pBlockBuf || !SetGeometry(width, height, components, bpc)) return false;
  // Must precede Rewind, which loads the first block into this buffer. Unlike Create, the stream
  // path does not check the total length up front.
  m_pSrcBuf = m_pBlockBuf;
  Rewind();
  return true;
}

// Overwrites the block, so it may be called only when all of its bytes have been used. It returns
// false for memory sources, at the end of the stream and on a failed read, leaving position and
// offset unchanged.
bool CCodec_RLScanlineDecoder::Refill() {
  if (!m_bStreamMode) return false;
  int64_t left = m_pStream->GetSize() - m_nStreamPos;
  if (left <= 0) return false;
  uint32_t n = static_cast<uint32_t>(std::min<int64_t>(left, kBlockSize));
  if (!m_pStream->ReadBlock(m_pBlockBuf, m_nStreamPos, n)) return false;
  m_nStreamPos += n;
  m_nSrcSize = n;
  m_nSrcOffset = 0;
  return true;
}

// May replace the block and reset the offset, so call it before indexing the source buffer, not
// after.
bool CCodec_RLScanlineDecoder::Available() {
  if (m_nSrcOffset < m_nSrcSize) return true;
  if (Refill()) return true;
  return false;
}

void CCodec_RLScanlineDecoder::FetchOperator() {
  // Running out of input acts like an explicit end mark.
  m_nOperator = Available() ? m_pSrcBuf[m_nSrcOffset++] : 128;
}

int32_t CCodec_RLScanlineDecoder::GetSourceOffset() {
  // The stream position is already past the loaded block, so the unread part is taken off:
  // position 1000, block size 400 and offset 10 give 610.
  int64_t offset = m_bStreamMode ? m_nStreamPos - m_nSrcSize + m_nSrcOffset : m_nSrcOffset;
  return static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
}

int CCodec_RLScanlineDecoder::Rewind() {
  memset(m_pScanline, 0, m_nPitch);
  m_nSrcOffset = 0;
  m_bEOD = 0;
  m_nOperator = 0;
  // The first operator is fetched by the next DecodeNextLine, not here.
  m_bHaveOperator = false;
  m_nBytesProduced = 0;
  m_bRowFull = 0;
  if (m_bStreamMode) {
    m_nStreamPos = 0;
    m_nSrcSize = 0;
    Refill();
  }
  return 1;
}

uint8_t* CCodec_RLScanlineDecoder::DecodeNextLine() {
  if (!m_bHaveOperator) {
    FetchOperator();
    m_bHaveOperator = true;
  } else if (m_bEOD) {
    return nullptr;
  }
  // A row that meets the end of data is still returned, with zeros after the bytes produced; the
  // call after it returns null.
  memset(m_pScanline, 0, m_nPitch);
  m_nBytesProduced = 0;
  m_bRowFull = 0;
  while (!m_bRowFull) {
    uint32_t L = m_nOperator;
    if (L == 128) {
      m_bEOD = 1;
      break;
    }
    uint32_t room = m_nRowBytes - m_nBytesProduced;
    if (L > 128) {
      uint32_t count = 257 - L;
      // Only peeked at, because a run that continues on the next row needs the same value byte
      // again.
      uint8_t value = Available() ? m_pSrcBuf[m_nSrcOffset] : 0;
      if (count >= room) {
        m_bRowFull = 1;
        count = room;
      }
      memset(m_pScanline + m_nBytesProduced, value, count);
      m_nBytesProduced += count;
      if (count < 257 - L) {
        // With L = 250, a run of 7, and room for 3, the operator becomes 253, which stands for the
        // 4 copies still owed.
        m_nOperator = static_cast<uint8_t>(L + count);  // the rest of the run stays current
      } else {
        if (Available()) ++m_nSrcOffset;
        FetchOperator();
      }
    } else {
      uint32_t want = L + 1;
      if (want >= room) {
        m_bRowFull = 1;
        want = room;
      }
      uint32_t copied = 0;
      // Copies in pieces, since a literal run may extend over several stream blocks.
      while (copied < want) {
        if (!Available()) {
          m_bEOD = 1;
          break;
        }
        uint32_t n = std::min(want - copied, m_nSrcSize - m_nSrcOffset);
        memcpy(m_pScanline + m_nBytesProduced + copied, m_pSrcBuf + m_nSrcOffset, n);
        m_nSrcOffset += n;
        copied += n;
      }
      m_nBytesProduced += copied;
      if (m_bEOD) break;
      if (want < L + 1)
        m_nOperator = static_cast<uint8_t>(L - want);
      else
        FetchOperator();
    }
  }
  return m_pScanline;
}
