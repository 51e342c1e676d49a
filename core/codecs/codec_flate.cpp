// The flate module: one-shot flate and LZW decoding with predictors, flate
// encoding, and the deflate stream.
#include "core/codecs/codec_flate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/codecs/codec_flate_p.h"

namespace {

// Wraps zlib for whole buffers and for step-by-step compression, with its memory taken from the ZR
// allocator through these two hooks. Decoding first expands the flate or LZW data into a new
// buffer and then undoes the predictor; encoding applies the predictor to a copy and then
// compresses it. Buffers returned through dest belong to the caller, and failures leave dest null.
// A compression stream goes through create, set input, repeated steps and destroy, in that order.
voidpf ZAlloc(voidpf, uInt items, uInt size) { return ZR_MemAlloc(items, size, 0); }
void ZFree(voidpf, voidpf p) { ZR_MemFree(p, 0); }

constexpr uint32_t kSmallInput = 10240;
constexpr uint64_t kMaxChunk = 10000000;
constexpr uint64_t kMaxBuffer = INT32_MAX - 1;  // the allocator's limit, with the extra byte

// For streams that inflateInit has accepted: zlib's internal state goes first, then the structure
// that points to it.
struct FreeStream {
  void operator()(z_stream* s) {
    inflateEnd(s);
    Flate_FreeStream(s);
  }
};

// Flate data into a new buffer (one zero byte after the output). False when
// memory is short.
bool FlateUncompress(const uint8_t* src, uint32_t size, uint32_t estimate, uint8_t*& dest,
                     uint32_t& destSize, uint32_t& consumed) {
  dest = nullptr;
  destSize = consumed = 0;
  // The first guess is the caller's estimate or twice the input. An input of 1000 bytes without an
  // estimate starts at 2000 and grows by at least 10240.
  uint64_t capacity = estimate, step = 10240;
  if (!estimate) {
    capacity = uint64_t{size} * 2;
    if (size >= kSmallInput) step = size;
  }
  if (capacity > kMaxChunk) capacity = step = kMaxChunk;
  capacity = std::max<uint64_t>(capacity, 1);
  std::unique_ptr<z_stream, FreeStream> stream(Flate_AllocStream());
  if (!stream) return false;
  if (inflateInit(stream.get()) != Z_OK) {
    // Released from the pointer first, so that inflateEnd is not run on a stream that was not set
    // up.
    Flate_FreeStream(stream.release());
    return false;
  }
  stream->next_in = const_cast<Bytef*>(src);
  stream->avail_in = size;
  if (size < kSmallInput) {
    // The extra byte holds the final zero and is not offered to inflate as room.
    auto* buf = static_cast<uint8_t*>(ZR_MemAlloc(capacity + 1, 1, 0));
    if (!buf) return false;
    for (;;) {
      uint32_t room = static_cast<uint32_t>(capacity - stream->total_out);
      int ret = Flate_Output(stream.get(), buf + stream->total_out, room);
      // Room left over means the input is used up. An error also ends the loop, and what was
      // decoded until then is kept as the result.
      if (ret != Z_OK || stream->avail_out) break;
      uint64_t grown = capacity + step;
      if (!estimate && stream->total_in) {
        // The ratio so far, rounded up, predicts the full size. If 100 of 1000 input bytes gave
        // 2000, the ratio is 20 and the buffer grows to 20000 instead of 12240; the prediction is
        // limited to 32 times the input.
        uint64_t ratio = (stream->total_out + stream->total_in - 1) / stream->total_in;
        grown = std::max(grown, std::min<uint64_t>(uint64_t{size} * ratio, uint64_t{size} * 32));
      }
      auto* bigger = grown <= kMaxBuffer
                         ? static_cast<uint8_t*>(ZR_MemRealloc(buf, grown + 1, 1, 0))
                         : nullptr;
      if (!bigger) {
        ZR_MemFree(buf, 0);
        return false;
      }
      buf = bigger;
      capacity = grown;
    }
    destSize = static_cast<uint32_t>(stream->total_out);
    buf[destSize] = 0;
    // Gives memory back when less than half is used; if that fails, the larger buffer is kept.
    if (destSize < capacity / 2) {
      if (auto* smaller = static_cast<uint8_t*>(ZR_MemRealloc(buf, destSize + 1, 1, 0)))
        buf = smaller;
    }
    dest = buf;
  } else {
    // Large inputs are decoded into separate chunks and joined once, which avoids copying a big
    // buffer each time it grows.
    std::vector<uint8_t*> chunks;
    auto freeChunks = [&] {
      for (uint8_t* c : chunks) ZR_MemFree(c, 0);
    };
    for (;;) {
      auto* chunk = static_cast<uint8_t*>(ZR_MemAlloc(capacity, 1, 0));
      if (!chunk) {
        freeChunks();
        return false;
      }
      chunks.push_back(chunk);
      int ret = Flate_Output(stream.get(), chunk, static_cast<uint32_t>(capacity));
      if (ret != Z_OK || stream->avail_out) break;
      // Checked before another chunk is allocated, so the total plus its zero byte stays within
      // the allocator's limit.
      if (stream->total_out + capacity > kMaxBuffer) {
        freeChunks();
        return false;
      }
    }
    uint64_t total = stream->total_out;
    auto* buf = static_cast<uint8_t*>(ZR_MemAlloc(total + 1, 1, 0));
    if (!buf) {
      freeChunks();
      return false;
    }
    for (size_t i = 0; i < chunks.size(); ++i) {
      // Chunks before the last are full, so chunk i starts at i * capacity. When the output ends
      // exactly on a boundary, the last chunk is empty and zero bytes are copied.
      uint64_t at = i * capacity;
      memcpy(buf + at, chunks[i], std::min<uint64_t>(capacity, total - at));
    }
    freeChunks();
    buf[total] = 0;
    dest = buf;
    destSize = static_cast<uint32_t>(total);
  }
  consumed = static_cast<uint32_t>(stream->total_in);
  return true;
}

// PNG rows of row bytes + 1 into a new buffer of rows of row bytes (a short
// last row stays short). False when memory is short.
bool PngPredict(uint8_t*& data, uint32_t& size, int colours, int bits, int columns) {
  int32_t rowBytes = Flate_PredictorRowBytes(colours, bits, columns);
  if (rowBytes < 0) return false;
  uint64_t rowIn = uint64_t(rowBytes) + 1;
  // Rounded up to count a short last row. With 4 row bytes and 13 input bytes there are 3 rows and
  // 10 output bytes; the last row has 2.
  uint64_t rows = (size + rowIn - 1) / rowIn;
  uint64_t outSize = size - rows;  // one tag byte a row
  auto* out = static_cast<uint8_t*>(ZR_MemAlloc(std::max<uint64_t>(outSize, 1), 1, 0));
  if (!out) return false;
  // The distance to the pixel on the left in whole bytes, rounded up: 3 colours of 4 bits give 2.
  int bpp = (colours * bits + 7) / 8;
  for (uint64_t r = 0; r < rows; ++r) {
    uint64_t at = r * rowIn;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(rowIn, size - at));
    uint8_t* row = out + r * rowBytes;
    // The row above is read from the output, already unfiltered, so rows must be handled from the
    // top down.
    Flate_PngUnfilterRow(row, data + at, r ? row - rowBytes : nullptr, n - 1, bpp);
  }
  // The input is replaced only on success; after a false return the caller still owns the old
  // buffer and has to free it.
  ZR_MemFree(data, 0);
  data = out;
  size = static_cast<uint32_t>(outSize);
  return true;
}

// Works in place and keeps the size, as this predictor has no tag bytes. Rows do not depend on
// each other.
bool TiffPredict(uint8_t* data, uint32_t size, int colours, int bits, int columns) {
  int32_t rowBytes = Flate_PredictorRowBytes(colours, bits, columns);
  if (rowBytes < 0) return false;
  for (uint64_t at = 0; at < size; at += rowBytes) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(rowBytes, size - at));
    Flate_TiffUndifferenceRow(data + at, n, colours, bits, columns);
  }
  return true;
}

}  // namespace

z_stream* Flate_AllocStream() {
  auto* stream = static_cast<z_stream*>(ZR_MemAlloc(sizeof(z_stream), 1, 0));
  if (!stream) return nullptr;
  // zlib's init calls read the input fields and the hooks, so these have to be set beforehand. The
  // same stream serves inflate and deflate.
  memset(stream, 0, sizeof(z_stream));
  stream->zalloc = ZAlloc;
  stream->zfree = ZFree;
  return stream;
}

// Frees the structure alone; inflateEnd or deflateEnd has to come first once the stream is
// initialised.
void Flate_FreeStream(z_stream* stream) { ZR_MemFree(stream, 0); }

int Flate_Output(z_stream* stream, uint8_t* dest, uint32_t size) {
  stream->next_out = dest;
  stream->avail_out = size;
  int ret = inflate(stream, Z_SYNC_FLUSH);
  // The part that inflate did not reach is cleared, so short data reads as zeros: with size 100
  // and 30 left, bytes 70 to 99. avail_out still tells the caller how much was produced.
  if (stream->avail_out) memset(dest + (size - stream->avail_out), 0, stream->avail_out);
  return ret;
}

// Returns the number of input bytes used, or -1 on failure.
int32_t CCodec_FlateModule::DecodeFlateOrLzw(int lzw, const uint8_t* src, uint32_t size,
                                             int earlyChange, int predictor, int colours,
                                             int bpc, int columns, uint32_t estimatedSize,
                                             uint8_t*& dest, uint32_t& destSize) {
  dest = nullptr;
  destSize = 0;
  if (!src) size = 0;
  uint32_t consumed = 0;
  if (lzw) {
    // One pass into a growing buffer: the same output as counting first.
    std::unique_ptr<CCodec_LzwDecoder> decoder(new CCodec_LzwDecoder);
    if (!decoder) return -1;
    uint64_t capacity = std::max<uint64_t>(uint64_t{size} * 4, 4096) + 1;
    uint8_t* buf = static_cast<uint8_t*>(ZR_MemAlloc(capacity, 1, 0));
    uint64_t count = 0;
    uint32_t inSize = size;
    // Empty LZW output counts as a failure, whereas the flate branch accepts an empty result.
    if (!buf ||
        decoder->Decode(buf, capacity, count, kMaxBuffer - 1, src, inSize, earlyChange) != 0 ||
        count == 0) {
      ZR_MemFree(buf, 0);
      return -1;
    }
    // The output can fill the buffer exactly, which leaves no place for the final zero.
    if (count + 1 > capacity) {
      auto* bigger = static_cast<uint8_t*>(ZR_MemRealloc(buf, count + 1, 1, 0));
      if (!bigger) {
        ZR_MemFree(buf, 0);
        return -1;
      }
      buf = bigger;
    }
    buf[count] = 0;
    consumed = inSize;
    dest = buf;
    destSize = static_cast<uint32_t>(count);
  } else if (!FlateUncompress(src, size, estimatedSize, dest, destSize, consumed)) {
    return -1;
  }
  bool ok = true;
  switch (Flate_PredictorKind(predictor)) {
    case kPredictorPng: ok = PngPredict(dest, destSize, colours, bpc, columns); break;
    case kPredictorTiff: ok = TiffPredict(dest, destSize, colours, bpc, columns); break;
    default: break;
  }
  // The predictors leave the decoded buffer in place when they fail, so it is freed here.
  if (!ok) {
    ZR_MemFree(dest, 0);
    dest = nullptr;
    destSize = 0;
    return -1;
  }
  return static_cast<int32_t>(std::min<uint32_t>(consumed, INT32_MAX));
}

int CCodec_FlateModule::Encode(const uint8_t* src, uint32_t size, uint8_t*& dest,
                               uint32_t& destSize) {
  dest = nullptr;
  destSize = 0;
  // The worst-case size, so one compress2 call has enough room. The buffer is not shrunk
  // afterwards; destSize gives the part in use.
  uLong bound = compressBound(size);
  if (bound > kMaxBuffer || (!src && size)) return 0;
  auto* buf = static_cast<uint8_t*>(ZR_MemAlloc(std::max<uLong>(bound, 1), 1, 0));
  if (!buf) return 0;
  uLongf outLen = bound;
  if (compress2(buf, &outLen, src, size, Z_DEFAULT_COMPRESSION) != Z_OK) {
    ZR_MemFree(buf, 0);
    return 0;
  }
  dest = buf;
  destSize = static_cast<uint32_t>(outLen);
  return 1;
}

int CCodec_FlateModule::EncodeWithPredictor(const uint8_t* src, uint32_t size, int predictor,
                                            int colours, int bpc, int columns, uint8_t*& dest,
                                            uint32_t& destSize) {
  int kind = Flate_PredictorKind(predictor);
  if (kind == kPredictorNone) return Encode(src, size, dest, destSize);
  dest = nullptr;
  destSize = 0;
  int32_t rowBytes = Flate_PredictorRowBytes(colours, bpc, columns);
  if (rowBytes < 0 || (!src && size)) return 0;
  uint64_t rows = (uint64_t{size} + rowBytes - 1) / rowBytes;
  std::vector<uint8_t> filtered;
  if (kind == kPredictorTiff) {
    // Filtering needs a copy, since the source belongs to the caller and is const.
    filtered.assign(src, src + size);
    for (uint64_t r = 0; r < rows; ++r) {
      uint8_t* row = filtered.data() + r * rowBytes;
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(rowBytes, size - r * rowBytes));
      // Differences from the end of the row towards its start.
      if (bpc == 8) {
        // Going backwards, the left neighbour still has its original value when it is subtracted:
        // 10, 12, 15 with one colour becomes 10, 2, 3.
        for (uint32_t i = n; i-- > static_cast<uint32_t>(colours);)
          row[i] = static_cast<uint8_t>(row[i] - row[i - colours]);
      } else if (bpc == 16) {
        uint32_t bpp = colours * 2;
        // i is the end of a big-endian sample. An odd last byte is left as it is, and the first
        // pixel, which has no left neighbour, is not changed.
        for (uint32_t i = (n & ~1u); i >= bpp + 2; i -= 2) {
          uint32_t k = i - 2;
          unsigned v = ((row[k] << 8) | row[k + 1]) - ((row[k - bpp] << 8) | row[k - bpp + 1]);
          row[k] = static_cast<uint8_t>(v >> 8);
          row[k + 1] = static_cast<uint8_t>(v);
        }
      } else if (bpc == 1 || bpc == 2 || bpc == 4) {
        const unsigned mask = (1u << bpc) - 1;
        // Bounded by the columns and by the bytes present, so padding bits and the missing part of
        // a short last row are not touched.
        uint64_t samples = std::min<uint64_t>(uint64_t(colours) * columns, uint64_t{n} * 8 / bpc);
        auto get = [&](uint64_t s) {
          uint64_t bit = s * bpc;
          return (row[bit >> 3] >> (8 - bpc - (bit & 7))) & mask;
        };
        for (uint64_t s = samples; s-- > static_cast<uint64_t>(colours);) {
          uint64_t bit = s * bpc;
          unsigned shift = 8 - bpc - (bit & 7);
          // The difference wraps within the sample: with 4 bits, 2 - 5 gives 13, and adding 5
          // modulo 16 restores 2.
          unsigned v = (get(s) - get(s - colours)) & mask;
          row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~(mask << shift)) | (v << shift));
        }
      }
    }
  } else {
    // Predictors 10 to 14 select PNG filters 0 to 4 directly; a higher value uses 4, Paeth, for
    // the whole image.
    const int filter = predictor <= 14 ? predictor - 10 : 4;
    const int bpp = (colours * bpc + 7) / 8;
    filtered.resize(size + rows);
    for (uint64_t r = 0; r < rows; ++r) {
      const uint8_t* row = src + r * rowBytes;
      // Neighbours come from the unfiltered source, which equals what the decoder has rebuilt by
      // the time it needs them.
      const uint8_t* above = r ? row - rowBytes : nullptr;
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(rowBytes, size - r * rowBytes));
      uint8_t* out = filtered.data() + r * (uint64_t(rowBytes) + 1);
      out[0] = static_cast<uint8_t>(filter);
      for (uint32_t i = 0; i < n; ++i) {
        int left = i >= static_cast<uint32_t>(bpp) ? row[i - bpp] : 0;
        int up = above ? above[i] : 0;
        int upperLeft = above && i >= static_cast<uint32_t>(bpp) ? above[i - bpp] : 0;
        int predicted = 0;
        switch (filter) {
          case 1: predicted = left; break;
          case 2: predicted = up; break;
          case 3: predicted = (left + up) >> 1; break;
          case 4: {
            int p = left + up - upperLeft;
            int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upperLeft);
            // Ties go to left, then up, and the decoder has to choose alike. Left 10, up 20 and
            // upper left 15 give p = 15 and distances 5, 5 and 0, so 15 is predicted.
            predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upperLeft;
            break;
          }
          default: break;
        }
        out[1 + i] = static_cast<uint8_t>(row[i] - predicted);
      }
    }
  }
  return Encode(filtered.data(), static_cast<uint32_t>(filtered.size()), dest, destSize);
}

CCodec_FlateCompressStream* CCodec_FlateModule::CreateCompressStream() {
  // Just sizeof(z_stream) bytes are allocated and no constructor runs, so
  // CCodec_FlateCompressStream cannot hold more than m_Stream.
  auto* stream = reinterpret_cast<CCodec_FlateCompressStream*>(Flate_AllocStream());
  if (!stream) return nullptr;
  if (deflateInit(&stream->m_Stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
    Flate_FreeStream(&stream->m_Stream);
    return nullptr;
  }
  return stream;
}

void CCodec_FlateModule::SetCompressInput(CCodec_FlateCompressStream* stream,
                                          const uint8_t* data, uint32_t size) {
  // The pointer is kept, not the bytes: the data must stay valid until CompressStep has consumed
  // it. deflate does not write through it, so the cast is harmless.
  stream->m_Stream.next_in = const_cast<Bytef*>(data);
  stream->m_Stream.avail_in = size;
}

// size is the room in output on entry and the number of bytes written on return. That can be 0
// without finish, as deflate may hold data back; with finish, the call is repeated until it
// returns Z_STREAM_END.
int CCodec_FlateModule::CompressStep(CCodec_FlateCompressStream* stream, uint8_t* output,
                                     uint32_t& size, int finish) {
  z_stream& z = stream->m_Stream;
  z.next_out = output;
  z.avail_out = size;
  uLong before = z.total_out;
  int ret = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
  size = static_cast<uint32_t>(z.total_out - before);
  return ret;
}

uint32_t CCodec_FlateModule::GetCompressOutputLeft(CCodec_FlateCompressStream* stream) {
  // Zero after a step means that the output was filled and more may be waiting.
  return stream->m_Stream.avail_out;
}

void CCodec_FlateModule::DestroyCompressStream(CCodec_FlateCompressStream* stream) {
  if (!stream) return;
  deflateEnd(&stream->m_Stream);
  Flate_FreeStream(&stream->m_Stream);
}

ICodec_ScanlineDecoder* CCodec_FlateModule::CreateDecoder(const uint8_t* src, uint32_t size,
                                                          int width, int height, int components,
                                                          int bpc, int predictor, int colours,
                                                          int predictorBpc, int columns) {
  auto* decoder = new CCodec_FlateScanlineDecoder;
  // The image's own format and the predictor's are passed separately. On success the caller owns
  // the decoder.
  if (decoder && !decoder->Create(src, size, width, height, components, bpc, predictor,
                                  colours, predictorBpc, columns)) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}
