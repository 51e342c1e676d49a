// Row-by-row flate decoding with the PNG and TIFF predictors.
#include <algorithm>
#include <cstring>

#include "core/codecs/codec_flate.h"
#include "core/codecs/codec_flate_p.h"

namespace {

// Bytes produced into dest (size bytes, the rest zeroed).
uint32_t Inflate(z_stream* stream, uint8_t* dest, uint32_t size) {
  Flate_Output(stream, dest, size);
  // avail_out is the room zlib did not fill: with a size of 100 and 30 left, 70 bytes came out.
  return size - stream->avail_out;
}

// zlib's own state is released before the z_stream that points to it. The pointer is taken by
// reference and set to null, so a second call does nothing.
void EndStream(z_stream*& stream) {
  if (!stream) return;
  inflateEnd(stream);
  Flate_FreeStream(stream);
  stream = nullptr;
}

}  // namespace

CCodec_FlateScanlineDecoder::~CCodec_FlateScanlineDecoder() {
  EndStream(m_pFlate);
  ZR_MemFree(m_pScanline, 0);
  ZR_MemFree(m_pLastLine, 0);
  ZR_MemFree(m_pPredictBuffer, 0);
  ZR_MemFree(m_pPredictRaw, 0);
}

// Only sets up the geometry and the buffers; no row comes out until Rewind has opened the stream.
// After a false return the buffers already allocated stay in the members for the destructor. src
// is kept by pointer and has to stay valid while rows are read.
bool CCodec_FlateScanlineDecoder::Create(const uint8_t* src, uint32_t size, int width,
                                         int height, int components, int bpc, int predictor,
                                         int colours, int predictorBpc, int columns) {
  int32_t pitch = Codec_RowBytes(width, components, bpc);
  if (pitch <= 0 || height < 0) return false;
  m_pSrcBuf = src;
  m_nSrcSize = src ? size : 0;
  m_nSourceWidth = m_nOutputWidth = width;
  m_nSourceHeight = m_nOutputHeight = height;
  m_nComponents = components;
  m_nBitsPerComponent = bpc;
  m_nPitch = pitch;
  m_bColourTransformed = 0;
  m_pScanline = static_cast<uint8_t*>(ZR_MemAlloc(pitch, 1, 0));
  if (!m_pScanline) return false;
  m_Predictor = Flate_PredictorKind(predictor);
  if (m_Predictor != kPredictorNone) {
    // The product is taken in 64 bits: 4 * 16 * 67108864 is 2^32 and would come out as 0 in 32
    // bits.
    if (int64_t{colours} * predictorBpc * columns == 0) {
      colours = components;
      predictorBpc = bpc;
      columns = width;
    }
    int32_t rowBytes = Flate_PredictorRowBytes(colours, predictorBpc, columns);
    if (rowBytes < 0) return false;
    m_Colours = colours;
    m_BitsPerComponent = predictorBpc;
    m_Columns = columns;
    m_PredictPitch = static_cast<uint32_t>(rowBytes);
    m_pLastLine = static_cast<uint8_t*>(ZR_MemAlloc(rowBytes, 1, 0));
    // One byte more than the row, for the tag ahead of each PNG row.
    m_pPredictRaw = static_cast<uint8_t*>(ZR_MemAlloc(uint64_t{m_PredictPitch} + 1, 1, 0));
    m_pPredictBuffer = static_cast<uint8_t*>(ZR_MemAlloc(rowBytes, 1, 0));
    if (!m_pLastLine || !m_pPredictRaw || !m_pPredictBuffer) return false;
    memset(m_pLastLine, 0, rowBytes);
  }
  return true;
}

int32_t CCodec_FlateScanlineDecoder::GetSourceOffset() {
  return m_pFlate ? static_cast<int32_t>(std::min<uLong>(m_pFlate->total_in, INT32_MAX)) : 0;
}

int CCodec_FlateScanlineDecoder::Rewind() {
  EndStream(m_pFlate);
  z_stream* stream = Flate_AllocStream();
  if (!stream) return 0;
  if (inflateInit(stream) != Z_OK) {
    Flate_FreeStream(stream);
    return 0;
  }
  stream->next_in = const_cast<Bytef*>(m_pSrcBuf);
  stream->avail_in = m_nSrcSize;
  m_pFlate = stream;
  m_LeftOver = 0;
  // The row above the first one counts as zeros, also when decoding starts over.
  if (m_pLastLine) memset(m_pLastLine, 0, m_PredictPitch);
  return 1;
}

bool CCodec_FlateScanlineDecoder::DecodePredictorRow(uint8_t* dest) {
  if (m_Predictor == kPredictorPng) {
    // Only a row without a single byte ends the data; a row cut short is decoded with zeros for
    // its rest.
    if (!Inflate(m_pFlate, m_pPredictRaw, m_PredictPitch + 1)) return false;
    int bpp = (m_Colours * m_BitsPerComponent + 7) / 8;
    Flate_PngUnfilterRow(dest, m_pPredictRaw, m_pLastLine, m_PredictPitch, bpp);
    // The next row's filters need this row decoded, and dest may be overwritten before then.
    memcpy(m_pLastLine, dest, m_PredictPitch);
    return true;
  }
  if (!Inflate(m_pFlate, dest, m_PredictPitch)) return false;
  Flate_TiffUndifferenceRow(dest, m_PredictPitch, m_Colours, m_BitsPerComponent, m_Columns);
  return true;
}

uint8_t* CCodec_FlateScanlineDecoder::DecodeNextLine() {
  if (!m_pFlate) return nullptr;
  const uint32_t pitch = static_cast<uint32_t>(m_nPitch);
  if (m_Predictor == kPredictorNone)
    return Inflate(m_pFlate, m_pScanline, pitch) ? m_pScanline : nullptr;
  if (m_PredictPitch == pitch) return DecodePredictorRow(m_pScanline) ? m_pScanline : nullptr;
  // Rows assembled from predictor rows of another length.
  bool produced = false;
  uint32_t done = 0;
  if (m_LeftOver) {
    done = std::min(m_LeftOver, pitch);
    // The unused tail of the last predictor row comes first. With predictor rows of 4 bytes and a
    // pitch of 10, a line takes 4 + 4 + 2, and the next one starts with the 2 bytes at offset 2.
    memcpy(m_pScanline, m_pPredictBuffer + (m_PredictPitch - m_LeftOver), done);
    m_LeftOver -= done;
    produced = true;
  }
  while (done < pitch) {
    if (!DecodePredictorRow(m_pPredictBuffer)) {
      memset(m_pScanline + done, 0, pitch - done);
      break;
    }
    produced = true;
    uint32_t n = std::min(m_PredictPitch, pitch - done);
    memcpy(m_pScanline + done, m_pPredictBuffer, n);
    done += n;
    m_LeftOver = m_PredictPitch - n;
  }
  return produced ? m_pScanline : nullptr;
}
