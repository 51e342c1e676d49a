// Feeds a push decoder the fuzz input in chunks: every call joins what the
// decoder left unread with the next chunk. A chunk doubles whenever the
// decoder left more than a chunk unread, so a decoder that waits for a long
// segment costs a few copies of the input rather than one per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ZRFuzzFeeder {
 public:
  // pos is the caller's read position in data (a decoder may move it).
  ZRFuzzFeeder(const uint8_t* data, size_t size, size_t& pos, size_t chunk)
      : m_pData(data), m_Size(size), m_Pos(pos), m_Chunk(chunk ? chunk : 1) {}

  // Returns false at the end of the input; otherwise data()/size() hold the
  // next buffer for the decoder.
  bool Next(const uint8_t* rest, uint32_t left) {
    if (m_Pos >= m_Size) return false;
    if (left > m_Chunk) m_Chunk *= 2;
    std::vector<uint8_t> next(rest, rest + left);
    const size_t n = m_Size - m_Pos < m_Chunk ? m_Size - m_Pos : m_Chunk;
    next.insert(next.end(), m_pData + m_Pos, m_pData + m_Pos + n);
    m_Pos += n;
    m_Buffer.swap(next);
    return true;
  }
  const uint8_t* data() const { return m_Buffer.data(); }
  uint32_t size() const { return uint32_t(m_Buffer.size()); }

 private:
  const uint8_t* m_pData;
  size_t m_Size;
  size_t& m_Pos;
  size_t m_Chunk;
  std::vector<uint8_t> m_Buffer;
};
